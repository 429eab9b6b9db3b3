// Questions about files, folders and drives. Narrow paths are UTF-8.

#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// FALSE for nullptr. It logs nothing itself, but the library warns about a path that is missing.
BOOL Util_PathExists(const char* path);

// These find folders too, and log the outcome. The narrow one finds no path of MAX_PATH units or
// more that lacks the \\?\ prefix.
BOOL Util_FileExists(const std::string& path);
BOOL Util_FileExistsW(const std::wstring& path);

// The absolute form of a path, as Windows resolves it; nothing, with the last error set, when that
// fails. Logs nothing.
std::optional<std::wstring> Util_GetFullPathW(const std::wstring& path);

// The file as read in text mode; empty when it cannot be opened.
std::string Util_GetFileContents(const std::string& path);

// The bytes available to the caller; 0 when the drive is of another DRIVE_ type or does not say.
uint64_t Util_GetFreeDriveSpace(char letter, UINT expectedType);

// TRUE for a folder whose security grants the calling thread FILE_GENERIC_WRITE.
BOOL Util_IsWritableDir(const char* path);

enum InstallDirVerdict : int {
   kInstallDirValid = 0,
   kInstallDirEmpty = 1,
   kInstallDirNoDriveLetter = 2, // known to callers, but never returned
   kInstallDirRemote = 3,
   kInstallDirHasSemicolon = 4,
   kInstallDirTooLong = 5,
   kInstallDirNotWritable = 6,
};

// The first objection, in the order above, to installing there. The folder need not exist yet.
InstallDirVerdict Util_ValidateInstallDir(const std::string& path, BOOL allowRemote);
