#include "common/serviceControl.h"

#include "common/log.h"
#include "common/serviceManager.h"
#include "common/text.h"
#include "lib/misc/memory.h"
#include "lib/misc/win32u.h"

namespace {

constexpr char kStart[] = "Inst_StartService";
constexpr char kStop[] = "Inst_StopService";
constexpr char kUninstall[] = "Inst_UninstallService";

constexpr DWORD kPollMs = 500;
constexpr int kPatienceSeconds = 30;
constexpr DWORD kPatienceMs = kPatienceSeconds * 1000;

constexpr int kPresenceChecks = 41;
constexpr DWORD kPresencePauseMs = 250;

// What sets one wait for a pending state apart from the others.
struct PendingWait {
   const char* function;
   DWORD pendingState;
   uint32_t statusLevel = kLogDetail;
   uint32_t givingUpLevel = kLogError;
   bool checkPointFromZero = false;
   bool stoppedIsProgress = false;
   bool presumesStopped = false; // when the status cannot be read or time runs out
};

constexpr PendingWait kAfterStart = {
   .function = kStart,
   .pendingState = SERVICE_START_PENDING,
   .givingUpLevel = kLogInfo,
};

constexpr PendingWait kFoundStopping = {
   .function = kStop,
   .pendingState = SERVICE_STOP_PENDING,
   .statusLevel = kLogInfo,
   .checkPointFromZero = true,
   .presumesStopped = true,
};

constexpr PendingWait kAfterStopControl = {
   .function = kStop,
   .pendingState = SERVICE_STOP_PENDING,
   .stoppedIsProgress = true,
};

std::optional<SERVICE_STATUS> QueryStatus(const char* function, SC_HANDLE service,
                                          uint32_t level = kLogDetail, const char* consequence = "")
{
   SERVICE_STATUS status = {};
   if (!QueryServiceStatus(service, &status)) {
      Inst_LogLastError(kLogError, GetLastError(), "%s: Could not query service status%s", function,
                        consequence);
      return std::nullopt;
   }
   Inst_Log(level, "%s: service status: %s cp=0x%08x", function,
            ServiceStateName(status.dwCurrentState), status.dwCheckPoint);
   return status;
}

// Follows a service's check point and wait hint. They choose log lines and never lengthen a wait.
class ProgressWatch {
public:
   ProgressWatch(const PendingWait& wait, const SERVICE_STATUS& status)
      : wait_(wait), checkPoint_(wait.checkPointFromZero ? 0 : status.dwCheckPoint),
        hintMs_(status.dwWaitHint)
   {
   }

   void Note(const SERVICE_STATUS& status, DWORD sleptMs)
   {
      if (status.dwCheckPoint > checkPoint_) {
         checkPoint_ = status.dwCheckPoint;
         hintMs_ = status.dwWaitHint;
         progressAtMs_ = sleptMs;
         Inst_Log(kLogDetail, "%s: Updating sleep hint: %d", wait_.function, hintMs_);
      } else if (sleptMs - progressAtMs_ > hintMs_ &&
                 !(wait_.stoppedIsProgress && status.dwCurrentState == SERVICE_STOPPED)) {
         Inst_Log(kLogDetail, "%s: Slept hint duration without any progress", wait_.function);
         Inst_Log(kLogDetail, "%s: Not giving up yet since haven't slept for %i seconds: %d",
                  wait_.function, kPatienceSeconds, sleptMs);
      }
   }

private:
   const PendingWait& wait_;
   DWORD checkPoint_;
   DWORD hintMs_;
   DWORD progressAtMs_ = 0;
};

// Reads the service's state and waits while it is the pending one. Returns the state that it ends
// in, or nothing when not even the first can be read.
std::optional<DWORD> AwaitState(const PendingWait& wait, SC_HANDLE service)
{
   auto status = QueryStatus(wait.function, service);
   if (!status) {
      return std::nullopt;
   }
   const DWORD unresolved = wait.presumesStopped ? SERVICE_STOPPED : wait.pendingState;
   ProgressWatch progress(wait, *status);
   for (DWORD sleptMs = 0; status->dwCurrentState == wait.pendingState;) {
      Sleep(kPollMs);
      sleptMs += kPollMs;
      status = QueryStatus(wait.function, service, wait.statusLevel,
                           wait.presumesStopped ? ", presume stopped" : "");
      if (!status) {
         return unresolved;
      }
      progress.Note(*status, sleptMs);
      if (sleptMs >= kPatienceMs) {
         Inst_Log(wait.givingUpLevel, "%s: Slept for %i seconds, giving up", wait.function,
                  kPatienceSeconds);
         return status->dwCurrentState == wait.pendingState ? unresolved : status->dwCurrentState;
      }
   }
   return status->dwCurrentState;
}

// What a function does when it is refused full access to the manager or to the service. The texts
// are log lines, nullptr for none.
struct Fallback {
   OpenDiagnosis diagnosis;
   DWORD serviceAccess;
   const char* reduced;
   const char* retryingManager;
   const char* managerFailed;
   const char* retryingService;
};

constexpr Fallback kStartFallback = {
   .diagnosis = {.function = kStart, .missingServiceLevel = kLogError, .namesAccessDenied = true},
   .serviceAccess = SERVICE_QUERY_STATUS | SERVICE_START,
   .reduced = "reduced access",
   .retryingManager = "service uninstall failed, attempting open with less access",
   .managerFailed = "service uninstall failed with reduced access",
   .retryingService = "Attempting to open service using reduced permissions",
};

constexpr Fallback kStopFallback = {
   .diagnosis = {.function = kStop,
                 .missingServiceLevel = kLogMinorError,
                 .namesAccessDenied = false},
   .serviceAccess = SERVICE_QUERY_STATUS | SERVICE_STOP,
   .reduced = "reduced permissions",
   .retryingManager = nullptr,
   .managerFailed = "service stop failed",
   .retryingService = nullptr,
};

constexpr OpenDiagnosis kUninstallDiagnosis = {
   .function = kUninstall,
   .missingServiceLevel = kLogMinorError,
   .namesAccessDenied = true,
};

UniqueService OpenManagerWithFallback(const Fallback& fallback)
{
   const char* function = fallback.diagnosis.function;
   if (UniqueService manager = OpenManagerOrDiagnose(function, SC_MANAGER_ALL_ACCESS)) {
      Inst_Log(kLogProgress, "%s: Service Manager successfully opened", function);
      return manager;
   }
   if (fallback.retryingManager) {
      Inst_Log(kLogError, "%s: %s", function, fallback.retryingManager);
   }
   if (UniqueService manager = OpenManagerOrDiagnose(function, GENERIC_READ)) {
      Inst_Log(kLogInfo, "%s: Service Manager successfully opened with %s", function,
               fallback.reduced);
      return manager;
   }
   Inst_Log(kLogError, "%s: %s", function, fallback.managerFailed);
   return nullptr;
}

// After a failure the last error is that of the second try.
UniqueService OpenServiceWithFallback(const Fallback& fallback, SC_HANDLE manager, const char* name)
{
   const OpenDiagnosis& diagnosis = fallback.diagnosis;
   UniqueService service = OpenServiceOrDiagnose(diagnosis, manager, name, SERVICE_ALL_ACCESS);
   if (service) {
      Inst_Log(kLogProgress, "%s: Service successfully opened", diagnosis.function);
      return service;
   }
   if (fallback.retryingService) {
      Inst_Log(kLogInfo, "%s: %s", diagnosis.function, fallback.retryingService);
   }
   service = OpenServiceOrDiagnose(diagnosis, manager, name, fallback.serviceAccess);
   if (service) {
      Inst_Log(kLogInfo, "%s: Service successfully opened with %s", diagnosis.function,
               fallback.reduced);
   }
   return service;
}

// Logs why a start was refused. True when the service runs nonetheless.
bool JudgeRefusedStart(DWORD error)
{
   switch (error) {
   case ERROR_SERVICE_ALREADY_RUNNING:
      Inst_Log(kLogProgress, "Inst_StartService: Service is already running");
      return true;
   case ERROR_SERVICE_DEPENDENCY_DELETED:
      Inst_Log(
         kLogError,
         "Inst_StartService: Service could not be started: a required service is not present");
      return false;
   case ERROR_SERVICE_DISABLED:
      Inst_Log(kLogError, "Inst_StartService: Service could not be started since it's disabled");
      return false;
   default:
      Inst_LogWinCode(kLogError, error, "Inst_StartService: Service could not be started");
      return false;
   }
}

bool Start(SC_HANDLE service)
{
   if (!StartServiceW(service, 0, nullptr)) {
      return JudgeRefusedStart(GetLastError());
   }
   Inst_Log(kLogProgress, "Inst_StartService: Service has been started");
   const auto state = AwaitState(kAfterStart, service);
   if (state == SERVICE_RUNNING) {
      Inst_Log(kLogDetail, "Inst_StartService: Service is running");
      return true;
   }
   if (state) {
      Inst_Log(kLogError, "Inst_StartService: Service is not running: %s",
               ServiceStateName(*state));
   }
   return false;
}

void LogFailedEnumeration()
{
   Inst_LogWinCode(kLogError, GetLastError(),
                   "Inst_StopService: Enumeration failed for unexpected reason");
}

// Windows lists the indirect dependents too, in an order in which they can be stopped.
void StopDependents(SC_HANDLE service)
{
   Inst_Log(kLogInfo, "Inst_StopService: Stopping dependents, if any");
   DWORD size = 0;
   DWORD count = 0;
   if (EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &size, &count)) {
      Inst_Log(kLogProgress, "Inst_StopService: No dependents exist");
      return;
   }
   if (GetLastError() != ERROR_MORE_DATA) {
      LogFailedEnumeration();
      return;
   }
   Inst_Log(kLogInfo, "Inst_StopService: Dependents exist");

   const HeapPtr<ENUM_SERVICE_STATUSW[]> dependents(
      static_cast<ENUM_SERVICE_STATUSW*>(calloc(size, 1)));
   if (!dependents) {
      Inst_Log(kLogError, "Inst_StopService: couldn't allocate memory to enumerate dependencies");
      return;
   }
   if (!EnumDependentServicesW(service, SERVICE_ACTIVE, dependents.get(), size, &size, &count)) {
      LogFailedEnumeration();
      return;
   }
   for (DWORD i = 0; i < count; i++) {
      if (const auto name = WideToUtf8(dependents[i].lpServiceName)) {
         Inst_Log(kLogDetail, "Inst_StopService: Attempting to stop # %d '%s'", i, name->c_str());
         Inst_StopService(name->c_str(), FALSE);
         Inst_Log(kLogDetail, "Inst_StopService: Done stopping # %d '%s'", i, name->c_str());
      }
   }
}

// Logs why a stop was refused. True when the service counts as stopped nonetheless.
bool JudgeRefusedStop(DWORD error)
{
   switch (error) {
   case ERROR_SERVICE_NOT_ACTIVE:
      Inst_Log(kLogError, "Inst_StopService: Service is already stopped");
      return true;
   case ERROR_BROKEN_PIPE:
      Inst_Log(kLogError, "Inst_StopService: Broken pipe, service may already have stopped");
      return true;
   case ERROR_DEPENDENT_SERVICES_RUNNING:
      Inst_Log(kLogError,
               "Inst_StopService: Service could not be stopped: need to stop dependents");
      return false;
   default:
      Inst_LogWinCode(kLogError, error, "Inst_StopService: Service could not be stopped");
      return false;
   }
}

bool SendStopControl(SC_HANDLE service)
{
   SERVICE_STATUS status = {};
   if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      return JudgeRefusedStop(GetLastError());
   }
   Inst_Log(kLogProgress, "Inst_StopService: Successfully sent stop command");
   const auto state = AwaitState(kAfterStopControl, service);
   if (state == SERVICE_STOPPED) {
      Inst_Log(kLogProgress, "Inst_StopService: Service is stopped");
      return true;
   }
   if (state) {
      Inst_Log(kLogError, "Inst_StopService: Service is not stopped: %s", ServiceStateName(*state));
   }
   return false;
}

bool Stop(SC_HANDLE service, bool stopDependents)
{
   const auto state = AwaitState(kFoundStopping, service);
   if (!state) {
      return false;
   }
   if (*state == SERVICE_STOPPED) {
      Inst_Log(kLogProgress, "Inst_StopService: Service already stopped");
      return true;
   }
   if (stopDependents) {
      StopDependents(service);
   } else {
      Inst_Log(kLogDetail, "Inst_StopService: Not told to stop dependents");
   }
   return SendStopControl(service);
}

// A deleted service stays while it runs or anybody holds a handle to it.
bool AwaitDisappearance(SC_HANDLE manager, const char* name)
{
   for (int check = 0; check < kPresenceChecks; check++) {
      Inst_Log(kLogDetail, "Inst_UninstallService: Checking if reboot required for: %s", name);
      if (!UniqueService(Win32U_OpenService(manager, name, DELETE))) {
         Inst_Log(kLogInfo,
                  "Inst_UninstallService: Service no longer present, presuming no need for reboot");
         return true;
      }
      Inst_Log(kLogInfo, "Inst_UninstallService: Service still present, might check again");
      Sleep(kPresencePauseMs);
   }
   Inst_Log(kLogInfo, "Inst_UninstallService: Service still present, presuming reboot required");
   return false;
}

bool Delete(SC_HANDLE manager, UniqueService service, const char* name, BOOL* rebootRequired)
{
   if (DeleteService(service.get())) {
      Inst_Log(kLogInfo, "Inst_UninstallService: Service was deleted: %s", name);
      service.reset();
      if (!AwaitDisappearance(manager, name)) {
         *rebootRequired = TRUE;
      }
      return true;
   }
   if (const DWORD error = GetLastError(); error != ERROR_SERVICE_MARKED_FOR_DELETE) {
      DiagnoseDeletion(kUninstall, error);
      return false;
   }
   Inst_Log(kLogInfo,
            "Inst_UninstallService: Service already deleted: ERROR_SERVICE_MARKED_FOR_DELETE");
   *rebootRequired = TRUE;
   return true;
}

} // namespace

BOOL Inst_StartService(const char* name)
{
   if (!name) {
      Inst_Log(kLogError, "Inst_StartService: invalid parameter");
      return FALSE;
   }
   Inst_Log(kLogInfo, "Inst_StartService: Attempting to start service: %s", name);
   const UniqueService manager = OpenManagerWithFallback(kStartFallback);
   if (!manager) {
      return FALSE;
   }
   const UniqueService service = OpenServiceWithFallback(kStartFallback, manager.get(), name);
   return service && Start(service.get());
}

BOOL Inst_StopService(const char* name, BOOL stopDependents)
{
   if (!name) {
      Inst_Log(kLogError, "Inst_StopService: invalid parameter");
      return FALSE;
   }
   Inst_Log(kLogInfo, "Inst_StopService: Attempting to stop service: '%s' [stop dependents = %d]",
            name, stopDependents);
   const UniqueService manager = OpenManagerWithFallback(kStopFallback);
   if (!manager) {
      return FALSE;
   }
   const UniqueService service = OpenServiceWithFallback(kStopFallback, manager.get(), name);
   if (!service) {
      return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
   }
   return Stop(service.get(), stopDependents);
}

BOOL Inst_UninstallService(const char* name, BOOL* rebootRequired)
{
   if (!name || !rebootRequired) {
      Inst_Log(kLogError, "Inst_UninstallService: invalid parameter: 0x%08x 0x%08x",
               PtrToUint(name), PtrToUint(rebootRequired));
      return FALSE;
   }
   Inst_Log(kLogInfo, "Inst_UninstallService: Attempting to uninstall service: %s", name);
   if (*rebootRequired) {
      Inst_Log(kLogInfo,
               "Inst_UninstallService: Caller's parameter already indicates reboot required");
   }
   Inst_Log(kLogInfo, "Inst_UninstallService: Attempting to stop service to be uninstalled");
   Inst_StopService(name, FALSE);

   const UniqueService manager = OpenManagerOrDiagnose(kUninstall, SC_MANAGER_ALL_ACCESS);
   if (!manager) {
      Inst_Log(kLogError, "Inst_UninstallService: service uninstall failed");
      return FALSE;
   }
   Inst_Log(kLogProgress, "Inst_UninstallService: Service Manager successfully opened");
   UniqueService service = OpenServiceOrDiagnose(kUninstallDiagnosis, manager.get(), name, DELETE);
   if (!service) {
      return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
   }
   Inst_Log(kLogProgress, "Inst_UninstallService: Service successfully opened");

   const bool deleted = Delete(manager.get(), std::move(service), name, rebootRequired);
   Inst_Log(kLogProgress, "Inst_UninstallService: returning");
   return deleted;
}
