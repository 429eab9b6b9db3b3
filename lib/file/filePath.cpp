#include "lib/file/filePath.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/misc/strUtil.h"
#include "lib/misc/win32u.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr std::string_view kSeparators = "\\/";

struct PathParts {
   std::string_view volume;
   std::string_view directory;
   std::string_view base;
};

size_t FileVolumeLength(std::string_view path)
{
   if (path.starts_with("\\\\") || path.starts_with("//")) {
      const size_t serverEnd = path.find_first_of(kSeparators, 2);
      return serverEnd == path.npos
                ? 0
                : std::min(path.find_first_of(kSeparators, serverEnd + 1), path.size());
   }
   return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

PathParts FileSplit(std::string_view path)
{
   const size_t volumeEnd = FileVolumeLength(path);
   const size_t lastSeparator = path.find_last_of(kSeparators);
   size_t baseStart = lastSeparator == path.npos ? 0 : lastSeparator + 1;
   if (baseStart < volumeEnd) {
      baseStart = path.size(); // Callers get the "file" of "C:file" as the directory.
   }
   return {path.substr(0, volumeEnd), path.substr(volumeEnd, baseStart - volumeEnd),
           path.substr(baseStart)};
}

void FileHandOut(std::string_view part, char** output)
{
   if (output) {
      *output = Mem_SafeStrndup(part.data(), part.size());
   }
}

DWORD FileMakeFullPath(const char* path, char** fullPath)
{
   const WideArg widePath(path);
   if (widePath.Failed()) {
      return ERROR_INVALID_NAME;
   }
   const HeapPtr<wchar_t> wideFullPath(_wfullpath(nullptr, widePath.Get(), 0));
   if (!wideFullPath) {
      return GetLastError();
   }
   *fullPath = Unicode_AllocWithLength(wideFullPath.get(), kUpToTerminator, kEncodingUtf16Le);
   return *fullPath ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

} // namespace

void File_SplitName(const char* path, char** volume, char** directory, char** base)
{
   const PathParts parts = FileSplit(path);
   FileHandOut(parts.volume, volume);
   FileHandOut(parts.directory, directory);
   FileHandOut(parts.base, base);
}

char* File_StripSlashes(const char* path)
{
   auto [volume, directory, base] = FileSplit(path);
   if (base.empty()) {
      const size_t last = directory.find_last_not_of(kSeparators);
      directory = directory.substr(0, last == directory.npos ? 1 : last + 1);
   }
   return Mem_SafeStrndup(path, volume.size() + directory.size() + base.size());
}

char* File_FullPath(const char* path)
{
   char* fullPath = nullptr;
   const DWORD error = FileMakeFullPath(path, &fullPath);
   if (!fullPath) {
      SetLastError(error);
   }
   return fullPath;
}

bool File_IsRemote(const char* path)
{
   if (!path || StrUtil_StartsWith(path, "\\\\.\\PhysicalDrive")) {
      return false;
   }
   const HeapPtr<char> fullPath(File_FullPath(path));
   if (!fullPath) {
      return false;
   }
   if (StrUtil_StartsWith(fullPath.get(), "\\\\")) {
      return true;
   }
   char* driveEnd = strchr(fullPath.get(), '\\');
   if (!driveEnd) {
      return false;
   }
   *driveEnd = '\0';
   return Win32U_GetDriveType(fullPath.get()) == DRIVE_REMOTE;
}
