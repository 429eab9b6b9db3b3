#include "common/files.h"

#include <io.h>

#include <optional>

#include "common/log.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/misc/posix.h"
#include "lib/misc/win32u.h"
#include "lib/misc/windowsu.h"

namespace {

using UniqueStream = UniqueResource<FILE*, fclose>;

bool OpenOwnThreadToken(UniqueHandle& token)
{
   return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, OutPtr(token));
}

// AccessCheck takes only an impersonation token, which a thread has only while it impersonates.
UniqueHandle OpenTokenImpersonatingSelf()
{
   UniqueHandle token;
   if (!ImpersonateSelf(SecurityImpersonation)) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Util_IsWritableDir: Unable to impersonate self");
      return token;
   }
   const bool opened = OpenOwnThreadToken(token);
   const DWORD error = GetLastError();
   RevertToSelf();
   if (!opened) {
      Inst_LogLastError(kLogError, error,
                        "Util_IsWritableDir: Unable to get the process access token");
   }
   return token;
}

// Nothing on failure; a null descriptor when the file system has none to give.
std::optional<HeapPtr<SECURITY_DESCRIPTOR_RELATIVE>> ReadSecurityDescriptor(const char* path)
{
   constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

   HeapPtr<SECURITY_DESCRIPTOR_RELATIVE> descriptor;
   DWORD size = 0;
   while (!Win32U_GetFileSecurity(path, kParts, descriptor.get(), size, &size)) {
      if (const DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER) {
         Inst_LogWinCode(kLogError, error,
                         "Util_IsWritableDir: Unable to get security descriptor for \"%s\"", path);
         return std::nullopt;
      }
      descriptor.reset(static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(malloc(size)));
      if (!descriptor) {
         Inst_Log(kLogError, "Util_IsWritableDir: Couldn't realloc with size %u", size);
         return std::nullopt;
      }
   }
   return descriptor;
}

bool IsBlank(const SECURITY_DESCRIPTOR_RELATIVE* descriptor)
{
   return !descriptor || (descriptor->Owner == 0 && descriptor->Group == 0 &&
                          descriptor->Sacl == 0 && descriptor->Dacl == 0);
}

bool GrantsWriting(PSECURITY_DESCRIPTOR descriptor, HANDLE token)
{
   GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, 0};
   mapping.GenericAll = mapping.GenericRead | mapping.GenericWrite | mapping.GenericExecute;
   PRIVILEGE_SET privileges = {};
   DWORD privilegesSize = sizeof privileges;
   ACCESS_MASK granted = 0;
   BOOL allowed = FALSE;
   if (!AccessCheck(descriptor, token, FILE_GENERIC_WRITE, &mapping, &privileges, &privilegesSize,
                    &granted, &allowed)) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Util_IsWritableDir: Unable to check access rights");
      return false;
   }
   return allowed;
}

bool MayWrite(const char* path, HANDLE token)
{
   const auto descriptor = ReadSecurityDescriptor(path);
   return descriptor && (IsBlank(descriptor->get()) || GrantsWriting(descriptor->get(), token));
}

bool IsRemote(const std::string& path)
{
   const char drive[] = {path.front(), ':', '\0'};
   return Win32U_GetDriveType(drive) == DRIVE_REMOTE || path.starts_with("\\\\");
}

} // namespace

BOOL Util_PathExists(const char* path)
{
   return path && Win32U_GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

BOOL Util_FileExists(const std::string& path)
{
   if (Posix_Access(path.c_str(), F_OK) != 0) {
      Inst_LogErrno(kLogDetail, errno, "Util_FileExists: Did not find file/directory: \"%s\"",
                    path.c_str());
      return FALSE;
   }
   Inst_Log(kLogDetail, "Util_FileExists: Found \"%s\"", path.c_str());
   return TRUE;
}

BOOL Util_FileExistsW(const std::wstring& path)
{
   if (_waccess(path.c_str(), F_OK) != 0) {
      Inst_LogErrno(kLogDetail, errno, "Util_FileExistsW: Did not find file/directory: \"%S\"",
                    path.c_str());
      return FALSE;
   }
   Inst_Log(kLogDetail, "Util_FileExistsW: Found \"%S\"", path.c_str());
   return TRUE;
}

std::optional<std::wstring> Util_GetFullPathW(const std::wstring& path)
{
   const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
   if (size == 0) {
      return std::nullopt;
   }
   std::wstring full(size, L'\0');
   const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
   if (length == 0 || length >= size) {
      return std::nullopt;
   }
   full.resize(length);
   return full;
}

std::string Util_GetFileContents(const std::string& path)
{
   const UniqueStream file(Posix_Fopen(path.c_str(), "r"));
   if (!file) {
      Inst_LogErrno(kLogError, errno, "Util_GetFileContents: Failed to open file for reading: %s",
                    path.c_str());
      return {};
   }
   std::string contents;
   char block[4096];
   while (const size_t length = fread(block, 1, sizeof block, file.get())) {
      contents.append(block, length);
   }
   return contents;
}

uint64_t Util_GetFreeDriveSpace(char letter, UINT expectedType)
{
   if (!IsCharAlphaA(letter)) {
      Inst_Log(kLogError, "Util_GetFreeDriveSpace: Drive %c:\\ is not a valid character.", letter);
      return 0;
   }
   const char root[] = {letter, ':', '\\', '\0'};
   if (Win32U_GetDriveType(root) != expectedType) {
      return 0;
   }
   ULARGE_INTEGER available = {};
   if (Win32U_GetDiskFreeSpaceEx(root, &available, nullptr, nullptr)) {
      return available.QuadPart;
   }
   const DWORD error = GetLastError();
   if (const bool noMedium = expectedType == DRIVE_REMOVABLE && error == ERROR_NOT_READY;
       !noMedium) {
      Inst_LogLastError(kLogError, error, "Util_GetFreeDriveSpace: GetDiskFreeSpaceEx() failed");
   }
   return 0;
}

BOOL Util_IsWritableDir(const char* path)
{
   const DWORD attributes = Win32U_GetFileAttributes(path);
   if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return FALSE;
   }

   UniqueHandle token;
   if (!OpenOwnThreadToken(token)) {
      const DWORD error = GetLastError();
      if (error == ERROR_CALL_NOT_IMPLEMENTED) {
         return TRUE; // a system without security
      }
      if (error != ERROR_NO_TOKEN) {
         Inst_LogWinCode(kLogError, error,
                         "Util_IsWritableDir: Unable to get the thread access token");
         return FALSE;
      }
      token = OpenTokenImpersonatingSelf();
   }
   return token && MayWrite(path, token.get());
}

InstallDirVerdict Util_ValidateInstallDir(const std::string& path, BOOL allowRemote)
{
   if (path.empty()) {
      return kInstallDirEmpty;
   }
   if (!allowRemote && IsRemote(path)) {
      return kInstallDirRemote;
   }
   if (path.find(';') != std::string::npos) {
      return kInstallDirHasSemicolon;
   }
   if (path.size() >= MAX_PATH) {
      return kInstallDirTooLong;
   }
   if (Util_FileExists(path) && !Util_IsWritableDir(path.c_str())) {
      return kInstallDirNotWritable;
   }
   return kInstallDirValid;
}
