#include "lib/file/fileAttributes.h"

#include <aclapi.h>

#include "lib/file/fileError.h"
#include "lib/file/filePath.h"
#include "lib/file/fileRetry.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleOperations.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr uint32_t kReadBits = 0444;
constexpr uint32_t kWriteBits = 0222;
constexpr uint32_t kSearchBits = 0111;

DWORD FileErrorOf(BOOL succeeded)
{
   return succeeded ? ERROR_SUCCESS : GetLastError();
}

DWORD FileCheckVolumeHasAcls(const char* path)
{
   HeapPtr<char> volume;
   File_SplitName(path, OutPtr(volume), nullptr, nullptr);
   if (*volume == '\0') {
      return ERROR_INVALID_PARAMETER;
   }
   const HeapPtr<char> root(Unicode_Join(volume.get(), "\\", nullptr));
   const WideArg wideRoot(root.get());
   if (wideRoot.Failed()) {
      return ERROR_INVALID_NAME;
   }
   DWORD flags = 0;
   if (!GetVolumeInformationW(wideRoot.Get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
      return GetLastError();
   }
   return (flags & FILE_PERSISTENT_ACLS) != 0 ? ERROR_SUCCESS : ERROR_INVALID_ACCESS;
}

// AccessCheck takes only an impersonation token.
DWORD FileDuplicateCallersToken(HANDLE* duplicate)
{
   UniqueHandle token;
   DWORD error =
      FileErrorOf(OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE, TRUE, OutPtr(token)));
   if (error == ERROR_NO_TOKEN) {
      error = FileErrorOf(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, OutPtr(token)));
   }
   if (error != ERROR_SUCCESS) {
      return error;
   }
   return FileErrorOf(DuplicateToken(token.get(), SecurityImpersonation, duplicate));
}

DWORD FileCheckAccess(const wchar_t* path, HANDLE token, ACCESS_MASK* mask)
{
   LocalPtr<void> descriptor;
   const DWORD error = GetNamedSecurityInfoW(
      path, SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
      nullptr, nullptr, nullptr, OutPtr(descriptor));
   if (error != ERROR_SUCCESS) {
      return error;
   }

   GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                              FILE_ALL_ACCESS};
   PRIVILEGE_SET privileges = {};
   DWORD privilegesSize = sizeof privileges;
   ACCESS_MASK granted = 0;
   BOOL anyGranted = FALSE;
   if (!AccessCheck(descriptor.get(), token, MAXIMUM_ALLOWED, &mapping, &privileges,
                    &privilegesSize, &granted, &anyGranted)) {
      return GetLastError();
   }
   *mask = granted;
   return ERROR_SUCCESS;
}

DWORD FileQueryAccessMask(const char* path, ACCESS_MASK* mask)
{
   if (!path || !mask) {
      return ERROR_INVALID_ADDRESS;
   }
   if (File_IsRemote(path)) {
      return ERROR_NOT_SUPPORTED;
   }
   *mask = 0;
   const WideArg widePath(path);
   if (widePath.Failed()) {
      return ERROR_INVALID_NAME;
   }
   if (const DWORD error = FileCheckVolumeHasAcls(path)) {
      return error;
   }
   UniqueHandle token;
   if (const DWORD error = FileDuplicateCallersToken(OutPtr(token))) {
      return error;
   }
   return FileCheckAccess(widePath.Get(), token.get(), mask);
}

uint32_t FileMode(const char* path, DWORD attributes)
{
   ACCESS_MASK granted = 0;
   if (FileGetAccessMask(path, &granted) != ERROR_SUCCESS) {
      granted = FILE_ALL_ACCESS;
   }
   const auto may = [granted](ACCESS_MASK rights) { return (granted & rights) == rights; };

   uint32_t mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kSearchBits : 0;
   if (may(FILE_GENERIC_READ)) {
      mode |= kReadBits;
   }
   if (may(FILE_GENERIC_WRITE) && (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
      mode |= kWriteBits;
   }
   return mode;
}

uint64_t FileJoinHalves(DWORD high, DWORD low)
{
   return uint64_t{high} << 32 | low;
}

uint64_t FileTime(FILETIME time)
{
   return FileJoinHalves(time.dwHighDateTime, time.dwLowDateTime);
}

FileData FileDescribe(const char* path, const WIN32_FILE_ATTRIBUTE_DATA& info)
{
   const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
   return {
      .accessTime = FileTime(info.ftLastAccessTime),
      .creationTime = FileTime(info.ftCreationTime),
      .modificationTime = FileTime(info.ftLastWriteTime),
      .size = FileJoinHalves(info.nFileSizeHigh, info.nFileSizeLow),
      .type = directory ? kFileTypeDirectory : kFileTypeOther,
      .mode = FileMode(path, info.dwFileAttributes),
      .owner = 0,
      .group = 0,
   };
}

DWORD FileQueryAttributes(const char* path, uint32_t maxWaitMs, WIN32_FILE_ATTRIBUTE_DATA* info)
{
   if (!path) {
      return ERROR_INVALID_ADDRESS;
   }
   const WideArg widePath(path);
   if (widePath.Failed()) {
      return ERROR_INVALID_NAME;
   }
   const auto query = [&] {
      return GetFileAttributesExW(widePath.Get(), GetFileExInfoStandard, info);
   };
   return FileRetry(maxWaitMs, query).error;
}

} // namespace

int FileAttributesRetry(const char* path, uint32_t maxWaitMs, FileData* data)
{
   WIN32_FILE_ATTRIBUTE_DATA info = {};
   const DWORD error = FileQueryAttributes(path, maxWaitMs, &info);
   if (error == ERROR_SUCCESS && data) {
      *data = FileDescribe(path, info);
   }
   return FileMapErrorToErrno(__func__, error);
}

bool File_IsDirectory(const char* path)
{
   FileData data = {};
   return FileAttributesRetry(path, 0, &data) == 0 && data.type == kFileTypeDirectory;
}

DWORD FileGetAccessMask(const char* path, ACCESS_MASK* mask)
{
   const DWORD error = FileQueryAccessMask(path, mask);
   SetLastError(error);
   return error;
}
