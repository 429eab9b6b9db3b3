// UTF-8 forms of the registry calls. They return a Windows error code: for a malformed name or
// class, without calling Windows, ERROR_INVALID_DATA.
//
// Data of the types REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ is UTF-8 too, and gives
// ERROR_INVALID_DATA when it cannot be converted. Other data passes unchanged. Sizes are in bytes.
//
// Text that is read is always terminated, and its size is set to its length without that last NUL.
// That holds for ERROR_MORE_DATA too, so a second try needs one byte more than the size reported.

#pragma once

#include <windows.h>

constexpr bool Win32U_IsRegStringType(DWORD type)
{
   return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

LONG Win32U_RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className,
                           DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                           HKEY* result, DWORD* disposition);
LONG Win32U_RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result);
LONG Win32U_RegDeleteKey(HKEY key, const char* subKey);
LONG Win32U_RegDeleteValue(HKEY key, const char* valueName);

// A name or class of more than 254 UTF-16 units gives ERROR_MORE_DATA, whatever the buffer's size.
LONG Win32U_RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                         char* className, DWORD* classSize, FILETIME* lastWriteTime);

// Without a data buffer, these give a size that is enough for the data: for text, twice its UTF-16
// size.
LONG Win32U_RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                         DWORD* type, void* data, DWORD* dataSize);
LONG Win32U_RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                            void* data, DWORD* dataSize);

// Converts exactly dataSize bytes of text, which should include its terminator.
LONG Win32U_RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                          const void* data, DWORD dataSize);
