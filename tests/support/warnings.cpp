#include "tests/support/warnings.h"

#include <mutex>
#include <utility>

#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

std::mutex warningsLock;
std::vector<std::string> warnings;

void Collect(uint32_t, const char* format, va_list args)
{
   const HeapPtr<char> text(Str_SafeVasprintf(nullptr, format, args));
   const std::lock_guard guard(warningsLock);
   warnings.emplace_back(text.get());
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
