// The frame that every custom action runs in.

#pragma once

#include <windows.h>

#include <exception>

#include "common/log.h"

constexpr char kActionLogTag[] = "Parvix-build-31570429";

// Decides whether the host gets a copy of the log, and begins a logging session with the tag. The
// session has no name: at LogLevel 0x100 its first line reads "Begin Logging '<unspecified>'".
void Inst_BeginCustomActionLog(const char* tag);
void Inst_EndCustomActionLog();

// Returns what the body returns. An exception, which in practice means that memory ran out, must
// not reach the installer: it fails the installation instead.
template <typename Body>
UINT CatchExceptions(Body body) noexcept
{
   try {
      return body();
   } catch (const std::exception& exception) {
      Inst_LogAlways("ERROR: The action was abandoned: %s", exception.what());
   } catch (...) {
      Inst_LogAlways("ERROR: The action was abandoned");
   }
   return ERROR_INSTALL_FAILURE;
}

// Runs the body of an action within its logging session and returns the body's result.
template <typename Body>
UINT RunAction(Body body) noexcept
{
   const UINT result = CatchExceptions([&] {
      Inst_BeginCustomActionLog(kActionLogTag);
      return body();
   });
   Inst_EndCustomActionLog();
   return result;
}
