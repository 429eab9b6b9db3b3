// The entries of a directory, without "." and "..", in the order in which Windows returns them.
// Paths and names are UTF-8. maxWaitMs is how long to wait for a directory that is in use.

#pragma once

#include <windows.h>

#include <cstdint>

// Returns the number of entries, with the last error ERROR_NO_MORE_FILES, or -1 with the cause as
// the last error. On success *names, if asked for, is an array of the names (nullptr for none); the
// caller frees each name and the array.
int FileListDirectoryRetry(const char* directory, uint32_t maxWaitMs, char*** names);

// The same without waiting.
int File_ListDirectory(const char* directory, char*** names);

struct File_WalkDirectory;

// Begins a walk for File_WalkDirectoryEnd. nullptr, with the last error set, when the path is not
// a directory.
File_WalkDirectory* File_WalkDirectoryStart(const char* directory, uint32_t maxWaitMs);

// Steps to the next entry, whose name, if asked for, is the caller's to free. False ends the walk:
// the last error is ERROR_NO_MORE_FILES, or what went wrong.
bool File_WalkDirectoryNext(File_WalkDirectory* walk, char** name);

// Frees the walk. Returns the Windows error code of closing its search.
DWORD File_WalkDirectoryEnd(File_WalkDirectory* walk);

// Opens a search for FindNextFileW and FindClose, or returns INVALID_HANDLE_VALUE. *error receives
// the Windows error code.
HANDLE FileBeginSearch(const char* pattern, uint32_t maxWaitMs, WIN32_FIND_DATAW* data,
                       DWORD* error);
