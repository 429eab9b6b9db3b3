/*
 * Runs bsd_long_float_digits over a table of values, modes and counts, and checks the digits,
 * their end, the position of the decimal point and the sign.
 */
#include "lib/string/floatDigits.h"

#include <gmock/gmock.h>

namespace {

using enum DigitMode;

TEST(FloatDigits, TheDigitsAreRoundedAndStrippedOfZeros)
{
   const struct {
      double value;
      DigitMode mode;
      int count;
      std::string_view digits;
      // Where the point falls relative to the first digit: 1234.5 cut to "123" still has 4 digits
      // before it, and the "5" of -0.05 follows one zero, hence -1.
      int decimalPoint;
   } cases[] = {
      {1234.5, kSignificant, 3, "123", 4},
      {1234.5, kFraction, 2, "12345", 4},
      {-0.05, kFraction, 3, "5", -1},
      {999.9, kSignificant, 3, "1", 4},
      {0.0099, kFraction, 2, "1", -1},
      {0.0001, kFraction, 2, "", -2},
      {2.5, kFraction, 0, "2", 1},
      {0.0, kSignificant, 3, "", 1},
      {0.0, kFraction, 3, "", 1},
      {0.1, kSignificant, 347, "1000000000000000055511151231257827021181583404541015625", 0},
   };
   for (const auto& test : cases) {
      SCOPED_TRACE(test.value);
      // No case yields 99, so an output left unset shows.
      int decimalPoint = 99;
      int negative = 99;
      char* end = nullptr;
      char* digits =
         bsd_long_float_digits(&test.value, test.mode, test.count, &decimalPoint, &negative, &end);
      ASSERT_NE(digits, nullptr);
      EXPECT_EQ(digits, test.digits);
      EXPECT_EQ(end, digits + test.digits.size());
      EXPECT_EQ(decimalPoint, test.decimalPoint);
      EXPECT_EQ(negative, test.value < 0);
      bsd_free_digits(digits);
   }
}

} // namespace
