// The hooks through which the library reports, and the checks that end the process.

#pragma once

#include <cstdarg>
#include <cstdint>

using WarningSink = void (*)(uint32_t level, const char* format, va_list args);

// Sends all later warnings to the sink, or nowhere for nullptr. Returns the sink bound before.
WarningSink Warning_BindSink(WarningSink sink);

// Hands a recoverable problem, unformatted and at level 1, to the warning sink.
void Warning(const char* format, ...);

// Discards its message without formatting it.
void Log(const char* format, ...);

// Writes one line to the debugger and exits with status -1. The format is the C runtime's.
[[noreturn]] void Panic(const char* format, ...);

// Names a check in a panic message. The path and line are fixed identifiers by which a report is
// recognised; they do not follow the source text as it moves.
struct PanicSite {
   const char* path;
   int line;
};

// Ends the process unless the condition holds.
void Verify(bool condition, PanicSite site);

[[noreturn]] void PanicNotImplemented(PanicSite site);
[[noreturn]] void PanicNotReached(PanicSite site);
[[noreturn]] void PanicBufferTooSmall(PanicSite site);
