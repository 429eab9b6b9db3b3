/*
 * Checks that a numeric service state turns into its name, and that a failed attempt to open the
 * service manager or a service is put in the caller's own words. Each failing open is forced
 * through a replaced import, so no rights or broken setup are needed. The lines are then taken
 * from the session log and compared, so each case starts with an empty log.
 */
#include "common/serviceManager.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/scratchService.h"

DECLARE_IMPORT(OpenSCManagerA);
DECLARE_IMPORT(OpenServiceW);

namespace {

using testing::ElementsAre;

constexpr NamedFailure kNamed[] = {
   {ERROR_ACCESS_DENIED, "Caller: denied", "Caller: be an administrator"},
   {ERROR_SERVICE_DOES_NOT_EXIST, "Caller: no such service", nullptr, kLogMinorError},
};
constexpr FailureWords kWords = {"Caller: failed", kNamed};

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

   // The valid states run from 1 to 7, so 0 and 8 are the nearest values outside them.
   for (const DWORD unknown : {0u, 8u, ~0u}) {
      EXPECT_STREQ(ServiceStateName(unknown), "INVALID");
   }
}

TEST(ServiceManager, SaysWhyTheManagerOrAServiceDoesNotOpenAndKeepsTheError)
{
   SessionLog log;
   // Code 5 has text and a hint, giving two lines. 1060 has no hint and is logged at the minor
   // level, hence E2. 1722 is not in the table, so the general words appear with the Windows code.
   const std::pair<DWORD, std::vector<testing::Matcher<const std::string&>>> cases[] = {
      {5, {"E1: Caller: denied", "E1: Caller: be an administrator"}},
      {1060, {"E2: Caller: no such service"}},
      {1722, {WithWinCode("E1: Caller: failed", 1722)}},
   };
   for (const auto& [error, lines] : cases) {
      {
         Replace open(__imp_OpenSCManagerA, FAIL_WITH(error));
         EXPECT_FALSE(OpenManagerOrDiagnose(kWords, GENERIC_READ));
         EXPECT_THAT(log.Take(), testing::ElementsAreArray(lines));
      }
      Replace open(__imp_OpenServiceW, FAIL_WITH(error));
      EXPECT_FALSE(OpenServiceOrDiagnose(kWords, nullptr, "any", DELETE));
      EXPECT_EQ(GetLastError(), error);
      EXPECT_THAT(log.Take(), testing::ElementsAreArray(lines));
   }
}

} // namespace
