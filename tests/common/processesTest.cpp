#include "common/processes.h"

#include <tlhelp32.h>

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(OpenProcess);
DECLARE_IMPORT(TerminateProcess);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::StartsWith;
using testing::UnorderedElementsAre;

class Processes : public testing::Test {
protected:
   static std::list<DWORD> List(const char* name)
   {
      std::list<DWORD> ids;
      EXPECT_TRUE(Util_GetProcessIdList(name, &ids));
      return ids;
   }

   // The id of the process that is found, or 0.
   static DWORD Find(std::string name)
   {
      DWORD id = 1;
      const bool found = Util_IsInMemory(name, &id);
      EXPECT_EQ(found, id != 0);
      return id;
   }

   SessionLog log;
};

// Puts an entry in the place of the first process, which is one of Windows' own.
ReplaceLookup ListFirst(DWORD id, const wchar_t* exeFile)
{
   return {"Process32FirstW", As<decltype(Process32FirstW)>,
           [=](HANDLE snapshot, PROCESSENTRY32W* entry) {
              const BOOL result = Process32FirstW(snapshot, entry);
              entry->th32ProcessID = id;
              wcscpy(entry->szExeFile, exeFile);
              return result;
           }};
}

TEST_F(Processes, TheIdListGainsThoseWhoseNameBeginsWithTheText)
{
   const IdleProgram tool("qlé工具.exe");
   const IdleProgram toolbox("QLé工具BOX.EXE");
   const IdleProgram other("myqlé工具.exe");

   std::list<DWORD> ids = {7};
   EXPECT_TRUE(Util_GetProcessIdList("qlé工具", &ids));
   EXPECT_THAT(ids, UnorderedElementsAre(7, tool.Id(), toolbox.Id()));
   EXPECT_THAT(List("qlé工具.exe2"), IsEmpty());
   EXPECT_THAT(List(""), IsSupersetOf({tool.Id(), other.Id(), GetCurrentProcessId()}));
   EXPECT_FALSE(Util_GetProcessIdList("ql\xC3", &ids));
}

TEST_F(Processes, TheIdListGoesByTheFirstModuleWhereModulesCanBeListed)
{
   const IdleProgram tool("qltool.exe");
   {
      const ReplaceLookup noModule("Module32FirstW", As<decltype(Module32FirstW)>,
                                   FAIL_WITH(ERROR_NO_MORE_FILES));
      EXPECT_THAT(List("qltool"), IsEmpty());
   }
   const ReplaceLookup denied(
      "CreateToolhelp32Snapshot", As<decltype(CreateToolhelp32Snapshot)>, [](DWORD what, DWORD id) {
         return what == TH32CS_SNAPMODULE ? INVALID_HANDLE_VALUE
                                          : CreateToolhelp32Snapshot(what, id);
      });
   EXPECT_THAT(List("qltool"), ElementsAre(tool.Id()));
}

TEST_F(Processes, AnyPartOfItsNameFindsAProcess)
{
   const IdleProgram editor("MyQlEditör2.exe");
   std::string name = "QLEDIT";
   EXPECT_TRUE(Util_IsInMemory(name, nullptr));
   EXPECT_EQ(name, "QLEDIT");
   EXPECT_THAT(log.Take(),
               ElementsAre(StartsWith("I1: Util_LoadLibrary: Loaded library Kernel32.dll("),
                           "I1: Util_IsInMemory: Process found MyQlEditör2.exe with ID " +
                              std::to_string(editor.Id()),
                           StartsWith("I1: Util_FreeLibrary: Freeing library: ")));
   EXPECT_EQ(Find("tör2.EXE"), editor.Id());
   EXPECT_EQ(Find("MyQlEditör3"), 0);
}

TEST_F(Processes, FoldersAndMalformedNamesInTheListDoNotMatch)
{
   const IdleProgram tool("qltool.exe");
   for (const wchar_t* exeFile : {L"C:\\qltool\\other.exe", L"qltool\xD800.exe"}) {
      const auto first = ListFirst(1234567, exeFile);
      EXPECT_EQ(Find("qltool"), tool.Id());
   }
}

TEST_F(Processes, OnWindows2000TheModuleIsMatchedAndTheNameReplaced)
{
   const IdleProgram tool("QlLongerThanTheListHolds.exe");
   const PretendWindows windows2000({5, 0});
   const auto first = ListFirst(tool.Id(), L"QlLongerThanThe");
   std::string name = "thelistholds";
   DWORD id = 0;
   EXPECT_TRUE(Util_IsInMemory(name, &id));
   EXPECT_EQ(name, "QlLongerThanThe");
   EXPECT_EQ(id, tool.Id());
}

TEST_F(Processes, TheIdleProcessIsNeitherEndedNorTakenForTheCaller)
{
   const auto first = ListFirst(0, L"[System Process]");
   EXPECT_FALSE(Util_AppTerminate("system process"));
   EXPECT_THAT(log.Take(), Contains("E1: Util_AppTerminate: 0 is not a valid process ID."));
   EXPECT_THAT(List("commonTests"), testing::Not(Contains(0)));
}

TEST_F(Processes, AMissingFunctionIsNamed)
{
   const PretendWindows windows2000({5, 0});
   const std::pair<const char*, std::string> cases[] = {
      {"CreateToolhelp32Snapshot", "CreateToolhelp32Snapshot"},
      {"Process32FirstW", "Process32First"},
      {"Process32NextW", "Process32Next"},
      {"Module32FirstW", "Module32First"},
   };
   for (const auto& [function, logged] : cases) {
      const ReplaceLookup missing(function);
      std::list<DWORD> ids;
      EXPECT_FALSE(Util_GetProcessIdList("", &ids));
      EXPECT_EQ(Find(".exe"), 0);
      const std::string failed = ": GetProcAddresss for " + logged + " failed";
      EXPECT_THAT(
         log.Take(),
         ElementsAre(WithWinCode("E1: Util_GetProcessIdList" + failed, ERROR_PROC_NOT_FOUND),
                     HasSubstr("Loaded library"),
                     WithWinCode("E1: Util_IsInMemory" + failed, ERROR_PROC_NOT_FOUND),
                     HasSubstr("Freeing library")));
   }
}

TEST_F(Processes, AListThatCannotBeReadIsAFailure)
{
   const auto expectFailure = [&](const std::string& line) {
      std::list<DWORD> ids;
      EXPECT_FALSE(Util_GetProcessIdList("", &ids));
      EXPECT_EQ(Find(".exe"), 0);
      EXPECT_THAT(log.Take(), Contains("E1: Util_IsInMemory: " + line));
   };
   const ReplaceLookup empty("Process32FirstW", As<decltype(Process32FirstW)>,
                             FAIL_WITH(ERROR_NO_MORE_FILES));
   expectFailure("Process list unavailable - can't find first process");
   const ReplaceLookup denied("CreateToolhelp32Snapshot", As<decltype(CreateToolhelp32Snapshot)>,
                              [](auto...) { return INVALID_HANDLE_VALUE; });
   expectFailure("Process list unavailable");
}

TEST_F(Processes, OnlyTheFirstMatchIsEnded)
{
   const IdleProgram first("qlvictim.exe");
   const IdleProgram second("qlvictim2.exe");
   EXPECT_TRUE(Util_AppTerminate("QLVICTIM"));
   EXPECT_EQ(first.AwaitExitCode(), 0);
   EXPECT_EQ(second.ExitCode(), STILL_ACTIVE);
   EXPECT_THAT(log.Take(), IsSupersetOf(std::vector<std::string>{
                              "I1: Util_AppTerminate: QLVICTIM with pid " +
                                 std::to_string(first.Id()) + " found in memory!",
                              "I1: Util_AppTerminate: Process terminated: QLVICTIM"}));
}

TEST_F(Processes, AnEmptyOrMalformedNameEndsNothing)
{
   const IdleProgram bystander("qlé.exe");
   // Should this test fail, it must not take a process of Windows with it.
   const Replace terminate(__imp_TerminateProcess, [](auto...) { return TRUE; });
   for (const std::string name : {"", "\xA9", "ql\xC3", "qlabsent%s%n"}) {
      EXPECT_FALSE(Util_AppTerminate(name));
      EXPECT_THAT(log.Take(),
                  Contains("I1: Util_AppTerminate: " + name + " *NOT* found in memory."));
   }
}

TEST_F(Processes, AProcessThatCannotBeEndedIsAFailure)
{
   const IdleProgram victim("qlvictim.exe");
   {
      const Replace denied(__imp_OpenProcess, FAIL_WITH(ERROR_ACCESS_DENIED));
      EXPECT_FALSE(Util_AppTerminate("qlvictim"));
      EXPECT_THAT(log.Take().back(), HasSubstr("found in memory!"));
   }
   const Replace denied(__imp_TerminateProcess, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_FALSE(Util_AppTerminate("qlvictim"));
   EXPECT_THAT(log.Take().back(),
               WithWinCode("W1: Util_AppTerminate: Process *NOT* terminated: qlvictim",
                           ERROR_ACCESS_DENIED));
}

} // namespace
