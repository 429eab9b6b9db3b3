// Deleting files and folder trees.

#pragma once

#include <windows.h>

#include <string>

// Deletes a file, read-only or not, in retries + 1 attempts a second apart. Its folders are walked
// and judged as Util_SafeDeleteDirectoryW walks a folder's, and the file is opened relative to the
// last of them and deleted through its handle. With restartFallback, a file that stays is moved
// aside if it can be, and its deletion is left to the next restart; not one whose way was refused.
// A path that is not fully qualified is refused. TRUE when it was deleted, moved or scheduled;
// FALSE also when there was no such file.
BOOL Util_DeleteFileW(const std::wstring& path, int retries, BOOL restartFallback);

// What Util_SafeDeleteDirectoryW may delete within the folder.
constexpr UINT kDeleteSubdirectories = 0x1;
constexpr UINT kDeleteFiles = 0x2;

// Deletes a folder, and stops at the first thing in it that cannot be deleted. Only the root of the
// path's volume or share is opened by a path: every later component, and every entry of the tree,
// is opened once as itself relative to its folder's handle, and listed and deleted through its own
// handle, so that neither the length of a path nor a name that ends in a dot or a blank stops it. A
// junction or symbolic link is passed or entered only when SYSTEM, the Administrators group or
// TrustedInstaller owns it and no other account may change it, and one that cannot be examined
// counts as untrusted; a link's target is judged the same way, link by link. A reparse point that
// names nothing else, as a cloud file's, is a folder or file of its own. Everything on the way
// stays open, and cannot be renamed, until the deletion ends. A folder that another program holds
// is emptied all the same, and only its removal fails. An entry whose path would be longer than
// Windows allows stays with a line, and so do the folders above it, while the rest goes. A path
// that is not fully qualified is refused, and so is the root of a drive or a share by its
// spelling; the folder that would be emptied is also judged by its final path, so that neither a
// volume's root in any other spelling nor a folder that a volume is mounted on is emptied. TRUE
// when the folder is gone, or was.
BOOL Util_SafeDeleteDirectoryW(const wchar_t* path, UINT flags);
