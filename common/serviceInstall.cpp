#include "common/serviceInstall.h"

#include <algorithm>

#include "common/log.h"
#include "common/osVersion.h"
#include "common/serviceControl.h"
#include "common/text.h"
#include "lib/misc/windowsu.h"

namespace {

constexpr UINT kAttempts = 2;
constexpr UINT kPatientAttempts = 10;
constexpr DWORD kFirstPauseMs = 300;
constexpr size_t kLockOwnerSize = 256;

using DatabaseLock = UniqueResource<SC_LOCK, ReleaseServiceDatabaseLock>;

constexpr NamedFailure kManagerFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_InstallServiceW: Service Manager open failed: ERROR_ACCESS_DENIED",
    "Inst_InstallServiceW: Service Manager open failed: you must be an administrator"},
   {ERROR_INVALID_PARAMETER,
    "Inst_InstallServiceW: Service Manager open failed: ERROR_INVALID_PARAMETER",
    "Inst_InstallServiceW: Service Manager open failed: system config appears to be corrupt"},
   {ERROR_DATABASE_DOES_NOT_EXIST,
    "Inst_InstallServiceW: Service Manager open failed: ERROR_DATABASE_DOES_NOT_EXIST",
    "Inst_InstallServiceW: Service Manager open failed: system config appears to be corrupt"},
};

constexpr NamedFailure kDeletionFailures[] = {
   {ERROR_ACCESS_DENIED, "Inst_InstallServiceW: Service could not be deleted: ERROR_ACCESS_DENIED"},
   {ERROR_INVALID_HANDLE,
    "Inst_InstallServiceW: Service could not be deleted: ERROR_INVALID_HANDLE"},
   {ERROR_SERVICE_MARKED_FOR_DELETE,
    "Inst_InstallServiceW: Service could not be deleted: ERROR_SERVICE_MARKED_FOR_DELETE"},
};

constexpr FailureWords kManagerWords = {"Inst_InstallServiceW: Service Manager open failed",
                                        kManagerFailures};
constexpr FailureWords kDeletionWords = {"Inst_InstallServiceW: Service could not be deleted",
                                         kDeletionFailures};

struct Request {
   const wchar_t* name;
   const wchar_t* displayName;
   DWORD serviceType;
   DWORD startType;
   DWORD errorControl;
   const wchar_t* binaryPath;
   const wchar_t* loadOrderGroup;
   const wchar_t* dependencies;
   DWORD* tagId;
};

void LogLockHolder(SC_HANDLE manager)
{
   struct {
      QUERY_SERVICE_LOCK_STATUSA status;
      char owner[kLockOwnerSize];
   } buffer = {};
   DWORD needed = 0;
   if (!QueryServiceLockStatusA(manager, &buffer.status, sizeof buffer, &needed)) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "AcquireServiceDatabaseLock: couldn't query lock status");
      return;
   }
   const auto& [locked, owner, seconds] = buffer.status;
   Inst_Log(kLogError, "AcquireServiceDatabaseLock: lock held = %s by %s for %d seconds",
            locked ? "TRUE" : "FALSE", owner ? owner : "<unknown>", seconds);
}

UniqueService OpenManagerForCreation()
{
   UniqueService manager = OpenManager(SC_MANAGER_ALL_ACCESS);
   if (manager) {
      Inst_Log(kLogProgress, "Inst_InstallServiceW: service manager opened");
   } else {
      Inst_LogLastError(
         kLogError, GetLastError(),
         "Inst_InstallServiceW: service manager open failed, will attempt to open with minimum permissions");
      manager = OpenManagerOrDiagnose(kManagerWords, SC_MANAGER_CREATE_SERVICE);
   }
   if (manager) {
      Inst_Log(kLogProgress, "Inst_InstallServiceW: service manager successfully opened");
   }
   return manager;
}

// Null, with the last error set, when the creation fails.
UniqueService Create(SC_HANDLE manager, const Request& request)
{
   UniqueService service = Inst_CreateServiceW(
      manager, request.name, request.displayName, SERVICE_ALL_ACCESS, request.serviceType,
      request.startType, request.errorControl, request.binaryPath, request.loadOrderGroup,
      request.dependencies, nullptr, nullptr, request.tagId);
   if (service) {
      Inst_Log(kLogInfo, "Inst_InstallServiceW: Service created: %S", request.name);
   }
   return service;
}

UniqueService Reconfigure(SC_HANDLE manager, const Request& request)
{
   UniqueService service(OpenServiceW(manager, request.name, SERVICE_ALL_ACCESS));
   if (!service) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Inst_InstallServiceW: couldn't open existing service");
      return nullptr;
   }
   const DatabaseLock lock(AcquireServiceDatabaseLock(manager));
   const auto dependencies = ModifyDependencyString(request.dependencies);
   // No tag is asked for, so that the service keeps the one it has.
   if (!ChangeServiceConfigW(service.get(), request.serviceType, request.startType,
                             request.errorControl, request.binaryPath, request.loadOrderGroup,
                             nullptr, dependencies.get(), nullptr, nullptr, request.displayName)) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Inst_InstallServiceW: couldn't reconfigure existing service");
      return nullptr;
   }
   Inst_Log(kLogDetail, "Inst_InstallServiceW: reconfigured existing service");
   return service;
}

void DeleteExisting(SC_HANDLE manager, const wchar_t* name)
{
   const UniqueService service(OpenServiceW(manager, name, DELETE));
   if (!service) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Inst_InstallServiceW: Service could not be opened for delete");
      return;
   }
   Inst_Log(kLogError, "Inst_InstallServiceW: Deleting service and re-attempt create");
   if (DeleteService(service.get())) {
      Inst_Log(kLogInfo, "Inst_InstallServiceW: Service deleted");
   } else {
      Diagnose(kDeletionWords, GetLastError());
   }
}

// Answers a creation that found the service there already: returns it when it takes the
// configuration, and otherwise deletes it to clear the way for another creation.
UniqueService ReconfigureOrDelete(SC_HANDLE manager, const Request& request)
{
   Inst_LogWinCode(kLogError, ERROR_SERVICE_EXISTS,
                   "Inst_InstallServiceW: Service '%S' already exists", request.name);
   if (UniqueService service = Reconfigure(manager, request)) {
      return service;
   }
   DeleteExisting(manager, request.name);
   return nullptr;
}

// The attempts come in pairs: the first of a pair may clear the way, and the second must succeed
// unless an old instance is still marked for deletion. Only a service that is known to exist and
// that cannot be reconfigured is deleted: any other refusal, a bad parameter among them, says
// nothing about the service of that name.
UniqueService CreateOrReconfigure(SC_HANDLE manager, const Request& request, UINT attempts)
{
   DWORD pauseMs = kFirstPauseMs;
   for (UINT attempt = 1; attempt <= attempts; attempt++) {
      if (UniqueService service = Create(manager, request)) {
         return service;
      }
      const DWORD error = GetLastError();
      const bool secondOfPair = attempt % 2 == 0;
      if (error == ERROR_SERVICE_MARKED_FOR_DELETE) {
         Inst_LogWinCode(
            kLogError, error,
            "Inst_InstallServiceW: Service '%S' could not be created since marked for deletion (attempt #%u)",
            request.name, attempt);
         if (attempt < attempts) {
            Sleep(pauseMs);
            pauseMs *= 2;
         }
      } else if (secondOfPair) {
         Inst_LogWinCode(kLogError, error,
                         "Inst_InstallServiceW: Service '%S' could not be created (attempt #%u)",
                         request.name, attempt);
         return nullptr;
      } else if (error == ERROR_SERVICE_EXISTS) {
         if (UniqueService service = ReconfigureOrDelete(manager, request)) {
            return service;
         }
      } else {
         Inst_LogWinCode(kLogError, error,
                         "Inst_InstallServiceW: Service '%S' could not be created", request.name);
      }
   }
   return nullptr;
}

void StoreDescription(SC_HANDLE service, const wchar_t* description)
{
   if (!description) {
      Inst_Log(kLogInfo, "Inst_InstallServiceW: Unspecified Service description not saved");
      return;
   }
   if (Util_GetOSType() < kOSWin2000) {
      Inst_Log(kLogInfo, "Inst_InstallServiceW: Service description not saved on NT4");
      return;
   }
   Inst_Log(kLogDetail, "Inst_InstallServiceW: Attempting to store service description");
   const UniqueModule library(Win32U_LoadLibrary("advapi32.dll"));
   if (!library) {
      Inst_Log(kLogError, "Inst_InstallServiceW: Could not load advapi32.dll");
      return;
   }
   Inst_Log(kLogProgress, "Inst_InstallServiceW: advapi32.dll loaded");
   const auto changeConfig =
      LookUpFunction<decltype(ChangeServiceConfig2W)>(library.get(), "ChangeServiceConfig2W");
   if (!changeConfig) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Inst_InstallServiceW: Could not load config function");
      return;
   }
   Inst_Log(kLogProgress, "Inst_InstallServiceW: config function loaded");
   SERVICE_DESCRIPTIONW record = {const_cast<wchar_t*>(description)};
   if (changeConfig(service, SERVICE_CONFIG_DESCRIPTION, &record)) {
      Inst_Log(kLogProgress, "Inst_InstallServiceW: Description config successful");
   } else {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Inst_InstallServiceW: Description config failed");
   }
}

} // namespace

std::unique_ptr<wchar_t[]> ModifyDependencyString(const wchar_t* list)
{
   if (!list) {
      return nullptr;
   }
   Inst_Log(kLogDetail, "ModifyDependencyString: Dependencies wide char %S", list);
   const std::wstring_view names = list;
   auto multiString = std::make_unique<wchar_t[]>(names.size() + 2); // filled with NULs
   std::ranges::replace_copy(names, multiString.get(), L',', L'\0');
   return multiString;
}

SC_LOCK AcquireServiceDatabaseLock(SC_HANDLE manager)
{
   if (!manager) {
      Inst_Log(kLogError, "AcquireServiceDatabaseLock: invalid service manager handle");
      return nullptr;
   }
   const SC_LOCK lock = LockServiceDatabase(manager);
   if (!lock) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "AcquireServiceDatabaseLock: couldn't obtain lock");
      LogLockHolder(manager);
   }
   return lock;
}

void ReleaseServiceDatabaseLock(SC_LOCK lock)
{
   if (lock && !UnlockServiceDatabase(lock)) {
      Inst_LogLastError(kLogError, GetLastError(), "ReleaseServiceDatabaseLock: unlock failed");
   }
}

UniqueService Inst_CreateServiceW(SC_HANDLE manager, const wchar_t* name,
                                  const wchar_t* displayName, DWORD access, DWORD serviceType,
                                  DWORD startType, DWORD errorControl, const wchar_t* binaryPath,
                                  const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                                  const wchar_t* serviceStartName, const wchar_t* password,
                                  DWORD* tagId)
{
   auto multiString = ModifyDependencyString(dependencies);
   UniqueService service(CreateServiceW(manager, name, displayName, access, serviceType, startType,
                                        errorControl, binaryPath, loadOrderGroup, tagId,
                                        multiString.get(), serviceStartName, password));
   const PreserveErrors errors;
   multiString.reset();
   return service;
}

BOOL Inst_InstallServiceW(const wchar_t* name, const wchar_t* displayName,
                          const wchar_t* description, DWORD serviceType, DWORD startType,
                          const wchar_t* binaryPath, const wchar_t* loadOrderGroup,
                          const wchar_t* dependencies, DWORD errorControl, BOOL stopExisting,
                          DWORD* tagId, BOOL patient)
{
   if (!name || !displayName || !binaryPath || !dependencies) {
      Inst_Log(kLogError, "Inst_InstallServiceW: bad parameters: %p %p %p %p", name, displayName,
               binaryPath, dependencies);
      return FALSE;
   }
   if (stopExisting) {
      Inst_Log(kLogInfo, "Inst_InstallServiceW: Stopping any pre-existing instances of service");
      const auto narrowName = WideToUtf8(name);
      if (!narrowName) {
         return FALSE;
      }
      Inst_StopService(narrowName->c_str(), TRUE);
   } else {
      Inst_Log(
         kLogInfo,
         "Inst_InstallServiceW: Not stopping any pre-existing instances of service by request");
   }

   Inst_Log(kLogInfo, "Inst_InstallServiceW: installing service: %S", name);
   const UniqueService manager = OpenManagerForCreation();
   if (!manager) {
      return FALSE;
   }
   const Request request = {name,       displayName,    serviceType,  startType, errorControl,
                            binaryPath, loadOrderGroup, dependencies, tagId};
   const UniqueService service =
      CreateOrReconfigure(manager.get(), request, patient ? kPatientAttempts : kAttempts);
   if (!service) {
      return FALSE;
   }
   StoreDescription(service.get(), description);
   Inst_Log(kLogProgress, "Inst_InstallServiceW: returning success");
   return TRUE;
}
