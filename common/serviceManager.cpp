#include "common/serviceManager.h"

#include <algorithm>
#include <span>

#include "lib/misc/win32u.h"

namespace {

constexpr const char* kStateNames[] = {
   "INVALID",         "SERVICE_STOPPED",          "SERVICE_START_PENDING", "SERVICE_STOP_PENDING",
   "SERVICE_RUNNING", "SERVICE_CONTINUE_PENDING", "SERVICE_PAUSE_PENDING", "SERVICE_PAUSED",
};

// An error that the log gives by name.
struct NamedError {
   DWORD code;
   const char* name;
   const char* advice = nullptr;
};

constexpr char kCorruptSystem[] = "system config appears to be corrupt";

constexpr NamedError kManagerErrors[] = {
   {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "you must be an administrator"},
   {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", kCorruptSystem},
   {ERROR_DATABASE_DOES_NOT_EXIST, "ERROR_DATABASE_DOES_NOT_EXIST", kCorruptSystem},
};

constexpr NamedError kOpenErrors[] = {
   {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
   {ERROR_INVALID_NAME, "ERROR_INVALID_NAME"},
   {ERROR_SERVICE_DOES_NOT_EXIST, "ERROR_SERVICE_DOES_NOT_EXIST"},
};

constexpr NamedError kDeletionErrors[] = {
   {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
   {ERROR_SERVICE_MARKED_FOR_DELETE, "ERROR_SERVICE_MARKED_FOR_DELETE"},
};

void Diagnose(uint32_t level, const char* function, const char* failure, DWORD error,
              std::span<const NamedError> namedErrors)
{
   const auto named = std::ranges::find(namedErrors, error, &NamedError::code);
   if (named == namedErrors.end()) {
      Inst_LogWinCode(level, error, "%s: %s", function, failure);
      return;
   }
   Inst_Log(level, "%s: %s: %s", function, failure, named->name);
   if (named->advice) {
      Inst_Log(level, "%s: %s: %s", function, failure, named->advice);
   }
}

} // namespace

const char* ServiceStateName(DWORD state)
{
   return kStateNames[state < std::size(kStateNames) ? state : 0];
}

UniqueService OpenManager(DWORD access)
{
   return UniqueService(OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, access));
}

UniqueService OpenManagerOrDiagnose(const char* function, DWORD access)
{
   UniqueService manager = OpenManager(access);
   if (!manager) {
      Diagnose(kLogError, function, "Service Manager open failed", GetLastError(), kManagerErrors);
   }
   return manager;
}

UniqueService OpenServiceOrDiagnose(const OpenDiagnosis& diagnosis, SC_HANDLE manager,
                                    const char* name, DWORD access)
{
   UniqueService service(Win32U_OpenService(manager, name, access));
   if (!service) {
      const DWORD error = GetLastError();
      const bool byName = error != ERROR_ACCESS_DENIED || diagnosis.namesAccessDenied;
      Diagnose(error == ERROR_SERVICE_DOES_NOT_EXIST ? diagnosis.missingServiceLevel : kLogError,
               diagnosis.function, "Service could not be opened", error,
               byName ? kOpenErrors : std::span<const NamedError>());
   }
   return service;
}

void DiagnoseDeletion(const char* function, DWORD error)
{
   Diagnose(kLogError, function, "Service could not be deleted", error, kDeletionErrors);
}
