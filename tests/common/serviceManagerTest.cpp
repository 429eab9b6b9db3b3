#include "common/serviceManager.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/scratchService.h"

DECLARE_IMPORT(OpenSCManagerA);
DECLARE_IMPORT(OpenServiceW);

namespace {

using testing::ElementsAre;

constexpr OpenDiagnosis kDiagnosis = {"Caller", kLogMinorError, true};

TEST(ServiceManager, NamesTheStatesOfRealServices)
{
   const ScratchService program;
   EXPECT_STREQ(ServiceStateName(program.State()), "SERVICE_STOPPED");
   program.Start();
   program.Pause();
   EXPECT_STREQ(ServiceStateName(program.State()), "SERVICE_PAUSED");

   const ScratchService driver("QlTestDriver", ScratchService::kDriver);
   driver.Start();
   EXPECT_STREQ(ServiceStateName(driver.State()), "SERVICE_RUNNING");

   for (const DWORD unknown : {0u, 8u, ~0u}) {
      EXPECT_STREQ(ServiceStateName(unknown), "INVALID");
   }
}

TEST(ServiceManager, SaysWhyTheManagerDoesNotOpen)
{
   SessionLog log;
   const auto diagnose = [&](DWORD error) {
      Replace open(__imp_OpenSCManagerA, FAIL_WITH(error));
      EXPECT_FALSE(OpenManagerOrDiagnose("Caller", GENERIC_READ));
      return log.Take();
   };
   const std::string failed = "E1: Caller: Service Manager open failed";
   const std::string corrupt = failed + ": system config appears to be corrupt";
   EXPECT_THAT(diagnose(5), ElementsAre(failed + ": ERROR_ACCESS_DENIED",
                                        failed + ": you must be an administrator"));
   EXPECT_THAT(diagnose(87), ElementsAre(failed + ": ERROR_INVALID_PARAMETER", corrupt));
   EXPECT_THAT(diagnose(1065), ElementsAre(failed + ": ERROR_DATABASE_DOES_NOT_EXIST", corrupt));
   EXPECT_THAT(diagnose(1722), ElementsAre(WithWinCode(failed, 1722)));
}

TEST(ServiceManager, SaysWhyAServiceDoesNotOpenAndKeepsTheError)
{
   SessionLog log;
   const auto diagnose = [&](DWORD error, const OpenDiagnosis& diagnosis = kDiagnosis) {
      Replace open(__imp_OpenServiceW, FAIL_WITH(error));
      EXPECT_FALSE(OpenServiceOrDiagnose(diagnosis, nullptr, "any", DELETE));
      EXPECT_EQ(GetLastError(), error);
      return log.Take();
   };
   const std::string failed = ": Caller: Service could not be opened";
   EXPECT_THAT(diagnose(5), ElementsAre("E1" + failed + ": ERROR_ACCESS_DENIED"));
   EXPECT_THAT(diagnose(5, {"Caller", kLogError, false}),
               ElementsAre(WithWinCode("E1" + failed, 5)));
   EXPECT_THAT(diagnose(6), ElementsAre("E1" + failed + ": ERROR_INVALID_HANDLE"));
   EXPECT_THAT(diagnose(123), ElementsAre("E1" + failed + ": ERROR_INVALID_NAME"));
   EXPECT_THAT(diagnose(1060), ElementsAre("E2" + failed + ": ERROR_SERVICE_DOES_NOT_EXIST"));
   EXPECT_THAT(diagnose(1722), ElementsAre(WithWinCode("E1" + failed, 1722)));
}

} // namespace
