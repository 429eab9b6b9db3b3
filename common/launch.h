// Starting programs. All text is UTF-8.

#pragma once

#include <windows.h>

#include <string>

enum LaunchResult : int {
   kLaunchFailed = 0,
   kLaunchDone = 1, // also when the wait itself failed
   kLaunchTimedOut = 2,
};

// Starts the program, whose path may be in quotes, and waits up to `timeout` milliseconds for it.
// With an empty path the arguments are the whole command line. Both pointers are optional:
// *exitCode is set only with kLaunchDone, and the handles in *process are the caller's to close.
LaunchResult Util_LaunchEx(const std::string& path, const std::string& arguments, DWORD timeout,
                           BOOL hidden, DWORD* exitCode, PROCESS_INFORMATION* process);

// The same with no limit on the wait, or with no wait. TRUE when the program was started. An exit
// code that cannot be read is 0.
BOOL Util_Launch(const std::string& path, const std::string& arguments, BOOL wait, BOOL hidden,
                 DWORD* exitCode);

// Util_FileExists for a path that is to stand in quotes on a command line. One that would break out
// of them names no file, whatever Windows makes of it.
bool IsQuotableFile(const std::string& path);
