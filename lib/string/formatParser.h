// The grammar of a format. Both passes of the engine read through this, so they cannot disagree
// about which argument belongs to which conversion.

#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string_view>

#include "lib/string/formatSpec.h"

inline constexpr auto kConversionOfLetter = [] {
   std::array<Conversion, 128> table = {};
   table.fill(Conversion::kVerbatim);
   const auto assign = [&](std::string_view letters, Conversion conversion) {
      for (const char letter : letters) {
         table[letter] = conversion;
      }
   };
   assign("diD", Conversion::kSigned);
   assign("ouxXOUp", Conversion::kUnsigned);
   assign("eEfFgG", Conversion::kFloat);
   assign("cC", Conversion::kCharacter);
   assign("sS", Conversion::kString);
   assign("n", Conversion::kCount);
   return table;
}();

// starValue(position) gives the int that a * stands for.
template <typename Char, typename StarValue>
class FormatParser {
public:
   FormatParser(const Char* format, StarValue starValue) : cursor_(format), starValue_(starValue) {}

   bool AtEnd() const { return *cursor_ == '\0'; }

   // The text up to the next conversion; may be empty.
   std::basic_string_view<Char> ReadLiteral()
   {
      const Char* const start = cursor_;
      const Char* end = start;
      // Most of a log format is literal and both passes read it, so it is taken in long strides.
      while (IsLiteral(end[0]) && IsLiteral(end[1]) && IsLiteral(end[2]) && IsLiteral(end[3])) {
         end += 4;
      }
      while (IsLiteral(*end)) {
         end++;
      }
      cursor_ = end;
      return {start, end};
   }

   // The conversion that follows a literal. Its pieces may come in any order and be repeated.
   FormatSpec ReadSpec()
   {
      FormatSpec spec;
      if (!Skip("%")) {
         return spec;
      }
      // Looking for the letter first spares most conversions the other tests.
      while (Classify(*cursor_) == Conversion::kVerbatim &&
             (ReadFlag(spec) || ReadPositionOrWidth(spec) || ReadPrecision(spec) ||
              ReadModifier(spec))) {
      }
      if (!AtEnd()) {
         SetConversion(spec, *cursor_++);
      }
      return spec;
   }

private:
   static constexpr size_t kSaturatedNumber = size_t{INT_MAX} + 1;
   static constexpr int kIntBits = 32;

   static bool IsLiteral(Char character) { return character != '\0' && character != '%'; }

   bool Skip(std::string_view token)
   {
      for (size_t index = 0; index < token.size(); index++) {
         if (cursor_[index] != token[index]) {
            return false;
         }
      }
      cursor_ += token.size();
      return true;
   }

   bool AtDigit() const { return *cursor_ >= '0' && *cursor_ <= '9'; }

   size_t ReadNumber()
   {
      size_t number = 0;
      while (AtDigit()) {
         number = std::min(number * 10 + (*cursor_++ - '0'), kSaturatedNumber);
      }
      return number;
   }

   // What follows a *: digits belong to it only when a $ ends them.
   int64_t ReadStar()
   {
      const Char* const start = cursor_;
      const size_t position = ReadNumber();
      if (cursor_ != start && Skip("$")) {
         return starValue_(position);
      }
      cursor_ = start;
      return starValue_(nextPosition_++);
   }

   bool ReadFlag(FormatSpec& spec)
   {
      switch (*cursor_) {
      case '-':
         spec.leftAdjust = true;
         break;
      case '+':
         spec.plusSign = true;
         break;
      case ' ':
         spec.blankSign = true;
         break;
      case '#':
         spec.alternate = true;
         break;
      case '0':
         spec.zeroPad = true;
         break;
      case '\'':
         spec.group = true;
         break;
      default:
         return false;
      }
      cursor_++;
      return true;
   }

   bool ReadPositionOrWidth(FormatSpec& spec)
   {
      if (Skip("*")) {
         const int64_t width = ReadStar();
         spec.leftAdjust |= width < 0;
         spec.width = width < 0 ? -width : width;
         return true;
      }
      if (!AtDigit()) {
         return false;
      }
      const size_t number = ReadNumber();
      if (Skip("$")) {
         nextPosition_ = number;
      } else {
         spec.width = number;
      }
      return true;
   }

   bool ReadPrecision(FormatSpec& spec)
   {
      if (!Skip(".")) {
         return false;
      }
      if (!Skip("*")) {
         spec.precision = ReadNumber();
      } else if (const int64_t precision = ReadStar(); precision >= 0) {
         spec.precision = precision;
      } else {
         spec.precision.reset();
      }
      return true;
   }

   bool ReadModifier(FormatSpec& spec)
   {
      int bits = 0;
      if (Skip("hh")) {
         bits = 8;
      } else if (Skip("h")) {
         bits = 16;
      } else if (Skip("I32")) {
         bits = 32;
      } else if (Skip("ll") || Skip("I64") || Skip("I") || Skip("L") || Skip("q") || Skip("j") ||
                 Skip("t") || Skip("z") || Skip("Z")) {
         bits = 64;
      } else if (Skip("l")) {
         bits = 32;
         spec.wide = true;
      }
      spec.bits = std::max(spec.bits, bits);
      return bits != 0;
   }

   static Conversion Classify(Char letter)
   {
      const auto index = static_cast<size_t>(letter);
      return index < kConversionOfLetter.size() ? kConversionOfLetter[index]
                                                : Conversion::kVerbatim;
   }

   void SetConversion(FormatSpec& spec, Char letter)
   {
      spec.conversion = Classify(letter);
      spec.letter = letter;
      if (spec.conversion != Conversion::kVerbatim) {
         spec.position = nextPosition_++;
      }
      if (spec.bits == 0) {
         spec.bits = kIntBits;
      }

      if (letter == 'D' || letter == 'O' || letter == 'U') {
         spec.letter += 'a' - 'A';
         spec.bits = std::max(spec.bits, kIntBits);
      } else if (letter == 'C' || letter == 'S') {
         spec.wide = true;
      } else if (letter == 'p') {
         spec.letter = 'X';
         spec.bits = sizeof(void*) * CHAR_BIT;
         spec.alternate = false;
      }

      const bool isInteger =
         spec.conversion == Conversion::kSigned || spec.conversion == Conversion::kUnsigned;
      if (spec.leftAdjust || (isInteger && spec.precision)) {
         spec.zeroPad = false;
      }
   }

   const Char* cursor_;
   StarValue starValue_;
   size_t nextPosition_ = 1;
};
