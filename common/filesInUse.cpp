#include "common/filesInUse.h"

#include <restartmanager.h>

#include "common/libraries.h"
#include "common/log.h"

namespace {

constexpr DWORD kNoSession = MAXDWORD;

// A function of the Restart Manager, and the lines that report it missing and failed.
template <typename Function>
struct Step {
   const char* name;
   const char* missing;
   const char* failure;
};

constexpr Step<decltype(RmStartSession)> kStart = {
   "RmStartSession", "Util_StopFilesInUse: Failed to get RmStartSession function pointer",
   "Util_StopFilesInUse: RmStartSession failed"};
constexpr Step<decltype(RmRegisterResources)> kRegister = {
   "RmRegisterResources", "Util_StopFilesInUse: Failed to get RmRegisterResources function pointer",
   "Util_StopFilesInUse: RmRegisterSession failed"};
constexpr Step<decltype(RmShutdown)> kShutDown = {
   "RmShutdown", "Util_StopFilesInUse: Failed to get RmShutdown function pointer",
   "Util_StopFilesInUse: RmShutdown failed"};
constexpr Step<decltype(RmEndSession)> kEnd = {
   "RmEndSession", "Util_StopFilesInUse: Failed to get RmEndSession function pointer",
   "Util_StopFilesInUse: RmEndSession failed"};

template <typename Function, typename... Args>
bool Call(HMODULE library, const Step<Function>& step, Args... args)
{
   const auto function = LookUpFunction<Function>(library, step.name);
   if (!function) {
      Inst_Log(kLogError, step.missing);
      return false;
   }
   if (const DWORD result = function(args...)) {
      Inst_LogWinCode(kLogError, result, step.failure);
      return false;
   }
   return true;
}

bool ShutDownServices(UINT count, const wchar_t** serviceNames)
{
   if (count == 0) {
      Inst_Log(kLogInfo, "Util_StopFilesInUse: Number of services to stop is zero");
      return false;
   }
   const UniqueLibrary library(Util_LoadLibrary("Rstrtmgr.dll", FALSE));
   if (!library) {
      return false;
   }
   DWORD session = kNoSession;
   wchar_t sessionKey[CCH_RM_SESSION_KEY + 1] = {};
   const bool stopped =
      Call(library.get(), kStart, &session, 0, sessionKey) &&
      Call(library.get(), kRegister, session, 0, nullptr, 0, nullptr, count, serviceNames) &&
      Call(library.get(), kShutDown, session, 0, nullptr);
   if (session != kNoSession) {
      Call(library.get(), kEnd, session);
   }
   return stopped;
}

} // namespace

BOOL Util_StopFilesInUse(UINT count, const wchar_t** serviceNames)
{
   const bool stopped = ShutDownServices(count, serviceNames);
   Inst_Log(kLogInfo, "Util_StopFilesInUse: Util_StopFilesInUse returning %s",
            stopped ? "success" : "failure");
   return stopped;
}
