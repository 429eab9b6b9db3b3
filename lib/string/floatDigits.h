// The decimal digits of a floating-point value: exact, with a tie rounded to the even digit.

#pragma once

enum class DigitMode {
   kSignificant = 2, // the count, at least 1, is of significant digits
   kFraction = 3,    // the count is of digits after the decimal point
};

constexpr int kMaxFloatDigits = 347;

// Returns the digits without leading and trailing zeros, for bsd_free_digits, and sets *digitsEnd
// to their end. *decimalPoint is the number of digits before the point: 1 for 1.5 and for zero, -1
// for 0.05. What is not finite gives "inf", "-inf" or "nan". Returns nullptr when more than
// kMaxFloatDigits significant digits are asked for, or when memory runs out.
char* bsd_float_digits(double value, DigitMode mode, int count, int* decimalPoint, int* negative,
                       char** digitsEnd);

// The same for a long double of the format language, which is a double.
char* bsd_long_float_digits(const double* value, DigitMode mode, int count, int* decimalPoint,
                            int* negative, char** digitsEnd);

void bsd_free_digits(char* digits);
