// The installer log: one text file in the temporary directory that every action appends to.
//
// Formats are in the library's format language: %s takes UTF-8 and %S takes UTF-16. Logging changes
// neither errno nor the last error. There is no lock, so only one thread may log at a time.

#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <string>

// A line is written when its level is in the mask that the registry value LogLevel gives.
enum LogLevel : uint32_t {
   kLogError = 0x001,        // E1
   kLogInfo = 0x002,         // I1
   kLogMinorError = 0x004,   // E2
   kLogWarning = 0x008,      // W1
   kLogProgress = 0x010,     // G2, off by default
   kLogDetail = 0x020,       // I2
   kLogP1 = 0x080,           // P1, off by default and not in use
   kLogSessionBegin = 0x100, // XX, off by default
   kLogSessionEnd = 0x200,   // XX, off by default
   kLogAlways = 0x400,       // I0, written at every mask but 0
};

// Begins a session. Sessions nest, and only the outermost sets the tag and the file names; nullptr
// stands for the default. The file is opened by the first line that is written.
void Inst_SetupLogging(const char* sessionName, const char* tag, const char* logFile,
                       const char* fallbackFile);

// Ends a session, if there is one. The end of the outermost closes the file.
void Inst_EndLogging();

// A session that lasts for a scope.
class InstLogSession {
public:
   InstLogSession(const char* sessionName, const char* tag);
   InstLogSession(const InstLogSession&) = delete;
   InstLogSession& operator=(const InstLogSession&) = delete;
   ~InstLogSession();
};

// While this is on, every line that is written also goes to the hypervisor's host.
void Inst_SetHostLogging(bool enabled);

void Inst_Log(uint32_t level, const char* format, ...);
void Inst_LogV(uint32_t level, const char* format, va_list args);
void Inst_LogAlways(const char* format, ...);

// These add a code and its text. The first two are for errno and the last error as captured after
// a failed call, where 0 is reported as erased; the other two for a code that a call returned.
void Inst_LogErrno(uint32_t level, int errnoValue, const char* format, ...);
void Inst_LogLastError(uint32_t level, DWORD lastError, const char* format, ...);
void Inst_LogPosixCode(uint32_t level, int code, const char* format, ...);
void Inst_LogWinCode(uint32_t level, DWORD code, const char* format, ...);

void Inst_LogErrnoV(uint32_t level, int errnoValue, const char* format, va_list args);
void Inst_LogLastErrorV(uint32_t level, DWORD lastError, const char* format, va_list args);
void Inst_LogPosixCodeV(uint32_t level, int code, const char* format, va_list args);
void Inst_LogWinCodeV(uint32_t level, DWORD code, const char* format, va_list args);

// The C runtime's and the system's English text for a code; empty when there is none.
std::wstring InstGetErrnoText(int errnoValue);
std::wstring InstGetWinErrorText(DWORD code);

// The system's English text for a code, or a text that gives its number.
std::wstring Inst_GetErrorMessage(DWORD code);
