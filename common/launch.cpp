#include "common/launch.h"

#include <optional>

#include "common/files.h"
#include "common/log.h"
#include "lib/misc/handles.h"
#include "lib/misc/win32u.h"

namespace {

std::string Unquoted(std::string path)
{
   path.erase(path.find_last_not_of('"') + 1);
   return path.erase(0, path.find_first_not_of('"'));
}

std::optional<std::string> BuildCommandLine(const std::string& path, const std::string& arguments)
{
   if (path.empty()) {
      return arguments;
   }
   const std::string program = Unquoted(path);
   if (!IsQuotableFile(program)) {
      Inst_Log(kLogError, "Util_Launch: File \"%s\" doesn't exist", program.c_str());
      return std::nullopt;
   }
   return '"' + program + "\" " + arguments;
}

bool Start(const std::string& commandLine, BOOL hidden, PROCESS_INFORMATION* process)
{
   SECURITY_ATTRIBUTES processAttributes = {sizeof processAttributes, nullptr, TRUE};
   SECURITY_ATTRIBUTES threadAttributes = {sizeof threadAttributes, nullptr, FALSE};
   STARTUPINFOA startup = {};
   startup.cb = sizeof startup;
   if (hidden) {
      startup.dwFlags = STARTF_USESHOWWINDOW;
      startup.wShowWindow = SW_HIDE;
   }
   const DWORD flags = hidden ? CREATE_NO_WINDOW | CREATE_NEW_CONSOLE : DETACHED_PROCESS;

   Inst_Log(kLogInfo, "Util_Launch: Attempting to launch \"%s\"", commandLine.c_str());
   if (!Win32U_CreateProcess(nullptr, commandLine.c_str(), &processAttributes, &threadAttributes,
                             FALSE, flags, nullptr, nullptr, &startup, process)) {
      Inst_LogLastError(kLogError, GetLastError(), "Util_Launch: Create Process failed");
      return false;
   }
   return true;
}

LaunchResult WaitForExit(HANDLE process, DWORD timeout, DWORD* exitCode)
{
   const DWORD outcome = WaitForSingleObject(process, timeout);
   if (outcome == WAIT_TIMEOUT) {
      Inst_Log(kLogError, "Util_Launch: No exit code returned from async/timeout process");
      return kLaunchTimedOut;
   }
   if (outcome == WAIT_FAILED) {
      Inst_LogLastError(kLogError, GetLastError(), "Util_Launch: Wait failed");
   }
   if (exitCode && GetExitCodeProcess(process, exitCode)) {
      Inst_Log(kLogInfo, "Util_Launch: Child exited with code %u", *exitCode);
   }
   return kLaunchDone;
}

} // namespace

LaunchResult Util_LaunchEx(const std::string& path, const std::string& arguments, DWORD timeout,
                           BOOL hidden, DWORD* exitCode, PROCESS_INFORMATION* process)
{
   const auto commandLine = BuildCommandLine(path, arguments);
   PROCESS_INFORMATION started = {};
   if (!commandLine || !Start(*commandLine, hidden, &started)) {
      return kLaunchFailed;
   }
   UniqueHandle processHandle(started.hProcess);
   UniqueHandle threadHandle(started.hThread);
   const LaunchResult result = WaitForExit(processHandle.get(), timeout, exitCode);
   if (process) {
      *process = {processHandle.release(), threadHandle.release(), started.dwProcessId,
                  started.dwThreadId};
   }
   return result;
}

BOOL Util_Launch(const std::string& path, const std::string& arguments, BOOL wait, BOOL hidden,
                 DWORD* exitCode)
{
   DWORD code = 0;
   const LaunchResult result = Util_LaunchEx(path, arguments, wait ? INFINITE : 0, hidden,
                                             exitCode ? &code : nullptr, nullptr);
   if (result == kLaunchDone && exitCode) {
      Inst_Log(kLogInfo, "Util_Launch: Process returned %d", code);
      *exitCode = code;
   }
   return result != kLaunchFailed;
}

bool IsQuotableFile(const std::string& path)
{
   // Windows resolves ".." by the text alone, so a path with a quote in it can exist. A final
   // backslash would escape the closing quote.
   return path.find('"') == std::string::npos && !path.ends_with('\\') && Util_FileExists(path);
}
