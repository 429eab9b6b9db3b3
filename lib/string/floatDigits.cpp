#include "lib/string/floatDigits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// The smallest double has this many zeros between the point and its first digit.
constexpr int kMaxLeadingZeros = 323;
constexpr int kMaxFractionDigits = kMaxLeadingZeros + kMaxFloatDigits;
constexpr size_t kDigitBufferSize = kMaxFloatDigits + 2;

// Holds the longest text within the limits, which is "0." and a fraction.
using Scratch = std::array<char, 2 + kMaxFractionDigits>;

struct Digits {
   std::string_view text;
   int decimalPoint;
};

// Closes the gap of the decimal point in a number that begins at first.
Digits WithoutPoint(char* first, char* last)
{
   char* const point = std::find(first, last, '.');
   return {{first, std::remove(point, last, '.')}, static_cast<int>(point - first)};
}

std::optional<Digits> SignificantDigits(double magnitude, int count, Scratch& scratch)
{
   if (count < 1 || count > kMaxFloatDigits) {
      return std::nullopt;
   }
   char* const first = scratch.data();
   char* const last = std::to_chars(first, first + scratch.size(), magnitude,
                                    std::chars_format::scientific, count - 1)
                         .ptr;
   char* const letter = std::find(first, last, 'e');
   int exponent = 0;
   std::from_chars(letter + (letter[1] == '+' ? 2 : 1), last, exponent);
   return Digits{WithoutPoint(first, letter).text, exponent + 1};
}

std::optional<Digits> FractionDigits(double magnitude, int count, Scratch& scratch)
{
   if (count < 0 || count > kMaxFractionDigits) {
      return std::nullopt;
   }
   char* const first = scratch.data();
   const auto [last, error] =
      std::to_chars(first, first + scratch.size(), magnitude, std::chars_format::fixed, count);
   if (error != std::errc()) {
      return std::nullopt;
   }
   Digits digits = WithoutPoint(first, last);
   while (magnitude != 0 && digits.text.starts_with('0')) {
      digits.text.remove_prefix(1);
      digits.decimalPoint--;
   }
   if (digits.text.size() > kMaxFloatDigits) {
      return std::nullopt;
   }
   return digits;
}

std::optional<Digits> DigitsOf(double value, DigitMode mode, int count, Scratch& scratch)
{
   if (std::isnan(value)) {
      return Digits{"nan", 0};
   }
   if (std::isinf(value)) {
      return Digits{value < 0 ? "-inf" : "inf", 0};
   }
   return mode == DigitMode::kSignificant ? SignificantDigits(std::abs(value), count, scratch)
                                          : FractionDigits(std::abs(value), count, scratch);
}

} // namespace

char* bsd_float_digits(double value, DigitMode mode, int count, int* decimalPoint, int* negative,
                       char** digitsEnd)
{
   Scratch scratch;
   std::optional<Digits> digits = DigitsOf(value, mode, count, scratch);
   if (!digits) {
      return nullptr;
   }
   auto* const text = static_cast<char*>(malloc(kDigitBufferSize));
   if (!text) {
      return nullptr;
   }
   while (digits->text.ends_with('0')) {
      digits->text.remove_suffix(1);
   }
   *digitsEnd = std::ranges::copy(digits->text, text).out;
   **digitsEnd = '\0';
   *decimalPoint = digits->decimalPoint;
   *negative = std::signbit(value);
   return text;
}

char* bsd_long_float_digits(const double* value, DigitMode mode, int count, int* decimalPoint,
                            int* negative, char** digitsEnd)
{
   return bsd_float_digits(*value, mode, count, decimalPoint, negative, digitsEnd);
}

void bsd_free_digits(char* digits)
{
   free(digits);
}
