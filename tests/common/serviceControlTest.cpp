#include "common/serviceControl.h"

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/freshProcess.h"
#include "tests/support/scratchService.h"
#include "tests/support/serviceWatch.h"

DECLARE_IMPORT(ControlService);
DECLARE_IMPORT(DeleteService);
DECLARE_IMPORT(EnumDependentServicesW);
DECLARE_IMPORT(OpenSCManagerA);
DECLARE_IMPORT(OpenServiceW);
DECLARE_IMPORT(QueryServiceStatus);
DECLARE_IMPORT(StartServiceW);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;

using Lines = std::vector<std::string>;
using LineMatcher = testing::Matcher<const std::string&>;
using Pauses = std::vector<DWORD>;

constexpr DWORD kUnreadable = 0;
constexpr DWORD kOtherError = RPC_S_SERVER_UNAVAILABLE;

struct Status {
   DWORD state;
   DWORD checkPoint = 0;
   DWORD hintMs = 60'000;
};

// Makes any service accept a start or a stop and report these statuses, the last one for ever.
class Scripted {
public:
   explicit Scripted(std::vector<Status> statuses) : statuses_(std::move(statuses)) {}

   int stopControls = 0;

private:
   std::vector<Status> statuses_;
   size_t next_ = 0;
   Replace start_{__imp_StartServiceW, [](auto...) { return TRUE; }};
   Replace control_{__imp_ControlService, [this](auto...) { return ++stopControls; }};
   Replace query_{__imp_QueryServiceStatus, [this](SC_HANDLE, SERVICE_STATUS* out) {
                     const Status& status = statuses_[std::min(next_++, statuses_.size() - 1)];
                     *out = {0, status.state, 0, 0, 0, status.checkPoint, status.hintMs};
                     SetLastError(kOtherError);
                     return status.state != kUnreadable;
                  }};
};

class ServiceControl : public testing::Test {
protected:
   BOOL Start() const { return Inst_StartService(service.Name().c_str()); }
   BOOL Stop(BOOL dependents = FALSE) const
   {
      return Inst_StopService(service.Name().c_str(), dependents);
   }
   BOOL Uninstall() { return Inst_UninstallService(service.Name().c_str(), &reboot); }

   // The last lines since the log was last read.
   Lines Last(size_t count)
   {
      const Lines lines = log.Take();
      return {lines.end() - std::min(count, lines.size()), lines.end()};
   }

   SessionLog log;
   ServiceWatch watch;
   const ScratchService service;
   BOOL reboot = FALSE;
};

TEST_F(ServiceControl, StartsStopsAndRemovesARealProgramAndARealDriver)
{
   watch.SleepForReal();
   const ScratchService driver("QlTestDriver", ScratchService::kDriver);
   for (const ScratchService* real : {&service, &driver}) {
      const char* name = real->Name().c_str();
      SCOPED_TRACE(name);
      for (int twice = 0; twice < 2; twice++) {
         EXPECT_TRUE(Inst_StartService(name));
         EXPECT_EQ(real->State(), SERVICE_RUNNING);
      }
      for (int twice = 0; twice < 2; twice++) {
         EXPECT_TRUE(Inst_StopService(name, TRUE));
         EXPECT_EQ(real->State(), SERVICE_STOPPED);
      }
      EXPECT_TRUE(Inst_UninstallService(name, &reboot));
      EXPECT_FALSE(real->Exists());
      EXPECT_FALSE(reboot);
   }
}

TEST_F(ServiceControl, AStartOfARunningServiceReturnsAtOnce)
{
   service.Start();
   int queries = 0;
   // Were the status read, it would say that the service is still starting, and a wait would show.
   Replace query(__imp_QueryServiceStatus, [&](SC_HANDLE, SERVICE_STATUS* out) {
      queries++;
      *out = {};
      out->dwCurrentState = SERVICE_START_PENDING;
      return TRUE;
   });
   EXPECT_TRUE(Start());
   EXPECT_EQ(queries, 0);
   EXPECT_THAT(watch.TakePauses(), IsEmpty());
   EXPECT_THAT(log.Take(),
               ElementsAre("I1: Inst_StartService: Attempting to start service: QlTestService"));
}

TEST_F(ServiceControl, ANameOutsideAsciiNeverReachesTheServiceThatItBeginsWith)
{
   watch.SleepForReal();
   const ScratchService longer(service.Name() + "ж");
   service.Start();
   EXPECT_TRUE(Inst_StartService(longer.Name().c_str()));
   EXPECT_EQ(longer.State(), SERVICE_RUNNING);
   EXPECT_TRUE(Inst_UninstallService(longer.Name().c_str(), &reboot));
   EXPECT_FALSE(longer.Exists());

   const std::string malformed = service.Name() + "\xFF";
   EXPECT_FALSE(Inst_StartService(malformed.c_str()));
   EXPECT_FALSE(Inst_StopService(malformed.c_str(), TRUE));
   EXPECT_FALSE(Inst_UninstallService(malformed.c_str(), &reboot));
   EXPECT_EQ(service.State(), SERVICE_RUNNING);
}

TEST_F(ServiceControl, RefusesNullArguments)
{
   EXPECT_FALSE(Inst_StartService(nullptr));
   EXPECT_FALSE(Inst_StopService(nullptr, FALSE));
   EXPECT_FALSE(Inst_UninstallService(nullptr, &reboot));
   EXPECT_FALSE(Inst_UninstallService(service.Name().c_str(), nullptr));
   EXPECT_THAT(log.Take(),
               ElementsAre("E1: Inst_StartService: invalid parameter",
                           "E1: Inst_StopService: invalid parameter",
                           HasSubstr("Inst_UninstallService: invalid parameter: 0x00000000 0x"),
                           testing::EndsWith(" 0x00000000")));
}

TEST_F(ServiceControl, AMissingServiceCannotStartButCountsAsStoppedAndRemoved)
{
   const std::string missing = "Service could not be opened: ERROR_SERVICE_DOES_NOT_EXIST";
   EXPECT_FALSE(Inst_StartService("No%sSuch"));
   EXPECT_THAT(
      log.Take(),
      ElementsAre("I1: Inst_StartService: Attempting to start service: No%sSuch",
                  "E1: Inst_StartService: " + missing,
                  "I1: Inst_StartService: Attempting to open service using reduced permissions",
                  "E1: Inst_StartService: " + missing));

   EXPECT_TRUE(Inst_StopService("NoSuch", TRUE));
   EXPECT_TRUE(Inst_UninstallService("NoSuch", &reboot));
   EXPECT_FALSE(reboot);
   log.Take();

   reboot = TRUE;
   EXPECT_TRUE(Inst_UninstallService("NoSuch", &reboot));
   EXPECT_TRUE(reboot);
   EXPECT_THAT(
      log.Take(),
      ElementsAre(
         "I1: Inst_UninstallService: Attempting to uninstall service: NoSuch",
         "I1: Inst_UninstallService: Caller's parameter already indicates reboot required",
         "I1: Inst_UninstallService: Attempting to stop service to be uninstalled",
         "I1: Inst_StopService: Attempting to stop service: 'NoSuch' [stop dependents = 0]",
         "E2: Inst_StopService: " + missing, "E2: Inst_StopService: " + missing,
         "E2: Inst_UninstallService: " + missing));
}

TEST_F(ServiceControl, StartAndStopMakeDoWithLessAccess)
{
   std::vector<DWORD> asked;
   const auto refuseAllAccess = [&](auto real) {
      return [&asked, real](auto where, auto name, DWORD access) {
         asked.push_back(access);
         SetLastError(ERROR_ACCESS_DENIED);
         return access & WRITE_OWNER ? nullptr : real(where, name, access);
      };
   };
   Replace manager(__imp_OpenSCManagerA, refuseAllAccess(__imp_OpenSCManagerA));
   Replace open(__imp_OpenServiceW, refuseAllAccess(__imp_OpenServiceW));
   watch.SleepForReal();

   EXPECT_TRUE(Start());
   EXPECT_TRUE(Stop());
   EXPECT_THAT(asked,
               ElementsAre(0xF003F, 0x80000000, 0xF01FF, 0x14, 0xF003F, 0x80000000, 0xF01FF, 0x24));
   const std::vector<LineMatcher> expected = {
      "E1: Inst_StartService: service uninstall failed, attempting open with less access",
      "I1: Inst_StartService: Service Manager successfully opened with reduced access",
      "E1: Inst_StartService: Service could not be opened: ERROR_ACCESS_DENIED",
      "I1: Inst_StartService: Service successfully opened with reduced access",
      "I1: Inst_StopService: Service Manager successfully opened with reduced permissions",
      WithWinCode("E1: Inst_StopService: Service could not be opened", 5),
      "I1: Inst_StopService: Service successfully opened with reduced permissions"};
   EXPECT_THAT(log.Take(), IsSupersetOf(expected));
}

TEST_F(ServiceControl, NothingSucceedsWithoutTheManagerOrTheService)
{
   {
      Replace manager(__imp_OpenSCManagerA, FAIL_WITH(kOtherError));
      EXPECT_FALSE(Start());
      EXPECT_FALSE(Stop());
      EXPECT_FALSE(Uninstall());
      EXPECT_THAT(
         log.Take(),
         IsSupersetOf({"E1: Inst_StartService: service uninstall failed with reduced access",
                       "E1: Inst_StopService: service stop failed",
                       "E1: Inst_UninstallService: service uninstall failed"}));
   }
   Replace open(__imp_OpenServiceW, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_FALSE(Stop());
   EXPECT_FALSE(Uninstall());
   EXPECT_FALSE(reboot);
}

TEST_F(ServiceControl, EachFunctionSaysInItsOwnNameWhyItCannotOpen)
{
   const struct {
      std::string function;
      std::function<BOOL()> call;
      std::string missingLevel;
      bool namesAccessDenied;
   } functions[] = {
      {"Inst_StartService", [&] { return Start(); }, "E1", true},
      {"Inst_StopService", [&] { return Stop(); }, "E2", false},
      {"Inst_UninstallService", [&] { return Uninstall(); }, "E2", true},
   };
   for (const auto& [function, call, missingLevel, namesAccessDenied] : functions) {
      SCOPED_TRACE(function);
      const std::string manager = "E1: " + function + ": Service Manager open failed";
      const std::string corrupt = manager + ": system config appears to be corrupt";
      const std::pair<DWORD, std::vector<LineMatcher>> managerCases[] = {
         {5, {manager + ": ERROR_ACCESS_DENIED", manager + ": you must be an administrator"}},
         {87, {manager + ": ERROR_INVALID_PARAMETER", corrupt}},
         {1065, {manager + ": ERROR_DATABASE_DOES_NOT_EXIST", corrupt}},
         {kOtherError, {WithWinCode(manager, kOtherError)}},
      };
      for (const auto& [error, lines] : managerCases) {
         Replace open(__imp_OpenSCManagerA, FAIL_WITH(error));
         EXPECT_FALSE(call());
         EXPECT_THAT(log.Take(), IsSupersetOf(lines));
      }
      const std::string notOpened = ": " + function + ": Service could not be opened";
      const std::pair<DWORD, LineMatcher> serviceCases[] = {
         {5, namesAccessDenied ? LineMatcher("E1" + notOpened + ": ERROR_ACCESS_DENIED")
                               : WithWinCode("E1" + notOpened, 5)},
         {6, "E1" + notOpened + ": ERROR_INVALID_HANDLE"},
         {123, "E1" + notOpened + ": ERROR_INVALID_NAME"},
         {1060, missingLevel + notOpened + ": ERROR_SERVICE_DOES_NOT_EXIST"},
         {kOtherError, WithWinCode("E1" + notOpened, kOtherError)},
      };
      for (const auto& [error, line] : serviceCases) {
         Replace open(__imp_OpenServiceW, FAIL_WITH(error));
         call();
         EXPECT_THAT(log.Take(), Contains(line));
      }
   }
}

TEST_F(ServiceControl, AServiceThatAppearsBetweenTheTwoOpensMustReallyStop)
{
   Replace open(__imp_OpenServiceW,
                [real = __imp_OpenServiceW](SC_HANDLE manager, auto name, DWORD access) {
                   return real(manager, access == SERVICE_ALL_ACCESS ? L"NoSuch" : name, access);
                });
   const Scripted running(std::vector{Status{SERVICE_RUNNING}});
   EXPECT_FALSE(Stop());
}

TEST_F(ServiceControl, JudgesARefusedStart)
{
   const std::string failed = "E1: Inst_StartService: Service could not be started";
   const std::pair<DWORD, LineMatcher> cases[] = {
      {1075, failed + ": a required service is not present"},
      {1058, failed + " since it's disabled"},
      {577, WithWinCode(failed, 577)},
   };
   for (const auto& [error, line] : cases) {
      Replace start(__imp_StartServiceW, FAIL_WITH(error));
      EXPECT_FALSE(Start());
      EXPECT_THAT(Last(1), ElementsAre(line));
   }
}

TEST_F(ServiceControl, JudgesARefusedStop)
{
   const std::string stop = "E1: Inst_StopService: ";
   const std::tuple<DWORD, BOOL, LineMatcher> cases[] = {
      {1062, TRUE, stop + "Service is already stopped"},
      {109, TRUE, stop + "Broken pipe, service may already have stopped"},
      {1051, FALSE, stop + "Service could not be stopped: need to stop dependents"},
      {1052, FALSE, WithWinCode(stop + "Service could not be stopped", 1052)},
   };
   const Scripted running(std::vector{Status{SERVICE_RUNNING}});
   for (const auto& [error, result, line] : cases) {
      Replace control(__imp_ControlService, FAIL_WITH(error));
      EXPECT_EQ(Stop(), result);
      EXPECT_THAT(Last(2), ElementsAre("I2: Inst_StopService: Not told to stop dependents", line));
   }
}

TEST_F(ServiceControl, AStartWaitsThirtySecondsAtMost)
{
   const std::string start = ": Inst_StartService: ";
   const auto unreadable =
      WithWinCode("E1" + start + "Could not query service status", kOtherError);
   const std::string pending = "E1" + start + "Service is not running: SERVICE_START_PENDING";
   const struct {
      std::vector<Status> statuses;
      size_t polls;
      std::vector<LineMatcher> lastLines;
   } cases[] = {
      {{{SERVICE_START_PENDING}}, 60, {"I1" + start + "Slept for 30 seconds, giving up", pending}},
      {{{SERVICE_START_PENDING}, {SERVICE_STOPPED}},
       1,
       {"E1" + start + "Service is not running: SERVICE_STOPPED"}},
      {{{SERVICE_START_PENDING}, {kUnreadable}}, 1, {unreadable, pending}},
      {{{kUnreadable}}, 0, {unreadable}},
   };
   for (const auto& [statuses, polls, lastLines] : cases) {
      const Scripted scripted(statuses);
      EXPECT_FALSE(Start());
      EXPECT_EQ(watch.TakePauses(), Pauses(polls, 500));
      EXPECT_THAT(Last(lastLines.size()), testing::ElementsAreArray(lastLines));
   }
}

TEST_F(ServiceControl, AStopWaitsThirtySecondsAtMostBeforeAndAfterTheControl)
{
   const Status running = {SERVICE_RUNNING};
   const Status stopping = {SERVICE_STOP_PENDING};
   std::vector<Status> runsAtTheLastPoll(60, stopping);
   runsAtTheLastPoll.push_back(running);

   const std::string stop = "E1: Inst_StopService: ";
   const std::string givingUp = stop + "Slept for 30 seconds, giving up";
   const std::string unreadable = stop + "Could not query service status";
   const std::string notStopped = stop + "Service is not stopped: ";
   const struct {
      std::vector<Status> statuses;
      BOOL result;
      int controls;
      size_t polls;
      std::vector<LineMatcher> lastLines;
   } cases[] = {
      {{stopping}, TRUE, 0, 60, {givingUp}},
      {{stopping, {kUnreadable}},
       TRUE,
       0,
       1,
       {WithWinCode(unreadable + ", presume stopped", kOtherError)}},
      {{stopping, running, stopping, {SERVICE_STOPPED}}, TRUE, 1, 2, {}},
      {runsAtTheLastPoll, FALSE, 1, 60, {notStopped + "SERVICE_RUNNING"}},
      {{running, stopping}, FALSE, 1, 60, {givingUp, notStopped + "SERVICE_STOP_PENDING"}},
      {{running, stopping, {kUnreadable}},
       FALSE,
       1,
       1,
       {WithWinCode(unreadable, kOtherError), notStopped + "SERVICE_STOP_PENDING"}},
      {{running, {kUnreadable}}, FALSE, 1, 0, {WithWinCode(unreadable, kOtherError)}},
      {{{kUnreadable}}, FALSE, 0, 0, {WithWinCode(unreadable, kOtherError)}},
   };
   for (const auto& test : cases) {
      SCOPED_TRACE(&test - cases);
      const Scripted scripted(test.statuses);
      EXPECT_EQ(Stop(), test.result);
      EXPECT_EQ(scripted.stopControls, test.controls);
      EXPECT_EQ(watch.TakePauses(), Pauses(test.polls, 500));
      EXPECT_THAT(Last(test.lastLines.size()), testing::ElementsAreArray(test.lastLines));
   }
}

TEST_F(ServiceControl, CheckPointsAndHintsChooseTheLinesOfAWait)
{
   {
      const Scripted scripted({{SERVICE_START_PENDING, 1, 500},
                               {SERVICE_START_PENDING, 1, 0},
                               {SERVICE_START_PENDING, 0x80000000, 999},
                               {SERVICE_START_PENDING, 2, 0},
                               {SERVICE_RUNNING}});
      EXPECT_TRUE(Start());
      const std::string start = "I2: Inst_StartService: ";
      const std::string pending = start + "service status: SERVICE_START_PENDING cp=0x";
      EXPECT_THAT(Last(9),
                  ElementsAre(pending + "00000001", pending + "00000001", pending + "80000000",
                              start + "Updating sleep hint: 999", pending + "00000002",
                              start + "service status: SERVICE_RUNNING cp=0x00000000",
                              start + "Slept hint duration without any progress",
                              start + "Not giving up yet since haven't slept for 30 seconds: 2000",
                              start + "Service is running"));
   }
   const std::string stop = ": Inst_StopService: ";
   {
      const Scripted foundStopping({{SERVICE_STOP_PENDING, 7, 0}, {SERVICE_STOPPED, 7, 20}});
      EXPECT_TRUE(Stop());
      EXPECT_THAT(Last(2),
                  ElementsAre("I1" + stop + "service status: SERVICE_STOPPED cp=0x00000007",
                              "I2" + stop + "Updating sleep hint: 20"));
   }
   {
      // Only the wait after the stop control takes a STOPPED round for progress.
      const Scripted foundStopping({{SERVICE_STOP_PENDING, 0, 0}, {SERVICE_STOPPED, 0, 0}});
      EXPECT_TRUE(Stop());
      EXPECT_THAT(
         Last(3),
         ElementsAre("I1" + stop + "service status: SERVICE_STOPPED cp=0x00000000",
                     "I2" + stop + "Slept hint duration without any progress",
                     "I2" + stop + "Not giving up yet since haven't slept for 30 seconds: 500"));
   }
   const Scripted told({{SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 7, 0}, {SERVICE_STOPPED, 7, 20}});
   EXPECT_TRUE(Stop());
   EXPECT_THAT(Last(1), ElementsAre("I2" + stop + "service status: SERVICE_STOPPED cp=0x00000007"));
}

TEST_F(ServiceControl, StopsTheDependentsFirstWhateverBecomesOfThem)
{
   watch.SleepForReal();
   const ScratchService dependent("QlTestDependentж");
   service.Start();
   dependent.Start();

   std::wstring names[] = {L"bad\xD800", L"NoSuch", Wide(dependent.Name())};
   int enumerations = 0;
   Replace enumerate(__imp_EnumDependentServicesW,
                     [&](SC_HANDLE, DWORD states, ENUM_SERVICE_STATUSW* entries, DWORD size,
                         DWORD* needed, DWORD* count) {
                        enumerations++;
                        EXPECT_EQ(states, SERVICE_ACTIVE);
                        *needed = std::size(names) * sizeof *entries;
                        for (*count = 0; size >= *needed && *count < std::size(names); ++*count) {
                           entries[*count].lpServiceName = names[*count].data();
                        }
                        SetLastError(ERROR_MORE_DATA);
                        return size >= *needed;
                     });
   std::vector<DWORD> dependentAtEachControl;
   Replace control(__imp_ControlService, [&, real = __imp_ControlService](auto... args) {
      dependentAtEachControl.push_back(dependent.State());
      return real(args...);
   });

   EXPECT_TRUE(Stop(TRUE));
   EXPECT_EQ(service.State(), SERVICE_STOPPED);
   EXPECT_THAT(dependentAtEachControl, ElementsAre(SERVICE_RUNNING, SERVICE_STOPPED));
   EXPECT_EQ(enumerations, 2);
   EXPECT_THAT(log.Take(),
               IsSupersetOf({"I1: Inst_StopService: Stopping dependents, if any",
                             "I1: Inst_StopService: Dependents exist",
                             "I2: Inst_StopService: Attempting to stop # 1 'NoSuch'",
                             "I2: Inst_StopService: Done stopping # 2 'QlTestDependentж'"}));
}

TEST_F(ServiceControl, AFailedEnumerationShowsItsOwnCodeAndTheStopGoesOn)
{
   for (const bool secondCall : {false, true}) {
      const Scripted scripted({{SERVICE_RUNNING}, {SERVICE_STOPPED}});
      Replace enumerate(__imp_EnumDependentServicesW,
                        [&](SC_HANDLE, DWORD, auto*, DWORD size, DWORD* needed, DWORD* count) {
                           *needed = 1;
                           *count = 1;
                           SetLastError(secondCall && size == 0 ? ERROR_MORE_DATA : kOtherError);
                           return FALSE;
                        });
      EXPECT_TRUE(Stop(TRUE));
      EXPECT_THAT(log.Take(), Contains(WithWinCode(
                                 "E1: Inst_StopService: Enumeration failed for unexpected reason",
                                 kOtherError)));
   }
}

TEST_F(ServiceControl, AServiceThatSomebodyHoldsOpenNeedsAReboot)
{
   const std::string uninstall = "I1: Inst_UninstallService: ";
   const UniqueService held = service.Open();
   EXPECT_TRUE(Uninstall());
   EXPECT_TRUE(reboot);
   EXPECT_EQ(watch.TakePauses(), Pauses(41, 250));
   EXPECT_THAT(
      Last(3),
      ElementsAre("I2: Inst_UninstallService: Checking if reboot required for: " + service.Name(),
                  uninstall + "Service still present, might check again",
                  uninstall + "Service still present, presuming reboot required"));

   reboot = FALSE;
   EXPECT_TRUE(Uninstall());
   EXPECT_TRUE(reboot);
   EXPECT_THAT(watch.TakePauses(), IsEmpty());
   EXPECT_THAT(Last(1),
               ElementsAre(uninstall + "Service already deleted: ERROR_SERVICE_MARKED_FOR_DELETE"));
}

TEST_F(ServiceControl, ARefusedDeletionIsAFailure)
{
   const std::string failed = "E1: Inst_UninstallService: Service could not be deleted";
   const std::pair<DWORD, LineMatcher> cases[] = {
      {5, failed + ": ERROR_ACCESS_DENIED"},
      {6, failed + ": ERROR_INVALID_HANDLE"},
      {kOtherError, WithWinCode(failed, kOtherError)},
   };
   for (const auto& [error, line] : cases) {
      Replace remove(__imp_DeleteService, FAIL_WITH(error));
      EXPECT_FALSE(Uninstall());
      EXPECT_FALSE(reboot);
      EXPECT_THAT(Last(1), ElementsAre(line));
   }
}

TEST(ServiceControlLog, ShowsEveryStepOfAStartAndARemovalWhenProgressIsLogged)
{
   IN_FRESH_PROCESS({
      const LogLevelSetting level(0xFF);
      SessionLog log;
      const ScratchService service("Ql");
      const Scripted scripted({{SERVICE_RUNNING}, {SERVICE_RUNNING}, {SERVICE_STOPPED}});
      EXPECT_TRUE(Inst_StartService("Ql"));
      EXPECT_THAT(
         log.Take(),
         ElementsAre("I1: Inst_StartService: Attempting to start service: Ql",
                     "G2: Inst_StartService: Service Manager successfully opened",
                     "G2: Inst_StartService: Service successfully opened",
                     "G2: Inst_StartService: Service has been started",
                     "I2: Inst_StartService: service status: SERVICE_RUNNING cp=0x00000000",
                     "I2: Inst_StartService: Service is running"));

      BOOL reboot = FALSE;
      EXPECT_TRUE(Inst_UninstallService("Ql", &reboot));
      EXPECT_THAT(
         log.Take(),
         ElementsAre(
            "I1: Inst_UninstallService: Attempting to uninstall service: Ql",
            "I1: Inst_UninstallService: Attempting to stop service to be uninstalled",
            "I1: Inst_StopService: Attempting to stop service: 'Ql' [stop dependents = 0]",
            "G2: Inst_StopService: Service Manager successfully opened",
            "G2: Inst_StopService: Service successfully opened",
            "I2: Inst_StopService: service status: SERVICE_RUNNING cp=0x00000000",
            "I2: Inst_StopService: Not told to stop dependents",
            "G2: Inst_StopService: Successfully sent stop command",
            "I2: Inst_StopService: service status: SERVICE_STOPPED cp=0x00000000",
            "G2: Inst_StopService: Service is stopped",
            "G2: Inst_UninstallService: Service Manager successfully opened",
            "G2: Inst_UninstallService: Service successfully opened",
            "I1: Inst_UninstallService: Service was deleted: Ql",
            "I2: Inst_UninstallService: Checking if reboot required for: Ql",
            "I1: Inst_UninstallService: Service no longer present, presuming no need for reboot",
            "G2: Inst_UninstallService: returning"));
   });
}

} // namespace
