#include "tests/support/runningProgram.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ready.h"

namespace {

constexpr DWORD kPatienceMs = 60'000;

} // namespace

std::string CopyFixture(const std::string& fixture, const ScratchDir& folder,
                        const std::string& name)
{
   return folder.AddFile(name, ReadBytes(FixturePath(fixture)));
}

RunningProgram::RunningProgram(const std::string& path, const std::string& arguments,
                               const std::string& folder)
   : RunningProgram(path, Wide(arguments), folder)
{
}

RunningProgram::RunningProgram(const std::string& path, const std::wstring& arguments,
                               const std::string& folder)
   : job_(CreateJobObjectW(nullptr, nullptr))
{
   JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
   limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
   SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

   std::wstring commandLine = Wide('"' + path + "\" ") + arguments;
   STARTUPINFOW startup = {};
   startup.cb = sizeof startup;
   PROCESS_INFORMATION started = {};
   if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                       nullptr, folder.empty() ? nullptr : Wide(folder).c_str(), &startup,
                       &started)) {
      ADD_FAILURE() << "cannot start " << path << ": " << GetLastError();
      return;
   }
   CloseHandle(started.hThread);
   process_.reset(started.hProcess);
   EXPECT_TRUE(AssignProcessToJobObject(job_.get(), Handle()));
   const UniqueHandle ready(OpenReadyEvent(Id()));
   EXPECT_EQ(WaitForSingleObject(ready.get(), kPatienceMs), WAIT_OBJECT_0) << path;
}

RunningProgram::~RunningProgram()
{
   TerminateJobObject(job_.get(), 1);
   AwaitExitCode();
}

DWORD RunningProgram::ExitCode() const
{
   DWORD code = STILL_ACTIVE;
   GetExitCodeProcess(Handle(), &code);
   return code;
}

DWORD RunningProgram::AwaitExitCode() const
{
   WaitForSingleObject(Handle(), kPatienceMs);
   return ExitCode();
}
