// Operations on the standard strings that the installer side works with. Narrow strings hold UTF-8;
// case and white space are those of ASCII.

#pragma once

#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>

// Strict conversions: nothing for text that is not well-formed. WideToUtf8 then logs a warning.
std::optional<std::wstring> Utf8ToWide(const std::string& text);
std::optional<std::string> WideToUtf8(const std::wstring& text);

// For text that is only to be looked at: an unpaired surrogate becomes U+FFFD. It fails only when
// memory runs out.
std::optional<std::string> WideToUtf8Replacing(std::wstring text);

// Replace *out with text formatted by the C runtime, not by the library's engine: %s takes a string
// of the format's own width, %S one of the other and %ws a wide one. Cut at 43008 characters.
void StringPrintf(std::string* out, const char* format, ...);
void StringPrintfW(std::wstring* out, const wchar_t* format, ...);
void StringVPrintf(std::string* out, const char* format, va_list args);
void StringVPrintfW(std::wstring* out, const wchar_t* format, va_list args);

// Pads the string with NULs to at least that length and returns its characters.
wchar_t* GetBufferW(std::wstring* text, int length);

// Ends a string that was used as a buffer at its first NUL.
template <typename Char>
void CutAtNul(std::basic_string<Char>* text)
{
   text->resize(std::char_traits<Char>::length(text->c_str()));
}

bool IsNullOrEmpty(const char* text);

// Whether the text begins with the prefix, as the file system and the registry compare names:
// ordinally, without regard to case. Nothing, with the last error set, when the comparison fails.
std::optional<bool> StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);

void MakeLower(std::string* text);
void MakeUpper(std::string* text);

bool ContainsIgnoringCase(std::string text, std::string part);

// Returns how many were removed.
int RemoveChar(std::string* text, char c);

// Replaces from left to right and never looks at a replacement again. `from` must not be empty.
void ReplaceAll(std::string* text, std::string_view from, std::string_view to);

std::string& TrimLeft(std::string& text);
std::string& TrimRight(std::string& text);

// The part of the range that lies within the text; a negative start or length counts as 0.
std::string Util_Substr(const std::string& text, int start, int length);
std::wstring Util_SubstrW(const std::wstring& text, int start, int length);

// Returns the field from *position up to the next delimiter and moves *position one past the
// delimiter's first character. There is no quoting; behind the last field every field is empty.
std::string Util_GetToken(const std::string& text, const std::string& delimiter, int* position);
std::wstring Util_GetTokenW(const std::wstring& text, const std::wstring& delimiter, int* position);

// Reads the ";"-separated fields of CustomActionData and its kin from left to right.
template <typename Char>
class FieldReader {
public:
   explicit FieldReader(std::basic_string<Char> text) : text_(std::move(text)) {}

   // The next field; empty behind the last.
   std::basic_string<Char> Next();

   // The decimal number that the next field begins with, or 0.
   int NextInt();

private:
   std::basic_string<Char> text_;
   int position_ = 0;
};
