#include "lib/string/formatEngine.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string_view>
#include <type_traits>

#include "lib/misc/diagnostics.h"
#include "lib/misc/utf8.h"
#include "lib/string/formatArguments.h"
#include "lib/string/formatNumber.h"
#include "lib/string/formatParser.h"
#include "lib/string/formatSink.h"
#include "lib/string/smallBuffer.h"
#include "lib/string/utfConvert.h"

namespace {

constexpr PanicSite kUnknownResultToUtf8 = {"lib/string/bsd_vsnprintf", 414};
constexpr PanicSite kUnknownResultToUtf16 = {"lib/string/bsd_vsnwprintf", 430};

constexpr std::string_view kNullText = "(null)";
constexpr size_t kNoLimit = SIZE_MAX;
constexpr size_t kInlineConversionSize = 512;

template <typename Char>
using ConversionBuffer = SmallBuffer<Char, kInlineConversionSize>;

// What can be converted into at most capacity characters; nothing when memory runs out. Text that
// is malformed or does not fit only ends the result early.
template <auto convert, typename From, typename To>
std::optional<std::basic_string_view<To>> Convert(std::basic_string_view<From> text,
                                                  size_t capacity, ConversionBuffer<To>& buffer,
                                                  PanicSite unknownResult)
{
   To* const start = buffer.Allocate(capacity);
   if (!start) {
      return std::nullopt;
   }
   const From* source = text.data();
   To* end = start;
   if (convert(&source, source + text.size(), &end, start + capacity, UtfMode::kLenient) >
       UtfResult::kSourceIllegal) {
      PanicNotImplemented(unknownResult);
   }
   return std::basic_string_view<To>(start, end);
}

std::optional<std::wstring_view> bsd_utf8_string_to_wide(std::string_view text, size_t limit,
                                                         ConversionBuffer<wchar_t>& buffer)
{
   return Convert<bsd_utf8_to_utf16>(text, std::min(text.size(), limit), buffer,
                                     kUnknownResultToUtf16);
}

// With a limit, the string need not be terminated.
template <typename Char>
std::basic_string_view<Char> AtMost(const Char* text, size_t limit)
{
   if (limit == kNoLimit) {
      return text;
   }
   size_t length = 0;
   while (length < limit && text[length] != '\0') {
      length++;
   }
   return {text, length};
}

// The four ways from a string argument to at most limit characters of output.

std::optional<std::string_view> StringText(const char* text, size_t limit, ConversionBuffer<char>&)
{
   const size_t length = AtMost(text, limit).size();
   return {{text, limit == kNoLimit ? length : LengthWithoutPartialUtf8(text, length)}};
}

std::optional<std::string_view> StringText(const wchar_t* text, size_t limit,
                                           ConversionBuffer<char>& buffer)
{
   const std::wstring_view units = AtMost(text, limit);
   return Convert<bsd_utf16_to_utf8>(units, std::min(units.size() * kMaxUtf8PerUnit, limit), buffer,
                                     kUnknownResultToUtf8);
}

std::optional<std::wstring_view> StringText(const char* text, size_t limit,
                                            ConversionBuffer<wchar_t>& buffer)
{
   return bsd_utf8_string_to_wide(text, limit, buffer);
}

std::optional<std::wstring_view> StringText(const wchar_t* text, size_t limit,
                                            ConversionBuffer<wchar_t>&)
{
   return AtMost(text, limit);
}

// The engine's second pass. Whatever returns false fails the whole call.
template <typename Char>
class Formatter {
public:
   Formatter(const FormatArguments& arguments, FormatSink<Char>& sink)
      : arguments_(arguments), sink_(sink)
   {
   }

   bool Print(const Char* format)
   {
      FormatParser parser(format, [this](size_t position) { return arguments_.Int(position); });
      do {
         if (!PrintLiteral(parser.ReadLiteral()) || !PrintConversion(parser.ReadSpec())) {
            return false;
         }
      } while (!parser.AtEnd());
      return true;
   }

private:
   bool PrintLiteral(std::basic_string_view<Char> text)
   {
      if (!sink_.Reserve(text.size())) {
         return false;
      }
      sink_.Write(text);
      return true;
   }

   bool PrintConversion(const FormatSpec& spec)
   {
      switch (spec.conversion) {
      case Conversion::kVerbatim:
         return PrintOne(spec, static_cast<Char>(spec.letter));
      case Conversion::kSigned:
      case Conversion::kUnsigned:
      case Conversion::kFloat:
         return PrintNumber(spec);
      case Conversion::kCharacter:
         return PrintCharacter(spec, arguments_.Int(*spec.position));
      case Conversion::kString:
         return spec.wide ? PrintString(spec, arguments_.Pointer<const wchar_t>(*spec.position))
                          : PrintString(spec, arguments_.Pointer<const char>(*spec.position));
      case Conversion::kCount:
         StoreCount(arguments_.Pointer<void>(*spec.position), spec.bits);
         break;
      case Conversion::kEnd:
         break;
      }
      return true;
   }

   bool PrintNumber(const FormatSpec& spec)
   {
      FormattedNumber number;
      if (spec.conversion == Conversion::kSigned) {
         FormatSigned(spec, arguments_.Signed(*spec.position, spec.bits), number);
      } else if (spec.conversion == Conversion::kUnsigned) {
         FormatUnsigned(spec, arguments_.Unsigned(*spec.position, spec.bits), number);
      } else if (!FormatFloat(spec, arguments_.Double(*spec.position), number)) {
         return false;
      }
      return PrintField(spec, number.text.View(), number.prefix, number.zeros);
   }

   bool PrintCharacter(const FormatSpec& spec, int value)
   {
      if constexpr (std::is_same_v<Char, wchar_t>) {
         return PrintOne(spec, spec.wide ? static_cast<wchar_t>(value) : bsd_byte_to_wide(value));
      } else {
         if (!spec.wide) {
            return PrintOne(spec, static_cast<char>(value));
         }
         char bytes[MB_LEN_MAX];
         mbstate_t state = {};
         const size_t length = wcrtomb(bytes, static_cast<wchar_t>(value), &state);
         return length <= sizeof bytes && PrintField(spec, std::string_view(bytes, length));
      }
   }

   template <typename ArgumentChar>
   bool PrintString(const FormatSpec& spec, const ArgumentChar* argument)
   {
      const size_t limit = spec.precision.value_or(kNoLimit);
      if (!argument) {
         return PrintField(spec, kNullText.substr(0, limit));
      }
      ConversionBuffer<Char> buffer;
      const auto text = StringText(argument, limit, buffer);
      return text && PrintField(spec, *text);
   }

   void StoreCount(void* target, int bits) const
   {
      // The low bytes come first, so this serves every width.
      const uint64_t count = sink_.Length();
      memcpy(target, &count, bits / CHAR_BIT);
   }

   bool PrintOne(const FormatSpec& spec, Char character)
   {
      return PrintField(spec, std::basic_string_view<Char>(&character, 1));
   }

   template <typename TextChar>
   bool PrintField(const FormatSpec& spec, std::basic_string_view<TextChar> text,
                   std::string_view prefix = {}, size_t zeros = 0)
   {
      const size_t length = prefix.size() + zeros + text.size();
      const size_t padding = spec.width - std::min(spec.width, length);
      if (!sink_.Reserve(length + padding)) {
         return false;
      }
      sink_.Repeat(' ', spec.leftAdjust || spec.zeroPad ? 0 : padding);
      sink_.Write(prefix);
      sink_.Repeat('0', spec.zeroPad ? padding + zeros : zeros);
      sink_.Write(text);
      sink_.Repeat(' ', spec.leftAdjust ? padding : 0);
      return true;
   }

   const FormatArguments& arguments_;
   FormatSink<Char>& sink_;
};

template <typename Char>
int Format(Char** buffer, size_t size, const Char* format, va_list args)
{
   FormatSink sink(*buffer, *buffer ? size : std::char_traits<Char>::length(format) + 1);
   FormatArguments arguments;
   const bool printed =
      bsd_scan_arguments(format, args, arguments) && Formatter(arguments, sink).Print(format);
   sink.Terminate();
   if (!printed) {
      return -1;
   }
   *buffer = sink.Release();
   return static_cast<int>(sink.Length());
}

} // namespace

int bsd_vsnprintf(char** buffer, size_t size, const char* format, va_list args)
{
   return Format(buffer, size, format, args);
}

int bsd_vsnwprintf(wchar_t** buffer, size_t size, const wchar_t* format, va_list args)
{
   return Format(buffer, size, format, args);
}
