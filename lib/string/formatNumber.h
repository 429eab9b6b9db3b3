// The text of the format engine's numeric conversions, before it is padded to a width.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/string/formatSpec.h"

// The digits of a number and what stands between them, built from the right.
class NumberText {
public:
   void Prepend(char character)
   {
      if (start_ == 0) {
         abort();
      }
      characters_[--start_] = character;
   }

   std::string_view View() const { return {characters_ + start_, kCapacity - start_}; }

private:
   // The limit on float digits keeps every text below 700 characters.
   static constexpr size_t kCapacity = 768;

   char characters_[kCapacity];
   size_t start_ = kCapacity;
};

// Printed in the order of its members; zero padding goes behind the prefix.
struct FormattedNumber {
   std::string_view prefix; // the sign, or 0x
   size_t zeros = 0;        // that make up an integer's precision
   NumberText text;
};

// These fill a number that is still empty.
void FormatSigned(const FormatSpec& spec, int64_t value, FormattedNumber& number);
void FormatUnsigned(const FormatSpec& spec, uint64_t value, FormattedNumber& number);

// False when bsd_float_digits cannot give the digits.
bool FormatFloat(const FormatSpec& spec, double value, FormattedNumber& number);
