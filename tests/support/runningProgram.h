// A fixture program that runs for one scope. It ends with the test's process too, should that
// crash. All text is UTF-8.

#pragma once

#include <string>

#include "lib/misc/handles.h"
#include "tests/support/scratch.h"

// Copies a fixture into the folder under another name, and returns the copy's path.
std::string CopyFixture(const std::string& fixture, const ScratchDir& folder,
                        const std::string& name);

class RunningProgram {
public:
   // Returns once the program has signalled that it is ready. It works in `folder`, which it then
   // holds as every program holds its current folder, or else in the test's own.
   explicit RunningProgram(const std::string& path, const std::string& arguments = {},
                           const std::string& folder = {});
   // For a command line that UTF-8 cannot carry.
   RunningProgram(const std::string& path, const std::wstring& arguments,
                  const std::string& folder = {});
   ~RunningProgram();

   DWORD Id() const { return GetProcessId(process_.get()); }
   HANDLE Handle() const { return process_.get(); }

   // STILL_ACTIVE while it runs.
   DWORD ExitCode() const;
   DWORD AwaitExitCode() const;

private:
   UniqueHandle job_;
   UniqueHandle process_;
};

// The idle program, running under a name of the test's choice.
class IdleProgram : ScratchDir, public RunningProgram {
public:
   template <typename Arguments = std::string>
   explicit IdleProgram(const std::string& name, const Arguments& arguments = {},
                        const std::string& folder = {})
      : RunningProgram(CopyFixture("qlidle.exe", *this, name), arguments, folder)
   {
   }
};
