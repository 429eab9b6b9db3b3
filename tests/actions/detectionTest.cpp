#include <windows.h>

#include <winternl.h>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"
#include "tests/support/scratchService.h"

DECLARE_IMPORT(OpenProcess);
DECLARE_IMPORT(OpenSCManagerW);
DECLARE_IMPORT(QueryServiceStatus);
DECLARE_IMPORT(ReadProcessMemory);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;

enum Attribute {
   kProcess = 1,
   kInstalled,
   kState,
};

constexpr char kUntouched[] = "as the package set it";

class AppSearch : public ActionTest {
protected:
   AppSearch() { install.AddTable("QLAppSearch"); }

   // Rows are fetched in the order in which the database first saw their properties.
   void AddRow(const std::string& property, Field name, Field attribute)
   {
      install.AddRow("QLAppSearch", {property, name, attribute});
      properties.push_back(property);
   }

   // Runs the action, keeps what it logged between its first and last line, and clears the table.
   void RunRows()
   {
      EXPECT_EQ(Run(QLAppSearch), ERROR_SUCCESS);
      lines = TakeOwnLines();
      ASSERT_GE(lines.size(), 2);
      EXPECT_EQ(lines.front(), "QLAppSearch running");
      EXPECT_EQ(lines.back(), "QLAppSearch ended");
      lines = {lines.begin() + 1, lines.end() - 1};
      for (const std::string& property : std::exchange(properties, {})) {
         install.Sql("DELETE FROM `QLAppSearch` WHERE `Property` = ?", {property});
      }
   }

   // What one row makes of its property.
   std::string Search(const std::string& name, int attribute)
   {
      install.Set("FOUND", kUntouched);
      AddRow("FOUND", name, attribute);
      RunRows();
      return install.Get("FOUND");
   }

   std::vector<std::string> properties;
   std::vector<std::string> lines;
};

TEST_F(AppSearch, ARunningProcessSetsThePropertyToTheNameSoughtFor)
{
   const IdleProgram editor("myql%s編集.exe");
   EXPECT_EQ(Search("QL%s編集", kProcess), "QL%s編集");
   EXPECT_THAT(lines, ElementsAre("QL%s編集 found in memory and FOUND set"));
   EXPECT_EQ(Search("qlabsent", kProcess), kUntouched);
}

TEST_F(AppSearch, AnInstalledServiceGivesItsPathOrElseItsName)
{
   const ScratchService service("QlDienst服务");
   const auto searchWithPath = [&](const std::string& path) {
      EXPECT_TRUE(ChangeServiceConfigW(service.Open().get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                       SERVICE_NO_CHANGE, Wide(path).c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr));
      return Search(service.Name(), kInstalled);
   };
   EXPECT_EQ(searchWithPath("C:\\%s é.exe -x"), "C:\\%s é.exe -x");
   EXPECT_THAT(lines, ElementsAre("Service QlDienst服务 was found by name.",
                                  "Service QlDienst服务 found with exe path \"C:\\%s é.exe -x\".",
                                  "C:\\%s é.exe -x service exists and FOUND set"));

   EXPECT_EQ(searchWithPath(std::string(259, 'x')), std::string(259, 'x'));
   EXPECT_EQ(searchWithPath(std::string(260, 'x')), service.Name());
   EXPECT_EQ(searchWithPath(std::string(3000, 'x')), service.Name());
}

TEST_F(AppSearch, AServiceGivesItsStateOnceItIsStarted)
{
   const ScratchService service("QlDienst服务");
   EXPECT_EQ(Search(service.Name(), kState), kUntouched);
   EXPECT_THAT(lines, Contains("Service QlDienst服务 is stopped."));

   service.Start();
   EXPECT_EQ(Search(service.Name(), kState), "SERVICE_RUNNING");
   EXPECT_THAT(lines,
               ElementsAre("Service QlDienst服务 was found.", "Service QlDienst服务 is running.",
                           "SERVICE_RUNNING service is running and FOUND set"));

   service.Pause();
   EXPECT_EQ(Search(service.Name(), kState), "SERVICE_PAUSED");
   EXPECT_THAT(lines, Contains("Service QlDienst服务 is paused. (assume running)"));
}

TEST_F(AppSearch, APassingStateCountsAsRunningUnlessItLeadsToAStop)
{
   const ScratchService service;
   const std::tuple<DWORD, const char*, std::string> cases[] = {
      {2, "SERVICE_START_PENDING", "pending start. (assume running)"},
      {3, kUntouched, "pending stopped."},
      {5, "SERVICE_CONTINUE_PENDING", "pending continue. (assume running)"},
      {6, "SERVICE_PAUSE_PENDING", "pending pause. (assume running)"},
      {0, "SERVICE_UNKNOWN_STATE", "in unknown state. (assume running)"},
      {8, "SERVICE_UNKNOWN_STATE", "in unknown state. (assume running)"},
   };
   for (const auto& [state, value, description] : cases) {
      const Replace query(__imp_QueryServiceStatus, [&](SC_HANDLE, SERVICE_STATUS* status) {
         status->dwCurrentState = state;
         return TRUE;
      });
      EXPECT_EQ(Search(service.Name(), kState), value);
      EXPECT_THAT(lines, Contains("Service QlTestService is " + description));
   }
   const Replace unreadable(__imp_QueryServiceStatus, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_EQ(Search(service.Name(), kState), kUntouched);
   EXPECT_THAT(lines, ElementsAre("Service QlTestService was found."));
}

TEST_F(AppSearch, AServiceOutOfReachLeavesThePropertyAlone)
{
   for (const int attribute : {kInstalled, kState}) {
      EXPECT_EQ(Search("QlAbsent", attribute), kUntouched);
      EXPECT_THAT(lines, ElementsAre("Service QlAbsent could not be opened."));

      const Replace denied(__imp_OpenSCManagerW, FAIL_WITH(ERROR_ACCESS_DENIED));
      EXPECT_EQ(Search("QlAbsent", attribute), kUntouched);
      EXPECT_THAT(lines, ElementsAre("Opening Service Manager failed: "));
   }
}

TEST_F(AppSearch, WhatCannotBeLookedForClearsTheProperty)
{
   EXPECT_EQ(Search("actionTests", 9), "");
   EXPECT_THAT(lines, ElementsAre("Unrecognized attribute: 9"));

   install.Set("Version9X", "1");
   for (const int attribute : {kInstalled, kState}) {
      EXPECT_EQ(Search("actionTests", attribute), "");
      EXPECT_THAT(lines, ElementsAre("Services not available on 9X"));
   }
   EXPECT_EQ(Search("actionTests", kProcess), "actionTests");
}

TEST_F(AppSearch, ARowThatCannotBeReadEndsTheSearch)
{
   const std::tuple<std::string, Field, Field, const char*> cases[] = {
      {std::string(128, 'P'), "x", 1, "property string: 234"},
      {"LONG", std::string(260, 'x'), 1, "filename string: 234"},
      {"MALFORMED", std::wstring(L"\xD800"), 1, "filename string: 1113"},
      {std::string(127, 'P'), std::string(259, 'x'), nullptr, "attributes"},
   };
   for (const auto& [property, name, attribute, what] : cases) {
      AddRow("BEFORE", "actionTests", kProcess);
      AddRow(property, name, attribute);
      AddRow("AFTER" + property, "actionTests", kProcess);
      RunRows();
      EXPECT_THAT(lines, ElementsAre("actionTests found in memory and BEFORE set",
                                     std::string("Failed to retrieve ") + what));
   }
}

class Detection : public ActionTest {
protected:
   std::string Detect(const std::string& machine)
   {
      install.Set("QLX", machine);
      install.Set("QL_RUNNING", kUntouched);
      log.Take();
      EXPECT_EQ(Run(QLDetectRunningVM), ERROR_SUCCESS);
      return install.Get("QL_RUNNING");
   }

   void ExpectFailure(const testing::Matcher<const std::string&>& line)
   {
      EXPECT_EQ(Detect("guest.qlx"), "");
      EXPECT_THAT(TakeOwnLines(), ElementsAre("Detect Running VM", line));
   }
};

TEST_F(Detection, APackageWithoutTheTableSearchesNothing)
{
   EXPECT_EQ(Run(QLAppSearch), ERROR_SUCCESS);
   EXPECT_THAT(TakeOwnLines(), Contains("Failed to open database view: 1615"));
}

TEST_F(Detection, AMachineRunsWhenAHypervisorsCommandLineNamesIt)
{
   const IdleProgram other("not-qelvar-qlx.exe", "C:\\other.qlx");
   EXPECT_EQ(Detect("other.qlx"), "");

   const IdleProgram first("qelvar-qlx.exe", "C:\\VMs\\First.qlx");
   const IdleProgram second("Qelvar-QLX-debug.exe", std::string(5000, '-') + " C:\\仮想 é\\B.qlx");
   const std::pair<const char*, const char*> cases[] = {
      {"c:\\vms\\FIRST.QLX", "1"}, {"C:\\仮想 é\\b.qlx", "1"}, {"C:\\?? é\\b.qlx", ""},
      {"First.qlx2", ""},          {"other.qlx", ""},          {"", ""},
   };
   for (const auto& [machine, running] : cases) {
      EXPECT_EQ(Detect(machine), running) << machine;
   }
   EXPECT_THAT(TakeOwnLines(), ElementsAre("Detect Running VM", "QLX property did not exist"));
}

TEST_F(Detection, ACommandLineThatIsNotValidTextIsComparedAsFarAsItIs)
{
   const IdleProgram hypervisor("qelvar-qlx.exe", std::wstring(L"-name \xD800 C:\\VMs\\Guest.qlx"));
   EXPECT_EQ(Detect("c:\\vms\\guest.qlx"), "1");
   EXPECT_EQ(Detect("other.qlx"), "");
}

TEST_F(Detection, AHypervisorThatCannotBeReadIsPassedOver)
{
   const IdleProgram closed("qelvar-qlx.exe", "closed.qlx");
   const IdleProgram open("qelvar-qlx.exe", "open.qlx");
   const Replace denied(__imp_OpenProcess,
                        [&, real = __imp_OpenProcess](DWORD access, BOOL inherit, DWORD id) {
                           SetLastError(ERROR_ACCESS_DENIED);
                           return id == closed.Id() ? nullptr : real(access, inherit, id);
                        });
   EXPECT_EQ(Detect("open.qlx"), "1");
   EXPECT_EQ(Detect("closed.qlx"), "");
   EXPECT_THAT(TakeOwnLines(), Contains("OpenProcess of procId failed with error 0x5"));
}

TEST_F(Detection, EveryFailureOnTheWayMeansNotRunning)
{
   const IdleProgram hypervisor("qelvar-qlx.exe", "guest.qlx");
   for (const int failingRead : {1, 2, 3}) {
      const Replace read(__imp_ReadProcessMemory,
                         [&, reads = 0, real = __imp_ReadProcessMemory](auto... args) mutable {
                            SetLastError(ERROR_PARTIAL_COPY);
                            return ++reads != failingRead && real(args...);
                         });
      ExpectFailure("ReadProcessMemory failed with error 0x12b");
   }
   const ReplaceLookup failing("NtQueryInformationProcess", As<decltype(NtQueryInformationProcess)>,
                               [](auto...) { return STATUS_INVALID_HANDLE; });
   ExpectFailure(StartsWith("ReadProcessMemory failed with error 0x"));
   const ReplaceLookup missing("NtQueryInformationProcess");
   ExpectFailure("GetProcAddress of NtQueryInformationProcess failed");
   const ReplaceLookup noList("CreateToolhelp32Snapshot");
   ExpectFailure("Could not retrieve the ProcessIds");
}

} // namespace
