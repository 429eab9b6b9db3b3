#include "common/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr size_t kUsualFormattedLength = 2048;
constexpr size_t kMaxFormattedLength = 43008;
constexpr char kWhiteSpace[] = " \t\n\v\f\r";
constexpr wchar_t kReplacementCharacter = 0xFFFD;

// `print` is _vsnprintf or _vsnwprintf, which answer -1 both for a cut and for a failure.
template <typename Char>
std::basic_string<Char> Format(int (*print)(Char*, size_t, const Char*, va_list),
                               const Char* format, va_list args)
{
   Char buffer[kUsualFormattedLength];
   va_list copy;
   va_copy(copy, args);
   int length = print(buffer, std::size(buffer), format, copy);
   va_end(copy);
   if (length >= 0) {
      return {buffer, static_cast<size_t>(length)};
   }

   std::basic_string<Char> text(kMaxFormattedLength, Char());
   length = print(text.data(), text.size(), format, args);
   if (length >= 0) {
      text.resize(length);
   } else {
      CutAtNul(&text);
   }
   return text;
}

void MapRange(std::string* text, char first, char last, char newFirst)
{
   for (char& c : *text) {
      if (c >= first && c <= last) {
         c = static_cast<char>(c - first + newFirst);
      }
   }
}

template <typename String>
String Substring(const String& text, int start, int length)
{
   return text.substr(std::min<size_t>(std::max(start, 0), text.size()), std::max(length, 0));
}

template <typename String>
String NextToken(const String& text, const String& delimiter, int* position)
{
   const int start = std::max(*position, 0);
   if (delimiter.empty()) {
      *position = start + 1; // found where it stands, also behind the end
      return {};
   }
   const size_t found = text.find(delimiter, start);
   const int end = static_cast<int>(std::min(found, text.size()));
   *position = found == String::npos ? end : end + 1;
   return Substring(text, start, end - start);
}

int ParseInt(const std::string& text)
{
   return atoi(text.c_str());
}

int ParseInt(const std::wstring& text)
{
   return wcstol(text.c_str(), nullptr, 10);
}

} // namespace

std::optional<std::wstring> Utf8ToWide(const std::string& text)
{
   const WideArg wide(text.c_str());
   return wide.Failed() ? std::nullopt : std::optional<std::wstring>(wide.Get());
}

std::optional<std::string> WideToUtf8(const std::wstring& text)
{
   const HeapPtr<char> utf8(
      Unicode_AllocWithLength(text.c_str(), kUpToTerminator, kEncodingUtf16Le));
   return utf8 ? std::optional<std::string>(utf8.get()) : std::nullopt;
}

std::optional<std::string> WideToUtf8Replacing(std::wstring text)
{
   for (size_t at = 0; at < text.size(); at++) {
      if (IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1])) {
         at++;
      } else if (IS_HIGH_SURROGATE(text[at]) || IS_LOW_SURROGATE(text[at])) {
         text[at] = kReplacementCharacter;
      }
   }
   return WideToUtf8(text);
}

void StringPrintf(std::string* out, const char* format, ...)
{
   va_list args;
   va_start(args, format);
   StringVPrintf(out, format, args);
   va_end(args);
}

void StringPrintfW(std::wstring* out, const wchar_t* format, ...)
{
   va_list args;
   va_start(args, format);
   StringVPrintfW(out, format, args);
   va_end(args);
}

void StringVPrintf(std::string* out, const char* format, va_list args)
{
   *out = Format(_vsnprintf, format, args);
}

void StringVPrintfW(std::wstring* out, const wchar_t* format, va_list args)
{
   *out = Format(_vsnwprintf, format, args);
}

wchar_t* GetBufferW(std::wstring* text, int length)
{
   text->resize(std::max<size_t>(text->size(), std::max(length, 0)));
   return text->data();
}

bool IsNullOrEmpty(const char* text)
{
   return !text || *text == '\0';
}

std::optional<bool> StartsWithNoCase(std::wstring_view text, std::wstring_view prefix)
{
   if (text.size() < prefix.size()) {
      return false;
   }
   const int order = CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()),
                                          prefix.data(), static_cast<int>(prefix.size()), TRUE);
   if (order == 0) {
      return std::nullopt;
   }
   return order == CSTR_EQUAL;
}

void MakeLower(std::string* text)
{
   MapRange(text, 'A', 'Z', 'a');
}

void MakeUpper(std::string* text)
{
   MapRange(text, 'a', 'z', 'A');
}

bool ContainsIgnoringCase(std::string text, std::string part)
{
   MakeLower(&text);
   MakeLower(&part);
   return text.find(part) != std::string::npos;
}

int RemoveChar(std::string* text, char c)
{
   return static_cast<int>(std::erase(*text, c));
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to)
{
   for (size_t at = text->find(from); at != std::string::npos;
        at = text->find(from, at + to.size())) {
      text->replace(at, from.size(), to);
   }
}

std::string& TrimLeft(std::string& text)
{
   return text.erase(0, text.find_first_not_of(kWhiteSpace));
}

std::string& TrimRight(std::string& text)
{
   return text.erase(text.find_last_not_of(kWhiteSpace) + 1);
}

std::string Util_Substr(const std::string& text, int start, int length)
{
   return Substring(text, start, length);
}

std::wstring Util_SubstrW(const std::wstring& text, int start, int length)
{
   return Substring(text, start, length);
}

std::string Util_GetToken(const std::string& text, const std::string& delimiter, int* position)
{
   return NextToken(text, delimiter, position);
}

std::wstring Util_GetTokenW(const std::wstring& text, const std::wstring& delimiter, int* position)
{
   return NextToken(text, delimiter, position);
}

template <typename Char>
std::basic_string<Char> FieldReader<Char>::Next()
{
   return NextToken(text_, std::basic_string<Char>(1, ';'), &position_);
}

template <typename Char>
int FieldReader<Char>::NextInt()
{
   return ParseInt(Next());
}

template class FieldReader<char>;
template class FieldReader<wchar_t>;
