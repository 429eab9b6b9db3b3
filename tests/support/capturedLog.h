// Reads the real installer log, which it sends to a scratch folder for one scope.

#pragma once

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "common/log.h"
#include "tests/support/scratch.h"

// For code that begins its own session, as the actions do.
class CapturedLog {
public:
   CapturedLog();
   ~CapturedLog();

   // The lines since the last call, without time and tag: "E1: Something failed".
   std::vector<std::string> Take();

   // The same with time and tag.
   std::vector<std::string> TakeWhole();

   std::string Path() const { return folder_.Path("qlinst.log"); }
   bool IsOpen() const;

private:
   ScratchDir folder_;
   std::wstring previousFolder_;
   size_t taken_ = 0;
};

// For code that expects a session to be open. The file is opened at once, so that the Windows calls
// that a test replaces later reach only the code under test, not the opening of the log.
class SessionLog : public CapturedLog {
public:
   SessionLog();

private:
   InstLogSession session_{nullptr, "test"};
};

// Matches a line that is the message followed by a Windows error code and its text, if any.
testing::Matcher<const std::string&> WithWinCode(const std::string& message, DWORD code);

// Sets the registry value LogLevel. A process reads it once, so use this IN_FRESH_PROCESS and
// before the first session.
class LogLevelSetting {
public:
   explicit LogLevelSetting(const RegistryValue& value) { key_.Set("", "LogLevel", value); }
   explicit LogLevelSetting(DWORD mask) : LogLevelSetting(RegistryValue::Dword(mask)) {}

private:
   ScratchKey key_{HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Qelvar, Inc."};
};
