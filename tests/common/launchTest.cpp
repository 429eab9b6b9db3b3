#include "common/launch.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"

DECLARE_IMPORT(CreateProcessW);
DECLARE_IMPORT(GetExitCodeProcess);
DECLARE_IMPORT(WaitForSingleObject);

namespace {

using testing::Contains;
using testing::ElementsAre;

constexpr DWORD kUntouched = 77;

class Launch : public testing::Test {
protected:
   const ScratchDir folder;
   const std::string program = CopyFixture("qlidle.exe", folder, "a 100%s 程序.exe");
   DWORD exitCode = kUntouched;
   SessionLog log;
};

TEST_F(Launch, ThePathStandsInOnePairOfQuotesAndTheExitCodeComesBack)
{
   const std::string quoted = '"' + program + '"';
   const std::pair<std::string, std::string> cases[] = {
      {program, "exit 5"},
      {quoted, "exit 5"},
      {'"' + quoted + '"', "exit 5"},
      {"", quoted + " exit 5"},
   };
   for (const auto& [path, arguments] : cases) {
      exitCode = kUntouched;
      EXPECT_TRUE(Util_Launch(path, arguments, TRUE, FALSE, &exitCode));
      EXPECT_EQ(exitCode, 5);
      std::vector<std::string> lines = log.Take();
      std::erase_if(lines, [](const std::string& line) { return line.starts_with("I2"); });
      EXPECT_THAT(lines,
                  ElementsAre("I1: Util_Launch: Attempting to launch \"" + quoted + " exit 5\"",
                              "I1: Util_Launch: Child exited with code 5",
                              "I1: Util_Launch: Process returned 5"));
   }
}

TEST_F(Launch, NothingIsStartedForAPathThatIsMissingOrBreaksOutOfItsQuotes)
{
   const std::string injected = program + "\" exit 1\\..\\a 100%s 程序.exe";
   ASSERT_TRUE(Exists(injected));
   for (const std::string& path : {folder.Path("absent.exe"), injected, folder.Path() + '\\',
                                   folder.Path(std::string(300, 'x'))}) {
      EXPECT_EQ(Util_LaunchEx(path, "exit 0", 0, FALSE, nullptr, nullptr), kLaunchFailed);
      EXPECT_EQ(log.Take().back(), "E1: Util_Launch: File \"" + path + "\" doesn't exist");
   }
   EXPECT_FALSE(Util_Launch("\"\"", "exit 0", TRUE, FALSE, &exitCode));
   EXPECT_EQ(exitCode, kUntouched);
}

TEST_F(Launch, AProgramThatOutlastsTheWaitIsHandedOver)
{
   PROCESS_INFORMATION started = {};
   EXPECT_EQ(Util_LaunchEx(program, "", 10, TRUE, &exitCode, &started), kLaunchTimedOut);
   const UniqueHandle process(started.hProcess);
   const UniqueHandle thread(started.hThread);
   EXPECT_EQ(GetProcessId(process.get()), started.dwProcessId);
   EXPECT_EQ(GetThreadId(thread.get()), started.dwThreadId);
   EXPECT_TRUE(TerminateProcess(process.get(), 0));
   WaitForSingleObject(process.get(), INFINITE);

   EXPECT_EQ(exitCode, kUntouched);
   EXPECT_EQ(log.Take().back(),
             "E1: Util_Launch: No exit code returned from async/timeout process");
}

TEST_F(Launch, StartingIsSuccessWhateverBecomesOfTheWait)
{
   // Lets the program end in any case, so that none is left behind.
   DWORD outcome = WAIT_TIMEOUT;
   std::vector<DWORD> timeouts;
   const Replace wait(__imp_WaitForSingleObject,
                      [&, real = __imp_WaitForSingleObject](HANDLE process, DWORD timeout) {
                         real(process, INFINITE);
                         timeouts.push_back(timeout);
                         SetLastError(ERROR_INVALID_HANDLE);
                         return outcome;
                      });
   EXPECT_TRUE(Util_Launch(program, "exit 5", FALSE, FALSE, &exitCode));
   EXPECT_EQ(exitCode, kUntouched);

   outcome = WAIT_FAILED;
   EXPECT_TRUE(Util_Launch(program, "exit 5", TRUE, FALSE, &exitCode));
   EXPECT_EQ(exitCode, 5);
   EXPECT_THAT(log.Take(),
               Contains(WithWinCode("E1: Util_Launch: Wait failed", ERROR_INVALID_HANDLE)));

   const Replace unreadable(__imp_GetExitCodeProcess, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_TRUE(Util_Launch(program, "exit 5", TRUE, FALSE, &exitCode));
   EXPECT_EQ(exitCode, 0);
   EXPECT_THAT(timeouts, ElementsAre(0, INFINITE, INFINITE));
}

TEST_F(Launch, AHiddenProgramGetsNoWindowAndNoProgramInheritsHandles)
{
   std::vector<std::tuple<BOOL, DWORD, DWORD, WORD>> starts;
   const Replace create(__imp_CreateProcessW, [&](auto, auto, auto, auto, BOOL inherit, DWORD flags,
                                                  auto, auto, STARTUPINFOW* startup, auto) {
      starts.emplace_back(inherit, flags & ~CREATE_UNICODE_ENVIRONMENT, startup->dwFlags,
                          startup->wShowWindow);
      SetLastError(ERROR_BAD_EXE_FORMAT);
      return FALSE;
   });
   EXPECT_FALSE(Util_Launch(program, "", TRUE, TRUE, nullptr));
   EXPECT_FALSE(Util_Launch(program, "", TRUE, FALSE, nullptr));
   EXPECT_THAT(starts, ElementsAre(std::tuple(FALSE, 0x8000010, STARTF_USESHOWWINDOW, SW_HIDE),
                                   std::tuple(FALSE, 0x8, 0, 0)));
   EXPECT_THAT(log.Take().back(),
               WithWinCode("E1: Util_Launch: Create Process failed", ERROR_BAD_EXE_FORMAT));
}

} // namespace
