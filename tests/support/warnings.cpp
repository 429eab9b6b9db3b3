#include "tests/support/warnings.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex warningsLock;
std::vector<std::string> warnings;

void Collect(uint32_t, const char* format, va_list args)
{
   char text[4096] = {};
   _vsnprintf(text, sizeof text - 1, format, args);
   const std::lock_guard guard(warningsLock);
   warnings.emplace_back(text);
}

} // namespace

CapturedWarnings::CapturedWarnings() : previous_(Warning_BindSink(Collect))
{
   Take();
}

CapturedWarnings::~CapturedWarnings()
{
   Warning_BindSink(previous_);
}

std::vector<std::string> CapturedWarnings::Take()
{
   const std::lock_guard guard(warningsLock);
   return std::exchange(warnings, {});
}
