#include "common/serviceControl.h"

#include "common/log.h"
#include "common/serviceManager.h"
#include "common/text.h"
#include "lib/misc/memory.h"
#include "lib/misc/win32u.h"

namespace {

constexpr DWORD kPollMs = 500;
constexpr int kPatienceSeconds = 30;
constexpr DWORD kPatienceMs = kPatienceSeconds * 1000;

constexpr int kPresenceChecks = 41;
constexpr DWORD kPresencePauseMs = 250;

// The lines of a failed open of the manager and of the service, function by function.

constexpr NamedFailure kStartManagerFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_StartService: Service Manager open failed: ERROR_ACCESS_DENIED",
    "Inst_StartService: Service Manager open failed: you must be an administrator"},
   {ERROR_INVALID_PARAMETER,
    "Inst_StartService: Service Manager open failed: ERROR_INVALID_PARAMETER",
    "Inst_StartService: Service Manager open failed: system config appears to be corrupt"},
   {ERROR_DATABASE_DOES_NOT_EXIST,
    "Inst_StartService: Service Manager open failed: ERROR_DATABASE_DOES_NOT_EXIST",
    "Inst_StartService: Service Manager open failed: system config appears to be corrupt"},
};

constexpr NamedFailure kStopManagerFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_StopService: Service Manager open failed: ERROR_ACCESS_DENIED",
    "Inst_StopService: Service Manager open failed: you must be an administrator"},
   {ERROR_INVALID_PARAMETER,
    "Inst_StopService: Service Manager open failed: ERROR_INVALID_PARAMETER",
    "Inst_StopService: Service Manager open failed: system config appears to be corrupt"},
   {ERROR_DATABASE_DOES_NOT_EXIST,
    "Inst_StopService: Service Manager open failed: ERROR_DATABASE_DOES_NOT_EXIST",
    "Inst_StopService: Service Manager open failed: system config appears to be corrupt"},
};

constexpr NamedFailure kUninstallManagerFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_UninstallService: Service Manager open failed: ERROR_ACCESS_DENIED",
    "Inst_UninstallService: Service Manager open failed: you must be an administrator"},
   {ERROR_INVALID_PARAMETER,
    "Inst_UninstallService: Service Manager open failed: ERROR_INVALID_PARAMETER",
    "Inst_UninstallService: Service Manager open failed: system config appears to be corrupt"},
   {ERROR_DATABASE_DOES_NOT_EXIST,
    "Inst_UninstallService: Service Manager open failed: ERROR_DATABASE_DOES_NOT_EXIST",
    "Inst_UninstallService: Service Manager open failed: system config appears to be corrupt"},
};

constexpr NamedFailure kStartOpenFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_StartService: Service could not be opened: ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE, "Inst_StartService: Service could not be opened: ERROR_INVALID_HANDLE"},
   {ERROR_INVALID_NAME, "Inst_StartService: Service could not be opened: ERROR_INVALID_NAME"},
   {ERROR_SERVICE_DOES_NOT_EXIST,
    "Inst_StartService: Service could not be opened: ERROR_SERVICE_DOES_NOT_EXIST"},
};

// Access denied is given by its number here.
constexpr NamedFailure kStopOpenFailures[] = {
   {ERROR_INVALID_HANDLE, "Inst_StopService: Service could not be opened: ERROR_INVALID_HANDLE"},
   {ERROR_INVALID_NAME, "Inst_StopService: Service could not be opened: ERROR_INVALID_NAME"},
   {ERROR_SERVICE_DOES_NOT_EXIST,
    "Inst_StopService: Service could not be opened: ERROR_SERVICE_DOES_NOT_EXIST", nullptr,
    kLogMinorError},
};

constexpr NamedFailure kUninstallOpenFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_UninstallService: Service could not be opened: ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE,
    "Inst_UninstallService: Service could not be opened: ERROR_INVALID_HANDLE"},
   {ERROR_INVALID_NAME, "Inst_UninstallService: Service could not be opened: ERROR_INVALID_NAME"},
   {ERROR_SERVICE_DOES_NOT_EXIST,
    "Inst_UninstallService: Service could not be opened: ERROR_SERVICE_DOES_NOT_EXIST", nullptr,
    kLogMinorError},
};

constexpr NamedFailure kUninstallDeletionFailures[] = {
   {ERROR_ACCESS_DENIED,
    "Inst_UninstallService: Service could not be deleted: ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE,
    "Inst_UninstallService: Service could not be deleted: ERROR_INVALID_HANDLE"},
};

constexpr FailureWords kUninstallManagerWords = {
   "Inst_UninstallService: Service Manager open failed", kUninstallManagerFailures};
constexpr FailureWords kUninstallOpenWords = {"Inst_UninstallService: Service could not be opened",
                                              kUninstallOpenFailures};
constexpr FailureWords kUninstallDeletionWords = {
   "Inst_UninstallService: Service could not be deleted", kUninstallDeletionFailures};

// The lines of a wait for a pending state, in the words of the function that waits.
struct WaitWords {
   const char* status; // the state's name and the check point
   const char* unreadable;
   const char* newHint;
   const char* noProgress;
   const char* notGivingUp; // the patience in seconds and the time slept
   const char* givingUp;    // the patience in seconds
};

constexpr WaitWords kStartWaitWords = {
   .status = "Inst_StartService: service status: %s cp=0x%08x",
   .unreadable = "Inst_StartService: Could not query service status",
   .newHint = "Inst_StartService: Updating sleep hint: %d",
   .noProgress = "Inst_StartService: Slept hint duration without any progress",
   .notGivingUp = "Inst_StartService: Not giving up yet since haven't slept for %i seconds: %d",
   .givingUp = "Inst_StartService: Slept for %i seconds, giving up",
};

constexpr WaitWords kStopWaitWords = {
   .status = "Inst_StopService: service status: %s cp=0x%08x",
   .unreadable = "Inst_StopService: Could not query service status",
   .newHint = "Inst_StopService: Updating sleep hint: %d",
   .noProgress = "Inst_StopService: Slept hint duration without any progress",
   .notGivingUp = "Inst_StopService: Not giving up yet since haven't slept for %i seconds: %d",
   .givingUp = "Inst_StopService: Slept for %i seconds, giving up",
};

// What sets one wait for a pending state apart from the others.
struct PendingWait {
   const WaitWords* words;
   DWORD pendingState;
   uint32_t statusLevel = kLogDetail;
   uint32_t givingUpLevel = kLogError;
   bool checkPointFromZero = false;
   bool stoppedIsProgress = false;
   bool presumesStopped = false; // when the status cannot be read or time runs out
   const char* unreadableWhileWaiting = words->unreadable;
};

constexpr PendingWait kAfterStart = {
   .words = &kStartWaitWords,
   .pendingState = SERVICE_START_PENDING,
   .givingUpLevel = kLogInfo,
};

constexpr PendingWait kFoundStopping = {
   .words = &kStopWaitWords,
   .pendingState = SERVICE_STOP_PENDING,
   .statusLevel = kLogInfo,
   .checkPointFromZero = true,
   .presumesStopped = true,
   .unreadableWhileWaiting = "Inst_StopService: Could not query service status, presume stopped",
};

constexpr PendingWait kAfterStopControl = {
   .words = &kStopWaitWords,
   .pendingState = SERVICE_STOP_PENDING,
   .stoppedIsProgress = true,
};

std::optional<SERVICE_STATUS> QueryStatus(SC_HANDLE service, const char* unreadable, uint32_t level,
                                          const char* statusLine)
{
   SERVICE_STATUS status = {};
   if (!QueryServiceStatus(service, &status)) {
      Inst_LogLastError(kLogError, GetLastError(), unreadable);
      return std::nullopt;
   }
   Inst_Log(level, statusLine, ServiceStateName(status.dwCurrentState), status.dwCheckPoint);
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
         Inst_Log(kLogDetail, wait_.words->newHint, hintMs_);
      } else if (sleptMs - progressAtMs_ > hintMs_ &&
                 !(wait_.stoppedIsProgress && status.dwCurrentState == SERVICE_STOPPED)) {
         Inst_Log(kLogDetail, wait_.words->noProgress);
         Inst_Log(kLogDetail, wait_.words->notGivingUp, kPatienceSeconds, sleptMs);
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
   const WaitWords& words = *wait.words;
   auto status = QueryStatus(service, words.unreadable, kLogDetail, words.status);
   if (!status) {
      return std::nullopt;
   }
   const DWORD unresolved = wait.presumesStopped ? SERVICE_STOPPED : wait.pendingState;
   ProgressWatch progress(wait, *status);
   for (DWORD sleptMs = 0; status->dwCurrentState == wait.pendingState;) {
      Sleep(kPollMs);
      sleptMs += kPollMs;
      status = QueryStatus(service, wait.unreadableWhileWaiting, wait.statusLevel, words.status);
      if (!status) {
         return unresolved;
      }
      progress.Note(*status, sleptMs);
      if (sleptMs >= kPatienceMs) {
         Inst_Log(wait.givingUpLevel, words.givingUp, kPatienceSeconds);
         return status->dwCurrentState == wait.pendingState ? unresolved : status->dwCurrentState;
      }
   }
   return status->dwCurrentState;
}

// What a function does when it is refused full access to the manager or to the service, and its
// lines; nullptr for none.
struct Fallback {
   FailureWords managerFailure;
   FailureWords openFailure;
   DWORD serviceAccess;
   const char* managerOpened;
   const char* retryingManager;
   const char* managerOpenedReduced;
   const char* managerFailed;
   const char* serviceOpened;
   const char* retryingService;
   const char* serviceOpenedReduced;
};

constexpr Fallback kStartFallback = {
   .managerFailure = {"Inst_StartService: Service Manager open failed", kStartManagerFailures},
   .openFailure = {"Inst_StartService: Service could not be opened", kStartOpenFailures},
   .serviceAccess = SERVICE_QUERY_STATUS | SERVICE_START,
   .managerOpened = "Inst_StartService: Service Manager successfully opened",
   .retryingManager =
      "Inst_StartService: service uninstall failed, attempting open with less access",
   .managerOpenedReduced =
      "Inst_StartService: Service Manager successfully opened with reduced access",
   .managerFailed = "Inst_StartService: service uninstall failed with reduced access",
   .serviceOpened = "Inst_StartService: Service successfully opened",
   .retryingService = "Inst_StartService: Attempting to open service using reduced permissions",
   .serviceOpenedReduced = "Inst_StartService: Service successfully opened with reduced access",
};

constexpr Fallback kStopFallback = {
   .managerFailure = {"Inst_StopService: Service Manager open failed", kStopManagerFailures},
   .openFailure = {"Inst_StopService: Service could not be opened", kStopOpenFailures},
   .serviceAccess = SERVICE_QUERY_STATUS | SERVICE_STOP,
   .managerOpened = "Inst_StopService: Service Manager successfully opened",
   .retryingManager = nullptr,
   .managerOpenedReduced =
      "Inst_StopService: Service Manager successfully opened with reduced permissions",
   .managerFailed = "Inst_StopService: service stop failed",
   .serviceOpened = "Inst_StopService: Service successfully opened",
   .retryingService = nullptr,
   .serviceOpenedReduced = "Inst_StopService: Service successfully opened with reduced permissions",
};

UniqueService OpenManagerWithFallback(const Fallback& fallback)
{
   if (UniqueService manager =
          OpenManagerOrDiagnose(fallback.managerFailure, SC_MANAGER_ALL_ACCESS)) {
      Inst_Log(kLogProgress, fallback.managerOpened);
      return manager;
   }
   if (fallback.retryingManager) {
      Inst_Log(kLogError, fallback.retryingManager);
   }
   if (UniqueService manager = OpenManagerOrDiagnose(fallback.managerFailure, GENERIC_READ)) {
      Inst_Log(kLogInfo, fallback.managerOpenedReduced);
      return manager;
   }
   Inst_Log(kLogError, fallback.managerFailed);
   return nullptr;
}

// After a failure the last error is that of the second try.
UniqueService OpenServiceWithFallback(const Fallback& fallback, SC_HANDLE manager, const char* name)
{
   UniqueService service =
      OpenServiceOrDiagnose(fallback.openFailure, manager, name, SERVICE_ALL_ACCESS);
   if (service) {
      Inst_Log(kLogProgress, fallback.serviceOpened);
      return service;
   }
   if (fallback.retryingService) {
      Inst_Log(kLogInfo, fallback.retryingService);
   }
   service = OpenServiceOrDiagnose(fallback.openFailure, manager, name, fallback.serviceAccess);
   if (service) {
      Inst_Log(kLogInfo, fallback.serviceOpenedReduced);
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
      Diagnose(kUninstallDeletionWords, error);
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

   const UniqueService manager =
      OpenManagerOrDiagnose(kUninstallManagerWords, SC_MANAGER_ALL_ACCESS);
   if (!manager) {
      Inst_Log(kLogError, "Inst_UninstallService: service uninstall failed");
      return FALSE;
   }
   Inst_Log(kLogProgress, "Inst_UninstallService: Service Manager successfully opened");
   UniqueService service = OpenServiceOrDiagnose(kUninstallOpenWords, manager.get(), name, DELETE);
   if (!service) {
      return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
   }
   Inst_Log(kLogProgress, "Inst_UninstallService: Service successfully opened");

   const bool deleted = Delete(manager.get(), std::move(service), name, rebootRequired);
   Inst_Log(kLogProgress, "Inst_UninstallService: returning");
   return deleted;
}
