#include "tests/support/capturedLog.h"

#include "lib/misc/handles.h"

CapturedLog::CapturedLog()
{
   wchar_t folder[MAX_PATH] = {};
   GetEnvironmentVariableW(L"TMP", folder, MAX_PATH);
   previousFolder_ = folder;
   SetEnvironmentVariableW(L"TMP", Wide(folder_.Path()).c_str());
}

CapturedLog::~CapturedLog()
{
   // A line outside any session leaves the file open, and only a session closes it.
   {
      const InstLogSession session(nullptr, nullptr);
   }
   SetEnvironmentVariableW(L"TMP", previousFolder_.c_str());
}

std::vector<std::string> CapturedLog::TakeWhole()
{
   const std::string text = ReadBytes(Path());
   std::vector<std::string> lines;
   for (size_t end; (end = text.find("\r\n", taken_)) != std::string::npos; taken_ = end + 2) {
      lines.push_back(text.substr(taken_, end - taken_));
   }
   return lines;
}

std::vector<std::string> CapturedLog::Take()
{
   std::vector<std::string> lines = TakeWhole();
   for (std::string& line : lines) {
      if (const size_t tag = line.find("| "); tag != std::string::npos) {
         line.erase(0, line.find("| ", tag + 2) + 2);
      }
   }
   return lines;
}

bool CapturedLog::IsOpen() const
{
   const UniqueHandle alone(NullIfInvalid(
      CreateFileW(Wide(Path()).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
   return !alone && GetLastError() == ERROR_SHARING_VIOLATION;
}

SessionLog::SessionLog()
{
   Inst_LogAlways("The test begins");
   TakeWhole();
}

testing::Matcher<const std::string&> WithWinCode(const std::string& message, DWORD code)
{
   const std::string line = message + "| winerror code " + std::to_string(code);
   return testing::AnyOf(testing::Eq(line), testing::StartsWith(line + " ("));
}
