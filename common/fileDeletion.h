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

// Deletes a folder, and stops at the first thing in it that cannot be deleted. Every component of
// the path, and every junction or link met in the tree, is opened as itself: a reparse point is
// passed or entered only when SYSTEM, the Administrators group or TrustedInstaller owns it and no
// other account may change it, and one that cannot be examined counts as untrusted. A link's target
// is judged the same way, link by link. Everything on the way stays open, and cannot be renamed,
// until the deletion ends. The folder that would be emptied is judged by its final path: the root
// of a volume or a share, in any spelling, or a folder that a volume is mounted on, is never
// emptied. Nor is a path that opens one folder and lists another, as "x " opens "x" and lists "x "
// without the \\?\ prefix. TRUE when the folder is gone, or was.
BOOL Util_SafeDeleteDirectoryW(const wchar_t* path, UINT flags);
