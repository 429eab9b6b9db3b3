// Copying the values of one registry key into another. Paths, names and texts are UTF-8.

#pragma once

#include <windows.h>

// Names a key. Only keys under HKEY_LOCAL_MACHINE are supported: a failed copy ends the process
// when it has to name another root.
struct RegistryWin32Path {
   HKEY root;
   char* path; // owned; may be nullptr
};

enum RegistryWin32CopyResult : int {
   kRegistryCopied = 0,
   kRegistryCopyFailed = -1, // what was written so far stays
   kRegistryTargetExists = -2,
};

// Takes a copy of the path. False when memory runs out.
bool RegistryWin32_PathInit(RegistryWin32Path* key, HKEY root, const char* path);

// Overwrites an initialised record. False, with the record unchanged, when memory runs out.
bool RegistryWin32_PathCopy(const RegistryWin32Path* source, RegistryWin32Path* destination);

void RegistryWin32_PathClear(RegistryWin32Path* key);

const char* RegistryWin32_RootName(const RegistryWin32Path* key);

// Whether the key can be opened with full access.
bool RegistryWin32_KeyExists(const RegistryWin32Path* key);

// Writes a REG_SZ, creating the key if need be. Returns a Windows error code.
LONG RegistryWin32_SetStringValue(HKEY root, const char* path, const char* name, const char* text);

// Copies the values of a key, not its sub-keys, into a key that is created if need be; one that
// exists is written to only with `overwrite`. The keys are those of the process's own registry
// view, or else of the 32-bit view. A name of 80 bytes or more, or data of more than 512 (a
// string's terminators included), fails the copy.
RegistryWin32CopyResult RegistryWin32_CopyFromKeyToPath(HKEY source,
                                                        const RegistryWin32Path* destination,
                                                        bool overwrite, bool ownView);
RegistryWin32CopyResult RegistryWin32_CopyFromPathToPath(const RegistryWin32Path* source,
                                                         const RegistryWin32Path* destination,
                                                         bool overwrite, bool ownView);
