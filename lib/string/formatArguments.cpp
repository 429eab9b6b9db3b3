#include "lib/string/formatArguments.h"

#include <algorithm>
#include <cstdlib>

#include "lib/string/formatParser.h"

void FormatArguments::Fetch(size_t count, va_list args)
{
   slots_ = storage_.Allocate(count);
   if (!slots_) {
      abort();
   }
   for (size_t index = 0; index < count; index++) {
      slots_[index] = va_arg(args, uint64_t);
   }
}

template <typename Char>
bool bsd_scan_arguments(const Char* format, va_list args, FormatArguments& arguments)
{
   size_t lowest = 1;
   size_t highest = 0;
   const auto note = [&](size_t position) {
      lowest = std::min(lowest, position);
      highest = std::max(highest, position);
      return 0;
   };
   for (FormatParser parser(format, note); !parser.AtEnd();) {
      parser.ReadLiteral();
      if (const FormatSpec spec = parser.ReadSpec(); spec.position) {
         note(*spec.position);
      }
   }

   if (lowest == 0 || highest > FormatArguments::kMaxPosition) {
      return false;
   }
   arguments.Fetch(highest, args);
   return true;
}

template bool bsd_scan_arguments(const char*, va_list, FormatArguments&);
template bool bsd_scan_arguments(const wchar_t*, va_list, FormatArguments&);
