#include <windows.h>

#include <restartmanager.h>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"
#include "tests/support/scratchService.h"
#include "tests/support/serviceWatch.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(ChangeServiceConfig2W);
DECLARE_IMPORT(MsiGetPropertyW);
DECLARE_IMPORT(OpenSCManagerW);

namespace {

using testing::ElementsAre;

constexpr UINT kSuccess = ERROR_SUCCESS;
constexpr UINT kFailure = ERROR_INSTALL_FAILURE;

// "reset 60, 1 after 5, command <...>", with only the texts that the record has.
std::string Describe(const SERVICE_FAILURE_ACTIONSW& record)
{
   std::string text = "reset " + std::to_string(record.dwResetPeriod);
   for (DWORD i = 0; i < record.cActions; i++) {
      const auto [type, delay] = record.lpsaActions[i];
      text += ", " + std::to_string(type) + " after " + std::to_string(delay);
   }
   if (record.lpCommand) {
      text += ", command <" + Narrow(record.lpCommand) + ">";
   }
   if (record.lpRebootMsg) {
      text += ", message <" + Narrow(record.lpRebootMsg) + ">";
   }
   return text;
}

class ServiceFailureConfig : public ActionTest {
protected:
   static constexpr char kBegin[] = "--- QLServiceFailureConfig()";

   ServiceWatch watch;
   const ScratchService service{"Qlж"};
   std::string stored;
   const Replace change{
      __imp_ChangeServiceConfig2W,
      [this, real = __imp_ChangeServiceConfig2W](SC_HANDLE handle, DWORD level, void* record) {
         EXPECT_EQ(level, 2u);
         stored = Describe(*static_cast<SERVICE_FAILURE_ACTIONSW*>(record));
         return real(handle, level, record);
      }};
};

TEST_F(ServiceFailureConfig, TurnsTheFieldsIntoWindowsRecord)
{
   const std::pair<std::string, std::string> cases[] = {
      {"restart;runCommand;reboot;fix ж;Down!;2;3",
       "reset 172800, 1 after 3000, 3 after 3000, 2 after 3000, command <fix ж>, message <Down!>"},
      {"restart;none;;unused;unused;0; +1s", "reset 0, 1 after 1000, 0 after 1000"},
      {"reboot;;nonsense", "reset 0, 2 after 0, message <>"},
      {"runCommand;;;;unused;-1", "reset 4294967295, 3 after 0, command <>"},
      {"none;;;;;49710;4294967", "reset 4294944000, 0 after 4294967000"},
      {"none;;;;;49711;4294968", "reset 4294967295, 0 after 4294967295"},
      {"none;;;;;4294967297;4294967297", "reset 4294967295, 0 after 4294967295"},
   };
   for (const auto& [fields, record] : cases) {
      EXPECT_EQ(Run(QLServiceFailureConfig, "Qlж;" + fields), kSuccess) << fields;
      EXPECT_EQ(stored, record);
   }
   EXPECT_THAT(
      TakeOwnLines(),
      testing::Contains("INFO: ResetPeriodInDays was less than 0 - setting to INFINITE").Times(1));
}

TEST_F(ServiceFailureConfig, BadDataFailsAndChangesNothing)
{
   const std::pair<std::string, std::string> cases[] = {
      {";restart", "ERROR: Service name not specified"},
      {"Qlж;nonsense;;;;;1;-1", "ERROR: RestartServiceDelayInSeconds is less than 0"},
      {"Qlж;Restart", "ERROR: Unknown failure method: Restart"},
      {"Qlж;restart;none;restart%s", "ERROR: Unknown failure method: restart%s"},
      {"Qlж;;restart;restart", "ERROR: No failure actions specified"},
   };
   for (const auto& [data, line] : cases) {
      EXPECT_EQ(Run(QLServiceFailureConfig, data), kFailure) << data;
      EXPECT_THAT(TakeOwnLines(), ElementsAre(kBegin, line));
   }
   EXPECT_EQ(stored, "");
}

TEST_F(ServiceFailureConfig, FailsWithWindowsReason)
{
   const auto expectFailure = [&](const std::string& name, const std::string& what, DWORD error) {
      EXPECT_EQ(Run(QLServiceFailureConfig, name + ";restart"), kFailure);
      EXPECT_THAT(TakeOwnLines(),
                  ElementsAre(kBegin, "ERROR: Failed to " + what + " [" +
                                         Narrow(Inst_GetErrorMessage(error)) + "]"));
   };
   expectFailure("NoSuch", "open service: 'NoSuch'", ERROR_SERVICE_DOES_NOT_EXIST);
   Replace refused(__imp_ChangeServiceConfig2W, FAIL_WITH(ERROR_INVALID_PARAMETER));
   expectFailure("Qlж", "config service: 'Qlж'", ERROR_INVALID_PARAMETER);
   Replace closed(__imp_OpenSCManagerW, FAIL_WITH(ERROR_ACCESS_DENIED));
   expectFailure("Qlж", "open SCM", ERROR_ACCESS_DENIED);
}

class StopRunningServices : public ActionTest {
protected:
   // The names that reach the Restart Manager.
   std::vector<std::string> Stop(const std::string& list, WindowsVersion version = {6, 0})
   {
      std::vector<std::string> handedOn;
      const PretendWindows windows(version);
      const ReplaceLookup add("RmRegisterResources", As<decltype(RmRegisterResources)>,
                              [&](DWORD, UINT, auto*, UINT, auto*, UINT count, auto* names) {
                                 std::transform(names, names + count, back_inserter(handedOn),
                                                Narrow);
                                 return ERROR_SUCCESS;
                              });
      install.Set("StopRunningServices", list);
      EXPECT_EQ(Run(QLStopRunningServices), kSuccess);
      return handedOn;
   }
};

TEST_F(StopRunningServices, HandsOnNoMoreNamesThanAreCountedOrPresent)
{
   const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"2;a;ж;c", {"a", "ж"}}, {"3;a;", {"a"}},        {"3;a;;b", {"a", "", "b"}},
      {"3;a;;", {"a", ""}},    {"-1;a;b", {"a", "b"}}, {"1;", {}},
   };
   for (const auto& [list, names] : cases) {
      EXPECT_EQ(Stop(list), names) << list;
   }
}

TEST_F(StopRunningServices, SaysWhyItStopsNothing)
{
   const std::pair<std::string, std::string> cases[] = {
      {"", "Number of services not provided"},
      {"1", "Number of services not provided"},
      {"0;a", "Number of services is zero"},
      {"%s;1", "Number of services is zero"},
   };
   for (const auto& [list, line] : cases) {
      EXPECT_THAT(Stop(list), testing::IsEmpty());
      EXPECT_THAT(TakeOwnLines(),
                  ElementsAre("Stopping services.", "StopRunningService property " + list, line));
   }
   for (const UINT result : {ERROR_INVALID_HANDLE, ERROR_MORE_DATA}) {
      Replace read(__imp_MsiGetPropertyW, [=](auto...) { return result; });
      EXPECT_THAT(Stop("1;a"), testing::IsEmpty());
      EXPECT_THAT(TakeOwnLines(), ElementsAre("Stopping services.", "Failed to get property"));
   }
}

TEST_F(StopRunningServices, ActsOnOneFamilyOfWindowsOnly)
{
   for (const WindowsVersion other : {WindowsVersion{5, 2}, {6, 1}, {10, 0}}) {
      EXPECT_THAT(Stop("1;a", other), testing::IsEmpty());
      EXPECT_THAT(TakeOwnLines(), ElementsAre("Stopping services."));
   }
   EXPECT_THAT(Stop("1;a", {6, 1, VER_NT_SERVER}), ElementsAre("a"));
}

} // namespace
