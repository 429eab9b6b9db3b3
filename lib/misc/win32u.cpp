#include "lib/misc/win32u.h"

#include <cstring>

#include "lib/misc/diagnostics.h"
#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr PanicSite kNarrowEnvironment = {"lib/misc/win32u", 2424};
constexpr PanicSite kStartupInfoTooLong = {"lib/misc/win32u", 2426};

// query(buffer, units) gives the path's length, or the units needed when it does not fit, or 0.
template <typename Query>
HeapPtr<char> Win32UQueryDirectory(Query query)
{
   for (DWORD units = MAX_PATH;;) {
      const HeapPtr<wchar_t> path(static_cast<wchar_t*>(Mem_SafeCalloc(units, sizeof(wchar_t))));
      const DWORD result = query(path.get(), units);
      if (result == 0) {
         return nullptr;
      }
      if (result < units) {
         return HeapPtr<char>(
            Unicode_AllocWithLength(path.get(), kUpToTerminator, kEncodingUtf16Le));
      }
      units = result;
   }
}

DWORD Win32UDeliverDirectory(const HeapPtr<char>& path, char* buffer, DWORD size)
{
   if (!path) {
      return 0;
   }
   const auto length = static_cast<DWORD>(strlen(path.get()));
   if (!buffer || size == 0) {
      return length + 1;
   }
   return Unicode_CopyBytes(buffer, path.get(), size, nullptr, kEncodingUtf8) ? length : 0;
}

} // namespace

BOOL Win32U_CreateProcess(const char* applicationName, const char* commandLine,
                          SECURITY_ATTRIBUTES* processAttributes,
                          SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                          DWORD creationFlags, void* environment, const char* currentDirectory,
                          const STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation)
{
   Verify(!environment || (creationFlags & CREATE_UNICODE_ENVIRONMENT), kNarrowEnvironment);
   Verify(startupInfo->cb <= sizeof(STARTUPINFOEXW), kStartupInfoTooLong);

   // The narrow and the wide record differ only in what their pointers point to.
   STARTUPINFOEXW extended = {};
   memcpy(&extended, startupInfo, startupInfo->cb);
   STARTUPINFOW& startup = extended.StartupInfo;

   const WideArg wideApplication(applicationName);
   const WideArg wideCommandLine(commandLine);
   const WideArg wideDirectory(currentDirectory);
   const WideArg wideDesktop(reinterpret_cast<const char*>(startup.lpDesktop));
   const WideArg wideTitle(reinterpret_cast<const char*>(startup.lpTitle));
   if (wideApplication.Failed() || wideCommandLine.Failed() || wideDirectory.Failed() ||
       wideDesktop.Failed() || wideTitle.Failed()) {
      return FailUntranslatable(FALSE);
   }
   startup.lpDesktop = wideDesktop.Get();
   startup.lpTitle = wideTitle.Get();
   return CreateProcessW(wideApplication.Get(), wideCommandLine.Get(), processAttributes,
                         threadAttributes, inheritHandles,
                         creationFlags | CREATE_UNICODE_ENVIRONMENT, environment,
                         wideDirectory.Get(), &startup, processInformation);
}

UINT Win32U_GetDriveType(const char* rootPath)
{
   const WideArg widePath(rootPath);
   return widePath.Failed() ? FailUntranslatable(DRIVE_UNKNOWN) : GetDriveTypeW(widePath.Get());
}

BOOL Win32U_GetFileSecurity(const char* path, SECURITY_INFORMATION requested,
                            PSECURITY_DESCRIPTOR descriptor, DWORD size, DWORD* sizeNeeded)
{
   const WideArg widePath(path);
   return widePath.Failed()
             ? FailUntranslatable(FALSE)
             : GetFileSecurityW(widePath.Get(), requested, descriptor, size, sizeNeeded);
}

UINT Win32U_GetSystemDirectory(char* buffer, UINT size)
{
   const auto query = [](wchar_t* path, DWORD units) { return GetSystemDirectoryW(path, units); };
   return Win32UDeliverDirectory(Win32UQueryDirectory(query), buffer, size);
}

DWORD Win32U_GetTempPath(DWORD size, char* buffer)
{
   const auto query = [](wchar_t* path, DWORD units) { return GetTempPathW(units, path); };
   return Win32UDeliverDirectory(Win32UQueryDirectory(query), buffer, size);
}

int Win32U_MessageBox(HWND owner, const char* text, const char* caption, UINT type)
{
   const WideArg wideText(text);
   const WideArg wideCaption(caption);
   if (wideText.Failed() || wideCaption.Failed()) {
      return FailUntranslatable(0);
   }
   return MessageBoxW(owner, wideText.Get(), wideCaption.Get(), type);
}

SC_HANDLE Win32U_OpenService(SC_HANDLE manager, const char* serviceName, DWORD access)
{
   const WideArg wideName(serviceName);
   return wideName.Failed() ? FailUntranslatable(nullptr)
                            : OpenServiceW(manager, wideName.Get(), access);
}
