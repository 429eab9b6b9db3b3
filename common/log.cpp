#include "common/log.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/hostLog.h"
#include "common/owners.h"
#include "common/text.h"
#include "lib/file/fileError.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/handles.h"
#include "lib/misc/posix.h"
#include "lib/misc/win32u.h"
#include "lib/string/str.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr uint32_t kMaskNotRead = 0x40;
constexpr uint32_t kDefaultMask = kLogError | kLogInfo | kLogMinorError | kLogWarning | kLogDetail;

constexpr char kDefaultTag[] = "inst-build-31570429";
constexpr char kDefaultFileName[] = "qlinst.log";
constexpr char kDefaultFallbackName[] = "qlparvix.log";
constexpr wchar_t kLogLevelKey[] = L"SOFTWARE\\Wow6432Node\\Qelvar, Inc.";

constexpr size_t kPathSize = 2048;
constexpr size_t kLineSize = 2046; // with the line feed, which takes the place of the NUL

constexpr std::pair<uint32_t, const char*> kLevelLetters[] = {
   {kLogError, "E1"},    {kLogInfo, "I1"},   {kLogMinorError, "E2"}, {kLogWarning, "W1"},
   {kLogProgress, "G2"}, {kLogDetail, "I2"}, {kLogP1, "P1"},         {kLogAlways, "I0"},
};

struct LogState {
   uint32_t mask = kMaskNotRead;
   int file = -1;
   std::string tag;
   std::string fileName;
   std::string fallbackName;
   uint32_t sessions = 0;
   bool toHost = false;
   bool opening = false;
};

LogState state;

const char* OrDefault(const std::string& text, const char* fallback)
{
   return text.empty() ? fallback : text.c_str();
}

bool InstLogIsWanted(uint32_t level)
{
   return state.mask != 0 && (level & (state.mask | kLogAlways)) != 0;
}

uint32_t Inst_GetDefaultLogLevel()
{
   UniqueKey key;
   if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogLevelKey, 0, KEY_QUERY_VALUE, OutPtr(key)) !=
       ERROR_SUCCESS) {
      return kDefaultMask;
   }
   DWORD type = REG_NONE;
   DWORD mask = 0;
   DWORD size = sizeof mask;
   const LSTATUS status = RegQueryValueExW(key.get(), L"LogLevel", nullptr, &type,
                                           reinterpret_cast<BYTE*>(&mask), &size);
   return status == ERROR_SUCCESS && type == REG_DWORD ? mask : kDefaultMask;
}

// Deferred actions run as SYSTEM, whose temporary folder any user may create files in, and the log
// holds every property. A file that another could read, or a link that sends the lines elsewhere,
// must not receive them. The handle is checked, so that the path cannot change in between.
bool InstIsOwnPlainFile(HANDLE file)
{
   BY_HANDLE_FILE_INFORMATION info;
   if (!GetFileInformationByHandle(file, &info) ||
       (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks != 1) {
      return false;
   }
   ObjectOwner owner;
   return ReadOwner(file, SE_FILE_OBJECT, owner) == ERROR_SUCCESS && IsTrustedOwner(owner.sid);
}

// Opens a file for appending in text mode, without following a link at its path, and creates it
// when there is none. -1 with errno set when it fails, EACCES when the log may not use the file.
int InstOpenForAppending(const char* path)
{
   const WideArg widePath(path);
   if (!Posix_AcceptPath(widePath)) {
      return -1;
   }
   UniqueHandle file(NullIfInvalid(CreateFileW(
      widePath.Get(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
   if (!file) {
      errno = FileMapErrorToErrno("InstCreateLogFile", GetLastError());
      return -1;
   }
   if (!InstIsOwnPlainFile(file.get())) {
      errno = EACCES;
      return -1;
   }
   const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_APPEND | _O_TEXT);
   if (descriptor >= 0) {
      file.release();
   }
   return descriptor;
}

bool InstGetLogPath(char (&path)[kPathSize])
{
   const DWORD length = Win32U_GetTempPath(kPathSize, path);
   return length != 0 && length < kPathSize &&
          Str_Snprintf(path + length, kPathSize - length, "%s",
                       OrDefault(state.fileName, kDefaultFileName)) >= 0;
}

void InstCreateLogFile()
{
   // A path that cannot be converted makes the library warn, and a warning comes back here.
   if (std::exchange(state.opening, true)) {
      return;
   }
   char path[kPathSize];
   std::optional<int> failure;
   if (InstGetLogPath(path)) {
      state.file = InstOpenForAppending(path);
      if (state.file < 0) {
         failure = errno;
         state.file = InstOpenForAppending(OrDefault(state.fallbackName, kDefaultFallbackName));
      }
   }
   state.opening = false;

   if (failure && state.file >= 0) {
      Inst_LogPosixCode(kLogError, *failure, "InstCreateLogFile: Unable to log to intended file %s",
                        path);
   }
}

void InstCloseLogFile()
{
   if (state.file >= 0) {
      _close(std::exchange(state.file, -1));
   }
}

// Writes text that ends in a line feed. False when the host was to get a copy and did not.
bool InstEmit(char* text, size_t length)
{
   _write(state.file, text, static_cast<unsigned>(length));
   return !state.toHost || Inst_SendLogToHost(text, length);
}

// A notice ends in its line feed. It is copied first, since sending it to the host edits the text.
void InstEmitNotice(std::string_view notice)
{
   char text[64];
   InstEmit(text, notice.copy(text, sizeof text));
}

int64_t Ticks(FILETIME time)
{
   return (int64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

int InstFormatTimeStamp(char* buffer, size_t size)
{
   FILETIME utc = {};
   FILETIME local = {};
   SYSTEMTIME now = {};
   GetSystemTimeAsFileTime(&utc);
   FileTimeToLocalFileTime(&utc, &local);
   FileTimeToSystemTime(&local, &now);

   constexpr int64_t kTicksPerMinute = 600'000'000;
   const int offset = static_cast<int>((Ticks(local) - Ticks(utc)) / kTicksPerMinute);
   char zone[12] = "Z";
   if (offset != 0) {
      Str_Sprintf(zone, sizeof zone, "%c%02d:%02d", offset > 0 ? '+' : '-', abs(offset) / 60,
                  abs(offset) % 60);
   }
   return Str_Sprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", now.wYear, now.wMonth,
                      now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, zone);
}

const char* InstLevelLetters(uint32_t level)
{
   const auto* row = std::ranges::find(kLevelLetters, level, [](const auto& r) { return r.first; });
   return row != std::end(kLevelLetters) ? row->second : "XX";
}

// One line of the log in the making. It begins with the time stamp.
class LogLine {
public:
   LogLine() : length_(InstFormatTimeStamp(text_, kLineSize)) {}

   void AppendV(const char* format, va_list args)
   {
      const int added = Str_Vsnprintf(text_ + length_, kLineSize - length_, format, args);
      truncated_ |= added < 0;
      length_ += added < 0 ? strlen(text_ + length_) : added;
   }

   void Append(const char* format, ...)
   {
      va_list args;
      va_start(args, format);
      AppendV(format, args);
      va_end(args);
   }

   void TrimLineEnds()
   {
      while (text_[length_ - 1] == '\r' || text_[length_ - 1] == '\n') {
         length_--;
      }
   }

   bool Truncated() const { return truncated_; }

   bool Emit()
   {
      text_[length_] = '\n';
      return InstEmit(text_, length_ + 1);
   }

private:
   char text_[kLineSize];
   size_t length_;
   bool truncated_ = false;
};

void InstLogWrite(uint32_t level, const char* format, va_list args, const wchar_t* suffix)
{
   if (state.file < 0) {
      InstCreateLogFile();
   }
   if (state.file < 0) {
      return;
   }

   LogLine line;
   line.Append("| %s| %s: ", OrDefault(state.tag, kDefaultTag), InstLevelLetters(level));
   if (line.Truncated()) {
      InstEmitNotice("Serious format error in logging code\n");
      return;
   }
   line.AppendV(format, args);
   line.TrimLineEnds();
   if (suffix) {
      line.Append("%S", suffix);
   }

   if (line.Truncated()) {
      InstEmitNotice("The following message is truncated:\n");
   }
   if (!line.Emit()) {
      constexpr std::string_view kNotice = "Failed to send above log message to host\n";
      _write(state.file, kNotice.data(), kNotice.size());
   }
}

// How the lines about one kind of error code end.
struct CodeFamily {
   const wchar_t* withText;
   const wchar_t* withoutText; // for a code that has no text
   const wchar_t* erased;      // the whole suffix for 0, or nullptr when 0 is a code like any other
   std::wstring (*lookUp)(DWORD code);
};

std::wstring InstLookUpErrno(DWORD code)
{
   return InstGetErrnoText(static_cast<int>(code));
}

constexpr CodeFamily kErrno = {L"| posix code %u (%ws)", L"| posix code %u",
                               L"| posix code 0 (code was erased)", InstLookUpErrno};
constexpr CodeFamily kLastError = {L"| winerror code %u (%ws)", L"| winerror code %u",
                                   L"| winerror code 0 (code was erased)", InstGetWinErrorText};
constexpr CodeFamily kPosixCode = {L"| posix code %d (%ws)", L"| posix code %d", nullptr,
                                   InstLookUpErrno};
constexpr CodeFamily kWinCode = {L"| winerror code %u (%ws)", L"| winerror code %u", nullptr,
                                 InstGetWinErrorText};

std::wstring InstCodeSuffix(const CodeFamily& family, DWORD code)
{
   if (code == 0 && family.erased) {
      return family.erased;
   }
   const std::wstring text = family.lookUp(code);
   std::wstring suffix;
   if (text.empty()) {
      StringPrintfW(&suffix, family.withoutText, code);
   } else {
      StringPrintfW(&suffix, family.withText, code, text.c_str());
   }
   return suffix;
}

void InstLogWithCode(uint32_t level, const CodeFamily& family, DWORD code, const char* format,
                     va_list args)
{
   if (!InstLogIsWanted(level)) {
      return;
   }
   const PreserveErrors preserve;
   InstLogWrite(level, format, args, InstCodeSuffix(family, code).c_str());
}

} // namespace

void Inst_SetupLogging(const char* sessionName, const char* tag, const char* logFile,
                       const char* fallbackFile)
{
   if (state.sessions++ != 0) {
      return;
   }
   Warning_BindSink(Inst_LogV);
   InstCloseLogFile(); // A line logged between two sessions leaves it open.
   if (state.mask == kMaskNotRead) {
      state.mask = Inst_GetDefaultLogLevel();
   }
   state.tag = tag ? tag : "";
   state.fileName = logFile ? logFile : "";
   state.fallbackName = fallbackFile ? fallbackFile : "";

   Inst_Log(kLogSessionBegin, "Inst_SetupLogging: Begin Logging '%s' (LogLevel 0x%08x)",
            sessionName ? sessionName : "<unspecified>", state.mask);
}

void Inst_EndLogging()
{
   if (state.sessions == 0 || --state.sessions != 0) {
      return;
   }
   Inst_Log(kLogSessionEnd, "Inst_EndLogging: End Logging");
   state.tag.clear();
   InstCloseLogFile();
}

InstLogSession::InstLogSession(const char* sessionName, const char* tag)
{
   Inst_SetupLogging(sessionName, tag, nullptr, nullptr);
}

InstLogSession::~InstLogSession()
{
   Inst_EndLogging();
}

void Inst_SetHostLogging(bool enabled)
{
   state.toHost = enabled;
}

void Inst_LogV(uint32_t level, const char* format, va_list args)
{
   if (InstLogIsWanted(level)) {
      const PreserveErrors preserve;
      InstLogWrite(level, format, args, nullptr);
   }
}

void Inst_LogErrnoV(uint32_t level, int errnoValue, const char* format, va_list args)
{
   InstLogWithCode(level, kErrno, errnoValue, format, args);
}

void Inst_LogLastErrorV(uint32_t level, DWORD lastError, const char* format, va_list args)
{
   InstLogWithCode(level, kLastError, lastError, format, args);
}

void Inst_LogPosixCodeV(uint32_t level, int code, const char* format, va_list args)
{
   InstLogWithCode(level, kPosixCode, code, format, args);
}

void Inst_LogWinCodeV(uint32_t level, DWORD code, const char* format, va_list args)
{
   InstLogWithCode(level, kWinCode, code, format, args);
}

void Inst_Log(uint32_t level, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogV(level, format, args);
   va_end(args);
}

void Inst_LogAlways(const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogV(kLogAlways, format, args);
   va_end(args);
}

void Inst_LogErrno(uint32_t level, int errnoValue, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogErrnoV(level, errnoValue, format, args);
   va_end(args);
}

void Inst_LogLastError(uint32_t level, DWORD lastError, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogLastErrorV(level, lastError, format, args);
   va_end(args);
}

void Inst_LogPosixCode(uint32_t level, int code, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogPosixCodeV(level, code, format, args);
   va_end(args);
}

void Inst_LogWinCode(uint32_t level, DWORD code, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   Inst_LogWinCodeV(level, code, format, args);
   va_end(args);
}

std::wstring InstGetErrnoText(int errnoValue)
{
   wchar_t text[1024];
   return _wcserror_s(text, std::size(text), errnoValue) == 0 ? text : L"";
}

std::wstring InstGetWinErrorText(DWORD code)
{
   wchar_t* buffer = nullptr;
   const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                          FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                       nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                       reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
   const LocalPtr<wchar_t> owner(buffer);

   const std::wstring_view text(buffer, length);
   return std::wstring(text.substr(0, text.find_last_not_of(L"\r\n") + 1));
}

std::wstring Inst_GetErrorMessage(DWORD code)
{
   std::wstring text = InstGetWinErrorText(code);
   if (text.empty()) {
      StringPrintfW(&text, L"Unknown error code: 0x%08x", code);
   }
   return text;
}
