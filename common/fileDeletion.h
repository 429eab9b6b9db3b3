// Deleting files and folder trees.

#pragma once

#include <windows.h>

#include <string>

// Deletes a file, read-only or not, in retries + 1 attempts a second apart. With restartFallback, a
// file that stays is moved aside if it can be, and its deletion is left to the next restart.
// TRUE when it was deleted, moved or scheduled; FALSE also when there was no such file.
BOOL Util_DeleteFileW(const std::wstring& path, int retries, BOOL restartFallback);

// What Util_SafeDeleteDirectoryW may delete within the folder.
constexpr UINT kDeleteSubdirectories = 0x1;
constexpr UINT kDeleteFiles = 0x2;

// Deletes a folder, and stops at the first thing in it that cannot be deleted. That includes a
// junction or link that neither SYSTEM nor the Administrators group owns; one that they own is
// entered. The root of a volume is never deleted, nor a path that opens one folder and lists
// another, as "x " opens "x" and lists "x " without the \\?\ prefix. TRUE when the folder is gone,
// or was.
BOOL Util_SafeDeleteDirectoryW(const wchar_t* path, UINT flags);
