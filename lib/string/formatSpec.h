// One conversion specification of a format, as the parser hands it to the rest of the engine.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

enum class Conversion : uint8_t {
   kEnd,      // the format ended within the conversion
   kVerbatim, // % and every unknown letter, which print themselves
   kSigned,
   kUnsigned,
   kFloat,
   kCharacter,
   kString,
   kCount,
};

struct FormatSpec {
   Conversion conversion = Conversion::kEnd;
   wchar_t letter = 0;             // with D, O, U and p spelt as d, o, u and X
   std::optional<size_t> position; // of the argument, for a conversion that takes one

   bool leftAdjust = false; // -
   bool plusSign = false;   // +
   bool blankSign = false;  // space
   bool alternate = false;  // #
   bool zeroPad = false;    // 0, unless something else in the conversion cancels it
   bool group = false;      // '

   // Either may be just above INT_MAX, which stands for every larger number.
   size_t width = 0;
   std::optional<size_t> precision;

   int bits = 0;      // of an integer argument, or of the integer that %n stores
   bool wide = false; // a character or string argument is UTF-16
};
