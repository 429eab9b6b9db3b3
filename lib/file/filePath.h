// UTF-8 path names, with either kind of slash. A returned string is the caller's to free.

#pragma once

// Splits a path into its drive or share, its directory with the final separators, and its last
// name. Each output may be nullptr. "C:\dir\file" gives "C:", "\dir\" and "file".
void File_SplitName(const char* path, char** volume, char** directory, char** base);

// The path without final separators, except for that of a root: "C:\" stays.
char* File_StripSlashes(const char* path);

// The absolute path; nullptr or "" stands for the current directory. On failure nullptr, with the
// last error set.
char* File_FullPath(const char* path);

// Whether the path lies on a network drive or share. False when that cannot be told.
bool File_IsRemote(const char* path);
