// What a file is, and what the caller may do with it. Paths are UTF-8, and every function leaves
// its Windows error as the last error.

#pragma once

#include <windows.h>

#include <cstdint>

enum FileType : uint32_t {
   kFileTypeOther = 0,
   kFileTypeDirectory = 1,
};

// The times are Windows file times.
struct FileData {
   uint64_t accessTime;
   uint64_t creationTime;
   uint64_t modificationTime;
   uint64_t size;
   FileType type;
   uint32_t mode;  // POSIX permission bits, the same for owner, group and others
   uint32_t owner; // always 0
   uint32_t group; // always 0
};

// Returns 0 and fills data, if given, or returns an errno value. Waits up to about maxWaitMs for a
// file that is in use.
int FileAttributesRetry(const char* path, uint32_t maxWaitMs, FileData* data);

bool File_IsDirectory(const char* path);

// The rights that the calling thread has to a local file, whose path must name its drive. Returns
// a Windows error code.
DWORD FileGetAccessMask(const char* path, ACCESS_MASK* mask);
