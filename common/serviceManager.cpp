#include "common/serviceManager.h"

#include <algorithm>

#include "lib/misc/win32u.h"

namespace {

constexpr const char* kStateNames[] = {
   "INVALID",         "SERVICE_STOPPED",          "SERVICE_START_PENDING", "SERVICE_STOP_PENDING",
   "SERVICE_RUNNING", "SERVICE_CONTINUE_PENDING", "SERVICE_PAUSE_PENDING", "SERVICE_PAUSED",
};

} // namespace

const char* ServiceStateName(DWORD state)
{
   return kStateNames[state < std::size(kStateNames) ? state : 0];
}

UniqueService OpenManager(DWORD access)
{
   return UniqueService(OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, access));
}

void Diagnose(const FailureWords& words, DWORD error)
{
   const auto named = std::ranges::find(words.named, error, &NamedFailure::code);
   if (named == words.named.end()) {
      Inst_LogWinCode(kLogError, error, words.withCode);
      return;
   }
   Inst_Log(named->level, named->line);
   if (named->advice) {
      Inst_Log(named->level, named->advice);
   }
}

UniqueService OpenManagerOrDiagnose(const FailureWords& words, DWORD access)
{
   UniqueService manager = OpenManager(access);
   if (!manager) {
      Diagnose(words, GetLastError());
   }
   return manager;
}

UniqueService OpenServiceOrDiagnose(const FailureWords& words, SC_HANDLE manager, const char* name,
                                    DWORD access)
{
   UniqueService service(Win32U_OpenService(manager, name, access));
   if (!service) {
      Diagnose(words, GetLastError());
   }
   return service;
}
