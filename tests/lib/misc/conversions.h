// What the tests of text conversion share: Windows' own converters, and input for them.

#pragma once

#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "lib/misc/codeset.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "tests/support/guardedBuffer.h"

// The bytes that a conversion gave, or none when it failed.
using Converted = std::optional<std::string>;

// Copies the units as they lie in memory, low byte first on Windows, with embedded zeros kept.
inline std::string Utf16Bytes(std::wstring_view units)
{
   return {reinterpret_cast<const char*>(units.data()), units.size() * sizeof(wchar_t)};
}

inline Converted WindowsToUtf16(UINT codePage, std::string_view bytes)
{
   // One unit per byte is enough room: even a four-byte UTF-8 sequence becomes only two units.
   std::wstring units(bytes.size(), L'\0');
   units.resize(MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), bytes.size(),
                                    units.data(), units.size()));
   // Windows returns 0 both for a failure and for empty input. An empty result is therefore a
   // failure only if the input was not empty.
   return units.empty() == bytes.empty() ? Converted(Utf16Bytes(units)) : std::nullopt;
}

inline Converted WindowsToUtf8(std::wstring_view units)
{
   // A unit needs at most three bytes, as FFFF does. A surrogate pair needs four for its two
   // units.
   std::string bytes(units.size() * 3, '\0');
   bytes.resize(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), units.size(),
                                    bytes.data(), bytes.size(), nullptr, nullptr));
   return units.empty() == bytes.empty() ? Converted(bytes) : std::nullopt;
}

// CodeSet_GenericToGeneric of text that ends at a no-access page.
inline Converted Convert(const char* from, std::string_view text, const char* to,
                         uint32_t flags = kCodeSetStop)
{
   const GuardedBuffer source(text);
   HeapPtr<char> result;
   size_t size = 0;
   if (!CodeSet_GenericToGeneric(from, source.Data(), source.Size(), to, flags, OutPtr(result),
                                 &size)) {
      return std::nullopt;
   }
   // Whatever the target encoding, four zero bytes must follow the result, outside the reported
   // size.
   EXPECT_EQ(std::string(result.get() + size, 4), std::string(4, '\0'));
   return std::string(result.get(), size);
}

// The same short texts in every run: often well-formed, and otherwise just not.
class RandomText {
public:
   // The limit must not be 0, as it is used as a divisor.
   size_t Below(size_t limit) { return engine_() % limit; }

   std::wstring Utf16()
   {
      // The zero unit needs an explicit length, or its view would be empty. The lone halves DBFF
      // and DC00 make a text malformed, unless chance puts them side by side in that order, which
      // forms a valid pair.
      constexpr std::wstring_view kPieces[] = {
         {L"\0", 1}, L"a",      L"bc",     L"\x7F",   L"\x80",   L"\x7FF",        L"\x800",
         L"\xD7FF",  L"\xE000", L"\xFFFF", L"\xDBFF", L"\xDC00", L"\xD800\xDC00", L"\xDBFF\xDFFF",
      };
      std::wstring units;
      for (size_t count = Below(7); count > 0; count--) {
         units += kPieces[Below(std::size(kPieces))];
      }
      return units;
   }

   std::string Utf8()
   {
      // Units that Windows refuses are replaced by a fixed text of a, U+D7FF and U+10FFFF, so the
      // bytes are well-formed up to this point.
      std::string bytes = WindowsToUtf8(Utf16()).value_or("a\xED\x9F\xBF\xF4\x8F\xBF\xBF");
      // About half of the texts that are not empty get one random byte, and about half of those
      // also lose their last byte.
      if (!bytes.empty() && Below(2) == 0) {
         bytes[Below(bytes.size())] = static_cast<char>(Below(256));
         bytes.resize(bytes.size() - Below(2));
      }
      return bytes;
   }

private:
   std::mt19937 engine_{1};
};
