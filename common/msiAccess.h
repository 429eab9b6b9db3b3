// Properties, formatted text and messages of the running installation. Every value is logged.

#pragma once

#include <optional>
#include <string>

#include "common/msiWrappers.h"

// A property that is not set is empty. Nothing when it cannot be read, which is logged.
std::optional<std::string> MsiUtil_ReadPropertyString(MSIHANDLE install, const std::string& name);

// A property that is not set or cannot be read is empty, or 0.
std::string MsiUtil_GetPropertyString(MSIHANDLE install, const std::string& name);
std::wstring MsiUtil_GetPropertyStringW(MSIHANDLE install, const std::wstring& name);
int MsiUtil_GetPropertyInt(MSIHANDLE install, const std::string& name);

BOOL MsiUtil_SetProperty(MSIHANDLE install, const std::string& name, const std::string& value);

// Resolves [Property] and the installer's other references; nothing when that fails.
std::optional<std::string> MsiUtil_FormatString(MSIHANDLE install, const std::string& text);

// Posts a message of the package's Error table and returns the installer's answer. Each specifier,
// 'd' for an int or 's' for a UTF-8 string, takes one argument into the fields from [2] on.
int MsiUtil_PostMessageEx(MSIHANDLE install, UINT type, int number, const char* specifiers, ...);

// An error with the exclamation icon.
int MsiUtil_PostErrorMessage(MSIHANDLE install, int number);

// A warning; `type` holds the MB_ flags of its box.
int MsiUtil_PostWarningMessage(MSIHANDLE install, UINT type, int number);

// These two as numbers, to be combined with MB_ flags.
constexpr UINT kMessageError = INSTALLMESSAGE_ERROR;
constexpr UINT kMessageWarning = INSTALLMESSAGE_WARNING;
