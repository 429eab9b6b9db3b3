#include "common/libraries.h"

#include <optional>

#include "common/files.h"
#include "common/launch.h"
#include "common/log.h"
#include "common/osVersion.h"
#include "common/text.h"
#include "lib/misc/win32u.h"
#include "lib/misc/windowsu.h"

namespace {

using RegistrationEntry = HRESULT WINAPI();

// Makes a folder the current directory for one scope, as far as it can.
class WorkingDirectory {
public:
   explicit WorkingDirectory(const char* folder)
   {
      const DWORD length = GetCurrentDirectoryW(MAX_PATH, previous_);
      saved_ = length > 0 && length < MAX_PATH;
      if (!saved_) {
         Inst_LogLastError(kLogError, GetLastError(),
                           "Util_RegServer: Failed to save old working directory");
      }
      if (!Win32U_SetCurrentDirectory(folder)) {
         Inst_LogLastError(kLogError, GetLastError(),
                           "Util_RegServer: Failed to set new working directory to %s", folder);
      }
   }
   WorkingDirectory(const WorkingDirectory&) = delete;
   WorkingDirectory& operator=(const WorkingDirectory&) = delete;
   ~WorkingDirectory()
   {
      if (saved_ && !SetCurrentDirectoryW(previous_)) {
         Inst_LogLastError(kLogError, GetLastError(),
                           "Util_RegServer: Failed to reset working directory to %S", previous_);
      }
   }

private:
   wchar_t previous_[MAX_PATH];
   bool saved_;
};

std::optional<std::string> FullPath(const std::string& path)
{
   const auto wide = Utf8ToWide(path);
   const auto full = wide ? Util_GetFullPathW(*wide) : std::nullopt;
   return full ? WideToUtf8(*full) : std::nullopt;
}

bool RegisterInProcess(const std::string& fullPath, const char* folder, const char* fileName,
                       BOOL unregister)
{
   std::optional<WorkingDirectory> directory;
   if (folder) {
      directory.emplace(folder);
   }
   const UniqueModule dll(
      Win32U_LoadLibraryEx(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
   if (!dll) {
      Inst_LogLastError(kLogError, GetLastError(), "Util_RegServer: Failed to load dll \"%s\\%s\"",
                        folder, fileName);
      return false;
   }
   const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
   const auto entry = LookUpFunction<RegistrationEntry>(dll.get(), entryName);
   if (!entry) {
      Inst_Log(kLogError, "Util_RegServer: Failed to find %s export in \"%s\"", entryName,
               fileName);
      return false;
   }
   if (const HRESULT result = entry(); result != S_OK) {
      Inst_Log(kLogError, "Util_RegServer: Direct call to %s failed: %u", entryName, result);
      return false;
   }
   Inst_Log(kLogInfo, "Util_RegServer: Successfully %s dll: \"%s\\%s\"",
            unregister ? "unregistered" : "registered", folder, fileName);
   return true;
}

} // namespace

HMODULE Util_LoadLibrary(const std::string& name, BOOL alteredSearchPath)
{
   const HMODULE module = Win32U_LoadLibraryEx(
      name.c_str(), nullptr, alteredSearchPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
   if (module) {
      Inst_Log(kLogInfo, "Util_LoadLibrary: Loaded library %s(%u)", name.c_str(),
               HandleToULong(module));
   } else {
      Inst_LogLastError(kLogError, GetLastError(), "Util_LoadLibrary: Failed to load library %s",
                        name.c_str());
   }
   return module;
}

void Util_FreeLibrary(HMODULE module)
{
   Inst_Log(kLogInfo, "Util_FreeLibrary: Freeing library: %d", HandleToLong(module));
   if (!FreeLibrary(module)) {
      Inst_LogLastError(kLogWarning, GetLastError(), "Util_FreeLibrary: Failed to free module");
   }
}

BOOL Util_RegServer(const char* folder, const char* fileName, BOOL unregister)
{
   std::string path;
   StringPrintf(&path, "%s\\%s", folder, fileName);

   // Anything short of a full path is searched for, and another DLL could be found first.
   const auto fullPath = Util_FileExists(path) ? FullPath(path) : std::nullopt;
   if (!fullPath) {
      Inst_Log(kLogError, "Util_RegServer: Can't %s non-existent dll: \"%s\"",
               unregister ? "unregister" : "register", path.c_str());
      return FALSE;
   }
   if (Util_GetOSType() > kOSWinNT4 && RegisterInProcess(*fullPath, folder, fileName, unregister)) {
      return TRUE;
   }
   return Util_RegSvr32(*fullPath, unregister);
}

BOOL Util_RegSvr32(const std::string& path, BOOL unregister)
{
   if (!IsQuotableFile(path)) {
      Inst_Log(kLogError, "Util_RegSvr32: Can't register non-existent file: %s", path.c_str());
      return FALSE;
   }
   char systemDirectory[MAX_PATH];
   if (!Win32U_GetSystemDirectory(systemDirectory, sizeof systemDirectory)) {
      Inst_LogLastError(kLogError, GetLastError(), "Util_RegSvr32: Failed to get system directory");
      return FALSE;
   }
   const std::string program = std::string(systemDirectory) + "\\regsvr32.exe";
   const std::string arguments = '"' + path + (unregister ? "\" /u /s" : "\" /s");
   DWORD exitCode = 0;
   if (!Util_Launch(program, arguments, TRUE, FALSE, &exitCode)) {
      return FALSE;
   }
   if (exitCode != 0) {
      Inst_Log(kLogError, "Util_RegSvr32: regsvr32.exe failed with exit code %u for %s", exitCode,
               path.c_str());
   }
   return exitCode == 0;
}
