#include "common/serviceInstall.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/scratchService.h"
#include "tests/support/serviceWatch.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(ChangeServiceConfigW);
DECLARE_IMPORT(CreateServiceW);
DECLARE_IMPORT(DeleteService);
DECLARE_IMPORT(LoadLibraryExW);
DECLARE_IMPORT(LockServiceDatabase);
DECLARE_IMPORT(OpenSCManagerA);
DECLARE_IMPORT(OpenServiceW);
DECLARE_IMPORT(QueryServiceLockStatusA);
DECLARE_IMPORT(UnlockServiceDatabase);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;

using LineMatchers = std::vector<testing::Matcher<const std::string&>>;

const std::string kError = "E1: Inst_InstallServiceW: ";
const std::string kInfo = "I1: Inst_InstallServiceW: ";

struct Options {
   const wchar_t* description = L"Says ж";
   const wchar_t* dependencies = L"RpcSs,Spooler";
   DWORD startType = SERVICE_DISABLED;
   BOOL stopExisting = FALSE;
   BOOL patient = FALSE;
};

class ServiceInstall : public testing::Test {
protected:
   BOOL Install(const Options& options = {}, const wchar_t* name = L"QlTestж")
   {
      return Inst_InstallServiceW(name, L"Shown ж", options.description, SERVICE_WIN32_OWN_PROCESS,
                                  options.startType, L"C:\\new.exe", L"Group ж",
                                  options.dependencies, SERVICE_ERROR_SEVERE, options.stopExisting,
                                  &tag, options.patient);
   }

   const ServiceConfig wanted = {SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DISABLED,
                                 SERVICE_ERROR_SEVERE,
                                 "C:\\new.exe",
                                 "Group ж",
                                 {"RpcSs", "Spooler"},
                                 "Shown ж",
                                 "Says ж"};

   SessionLog log;
   ServiceWatch watch;
   const ScratchService service{"QlTestж", ScratchService::kAbsent};
   DWORD tag = 77;
};

class ServiceReinstall : public ServiceInstall {
protected:
   const ScratchService old{"QlTestж"};
};

TEST_F(ServiceInstall, CreatesTheServiceAsRequested)
{
   EXPECT_TRUE(Install());
   EXPECT_EQ(service.Config(), wanted);
   EXPECT_THAT(log.Take(),
               ElementsAre(kInfo + "Not stopping any pre-existing instances of service by request",
                           kInfo + "installing service: QlTestж",
                           "I2: ModifyDependencyString: Dependencies wide char RpcSs,Spooler",
                           kInfo + "Service created: QlTestж",
                           "I2: Inst_InstallServiceW: Attempting to store service description"));
}

TEST_F(ServiceInstall, AnEmptyNameEndsTheDependenciesAndBlanksBelongToThem)
{
   const std::pair<const wchar_t*, std::vector<std::string>> cases[] = {
      {L"a, b ", {"a", " b "}}, {L"", {}}, {L"a,,b", {"a"}}, {L",a", {}}, {L"a,", {"a"}},
   };
   for (const auto& [list, dependencies] : cases) {
      EXPECT_TRUE(Install({.dependencies = list}));
      EXPECT_EQ(service.Config().dependencies, dependencies) << Narrow(list);
   }
   EXPECT_EQ(ModifyDependencyString(nullptr), nullptr);
}

TEST_F(ServiceInstall, RefusesMissingAndMalformedArguments)
{
   const wchar_t name[] = L"QlTestж";
   const wchar_t display[] = L"Shown";
   const wchar_t path[] = L"C:\\new.exe";
   const wchar_t dependencies[] = L"";
   const auto install = [&](const wchar_t* serviceName, const wchar_t* list) {
      return Inst_InstallServiceW(serviceName, display, nullptr, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DISABLED, path, L"", list, SERVICE_ERROR_NORMAL, FALSE,
                                  nullptr, FALSE);
   };
   const auto hex = [](const void* pointer) {
      char digits[20];
      snprintf(digits, sizeof digits, "%llX",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
      return std::string(digits);
   };
   EXPECT_FALSE(install(nullptr, dependencies));
   EXPECT_FALSE(install(name, nullptr));
   const std::string refused = kError + "bad parameters: ";
   EXPECT_THAT(
      log.Take(),
      ElementsAre(refused + "0 " + hex(display) + " " + hex(path) + " " + hex(dependencies),
                  refused + hex(name) + " " + hex(display) + " " + hex(path) + " 0"));

   Replace manager(__imp_OpenSCManagerA, [](auto...) {
      ADD_FAILURE() << "a malformed name got as far as the manager";
      return nullptr;
   });
   EXPECT_FALSE(Install({.stopExisting = TRUE}, L"QlTestж\xD800"));
}

TEST_F(ServiceInstall, MakesDoWithTheRightToCreate)
{
   DWORD granted = 0;
   Replace manager(__imp_OpenSCManagerA,
                   [&, real = __imp_OpenSCManagerA](auto machine, auto database, DWORD access) {
                      SetLastError(ERROR_ACCESS_DENIED);
                      return access == granted ? real(machine, database, access) : nullptr;
                   });
   const std::string failed = kError + "Service Manager open failed";
   const std::string corrupt = failed + ": system config appears to be corrupt";
   const std::pair<DWORD, LineMatchers> cases[] = {
      {5, {failed + ": ERROR_ACCESS_DENIED", failed + ": you must be an administrator"}},
      {87, {failed + ": ERROR_INVALID_PARAMETER", corrupt}},
      {1065, {failed + ": ERROR_DATABASE_DOES_NOT_EXIST", corrupt}},
      {1722, {WithWinCode(failed, 1722)}},
   };
   for (const auto& [error, diagnosis] : cases) {
      Replace refused(__imp_OpenSCManagerA, FAIL_WITH(error));
      EXPECT_FALSE(Install());
      LineMatchers lines = {
         testing::_, testing::_,
         WithWinCode(
            kError + "service manager open failed, will attempt to open with minimum permissions",
            error)};
      lines.insert(lines.end(), diagnosis.begin(), diagnosis.end());
      EXPECT_THAT(log.Take(), testing::ElementsAreArray(lines));
   }

   granted = SC_MANAGER_CREATE_SERVICE;
   EXPECT_TRUE(Install());
   EXPECT_EQ(service.Config(), wanted);
}

TEST_F(ServiceInstall, GivesUpAfterTheSecondFailedCreation)
{
   Replace create(__imp_CreateServiceW, FAIL_WITH(ERROR_DUPLICATE_SERVICE_NAME));
   EXPECT_FALSE(Install({.patient = TRUE}));
   std::vector<std::string> errors = log.Take();
   std::erase_if(errors, [](const std::string& line) { return !line.starts_with("E1"); });
   const std::string failed = kError + "Service 'QlTestж' could not be created";
   EXPECT_THAT(errors,
               ElementsAre(WithWinCode(failed, 1078), WithWinCode(failed + " (attempt #2)", 1078)));
   EXPECT_THAT(watch.TakePauses(), IsEmpty());
}

TEST_F(ServiceInstall, ADescriptionThatIsNotStoredIsNoFailure)
{
   const auto expectUnstored = [&](const testing::Matcher<const std::string&>& line,
                                   const Options& options = {}) {
      EXPECT_TRUE(Install(options));
      EXPECT_EQ(service.Config().description, "");
      EXPECT_THAT(log.Take().back(), line);
   };
   expectUnstored(kInfo + "Unspecified Service description not saved", {.description = nullptr});
   {
      const PretendWindows nt4({4, 0});
      expectUnstored(kInfo + "Service description not saved on NT4");
   }
   {
      Replace load(__imp_LoadLibraryExW, FAIL_WITH(ERROR_MOD_NOT_FOUND));
      expectUnstored(kError + "Could not load advapi32.dll");
   }
   {
      const ReplaceLookup missing("ChangeServiceConfig2W");
      expectUnstored(WithWinCode(kError + "Could not load config function", 127));
   }
   const ReplaceLookup refused("ChangeServiceConfig2W", As<decltype(ChangeServiceConfig2W)>,
                               FAIL_WITH(ERROR_ACCESS_DENIED));
   expectUnstored(WithWinCode(kError + "Description config failed", 5));
}

TEST_F(ServiceReinstall, ReconfiguresTheServiceAndStopsItOnlyOnRequest)
{
   watch.SleepForReal();
   old.Start();
   EXPECT_TRUE(Install());
   EXPECT_EQ(service.Config(), wanted);
   EXPECT_EQ(service.State(), SERVICE_RUNNING);
   EXPECT_EQ(tag, 77u);
   const LineMatchers lines = {WithWinCode(kError + "Service 'QlTestж' already exists", 1073),
                               "I2: Inst_InstallServiceW: reconfigured existing service"};
   EXPECT_THAT(log.Take(), IsSupersetOf(lines));

   EXPECT_TRUE(Install({.description = L"", .stopExisting = TRUE}));
   EXPECT_EQ(service.State(), SERVICE_STOPPED);
   EXPECT_EQ(service.Config().description, "");
   EXPECT_THAT(
      log.Take(),
      Contains(
         "I1: Inst_StopService: Attempting to stop service: 'QlTestж' [stop dependents = 1]"));
}

TEST_F(ServiceReinstall, ReplacesAServiceThatCannotBeReconfiguredOutsideTheLock)
{
   std::string steps;
   const auto noting = [&](const char* step, auto call) {
      return [&steps, step, call](auto... args) {
         steps += step;
         return call(args...);
      };
   };
   Replace lock(__imp_LockServiceDatabase, noting("lock ", __imp_LockServiceDatabase));
   Replace change(__imp_ChangeServiceConfigW, noting("change ", FAIL_WITH(ERROR_ACCESS_DENIED)));
   Replace unlock(__imp_UnlockServiceDatabase, noting("unlock ", __imp_UnlockServiceDatabase));
   Replace remove(__imp_DeleteService, noting("delete", __imp_DeleteService));

   EXPECT_TRUE(Install());
   EXPECT_EQ(steps, "lock change unlock delete");
   EXPECT_EQ(service.Config(), wanted);
   const LineMatchers lines = {WithWinCode(kError + "couldn't reconfigure existing service", 5),
                               kError + "Deleting service and re-attempt create",
                               kInfo + "Service deleted", kInfo + "Service created: QlTestж"};
   EXPECT_THAT(log.Take(), IsSupersetOf(lines));
}

TEST_F(ServiceReinstall, FailsOverAServiceThatCanNeitherBeOpenedNorDeleted)
{
   Replace open(__imp_OpenServiceW,
                [real = __imp_OpenServiceW](SC_HANDLE manager, auto name, DWORD access) {
                   SetLastError(ERROR_ACCESS_DENIED);
                   return access == DELETE ? real(manager, name, access) : nullptr;
                });
   Replace remove(__imp_DeleteService, FAIL_WITH(ERROR_SERVICE_MARKED_FOR_DELETE));
   EXPECT_FALSE(Install());
   const LineMatchers lines = {
      WithWinCode(kError + "couldn't open existing service", 5),
      kError + "Service could not be deleted: ERROR_SERVICE_MARKED_FOR_DELETE",
      WithWinCode(kError + "Service 'QlTestж' could not be created (attempt #2)", 1073)};
   EXPECT_THAT(log.Take(), IsSupersetOf(lines));
}

TEST_F(ServiceReinstall, SaysWhyAServiceCouldNotBeDeleted)
{
   Replace change(__imp_ChangeServiceConfigW, FAIL_WITH(ERROR_ACCESS_DENIED));
   const std::string failed = kError + "Service could not be deleted";
   const std::pair<DWORD, LineMatchers::value_type> cases[] = {
      {5, failed + ": ERROR_ACCESS_DENIED"},
      {6, failed + ": ERROR_INVALID_HANDLE"},
      {1072, failed + ": ERROR_SERVICE_MARKED_FOR_DELETE"},
      {1722, WithWinCode(failed, 1722)},
   };
   for (const auto& [error, line] : cases) {
      Replace remove(__imp_DeleteService, FAIL_WITH(error));
      EXPECT_FALSE(Install());
      EXPECT_THAT(log.Take(), Contains(line));
      EXPECT_TRUE(old.Exists());
   }
}

TEST_F(ServiceReinstall, WaitsLongerAndLongerForAnInstanceThatIsMarkedForDeletion)
{
   UniqueService held = old.Open();
   ASSERT_TRUE(DeleteService(held.get()));

   EXPECT_FALSE(Install());
   EXPECT_THAT(watch.TakePauses(), ElementsAre(300));
   const std::string marked =
      kError + "Service 'QlTestж' could not be created since marked for deletion (attempt #";
   EXPECT_THAT(log.Take(),
               IsSupersetOf({WithWinCode(marked + "1)", 1072), WithWinCode(marked + "2)", 1072)}));

   EXPECT_FALSE(Install({.patient = TRUE}));
   EXPECT_THAT(watch.TakePauses(),
               ElementsAre(300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800));

   int creations = 0;
   Replace create(__imp_CreateServiceW, [&, real = __imp_CreateServiceW](auto... args) {
      if (++creations == 3) {
         held.reset();
      }
      return real(args...);
   });
   EXPECT_TRUE(Install({.patient = TRUE}));
   EXPECT_THAT(watch.TakePauses(), ElementsAre(300, 600));
   EXPECT_EQ(service.Config(), wanted);
}

TEST_F(ServiceReinstall, ACreationRefusedForAnotherReasonLeavesTheServiceAlone)
{
   const ServiceConfig before = old.Config();
   constexpr DWORD kNoSuchStartType = 99; // refused before the name is looked at
   EXPECT_FALSE(Install({.startType = kNoSuchStartType}));
   EXPECT_EQ(old.Config(), before);
   const std::string dependencies =
      "I2: ModifyDependencyString: Dependencies wide char RpcSs,Spooler";
   const std::string failed = kError + "Service 'QlTestж' could not be created";
   EXPECT_THAT(log.Take(),
               ElementsAre(kInfo + "Not stopping any pre-existing instances of service by request",
                           kInfo + "installing service: QlTestж", dependencies,
                           WithWinCode(failed, ERROR_INVALID_PARAMETER), dependencies,
                           WithWinCode(failed + " (attempt #2)", ERROR_INVALID_PARAMETER)));
}

TEST_F(ServiceReinstall, GoesAheadWithoutTheLockAndSaysWhoHoldsIt)
{
   const std::string acquire = "E1: AcquireServiceDatabaseLock: ";
   char owner[] = "Some%sOne";
   const std::pair<std::optional<QUERY_SERVICE_LOCK_STATUSA>, LineMatchers::value_type> cases[] = {
      {{{2, owner, 12}}, acquire + "lock held = TRUE by Some%sOne for 12 seconds"},
      {{{0, nullptr, 0}}, acquire + "lock held = FALSE by <unknown> for 0 seconds"},
      {std::nullopt, WithWinCode(acquire + "couldn't query lock status", 122)},
   };
   Replace lock(__imp_LockServiceDatabase, FAIL_WITH(ERROR_SERVICE_DATABASE_LOCKED));
   Replace unlock(__imp_UnlockServiceDatabase, [](SC_LOCK) {
      ADD_FAILURE() << "released a lock that it does not hold";
      return FALSE;
   });
   for (const auto& test : cases) {
      Replace query(__imp_QueryServiceLockStatusA, [&](SC_HANDLE, auto* out, DWORD size, DWORD*) {
         EXPECT_EQ(size, 280u);
         *out = test.first.value_or(*out);
         SetLastError(ERROR_INSUFFICIENT_BUFFER);
         return test.first.has_value();
      });
      EXPECT_TRUE(Install());
      EXPECT_THAT(log.Take(),
                  IsSupersetOf({WithWinCode(acquire + "couldn't obtain lock", 1055), test.second}));
   }
   EXPECT_EQ(service.Config(), wanted);
}

TEST_F(ServiceInstall, LogsALockWithoutAManagerAndAFailedUnlock)
{
   Replace unlock(__imp_UnlockServiceDatabase, FAIL_WITH(ERROR_INVALID_SERVICE_LOCK));
   EXPECT_EQ(AcquireServiceDatabaseLock(nullptr), nullptr);
   ReleaseServiceDatabaseLock(&tag);
   EXPECT_THAT(log.Take(),
               ElementsAre("E1: AcquireServiceDatabaseLock: invalid service manager handle",
                           WithWinCode("E1: ReleaseServiceDatabaseLock: unlock failed", 1071)));
}

} // namespace
