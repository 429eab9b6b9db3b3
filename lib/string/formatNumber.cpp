#include "lib/string/formatNumber.h"

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <memory>

#include "lib/string/floatDigits.h"

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

constexpr size_t kDefaultFloatPrecision = 6;
constexpr int kLowestFixedExponent = -4; // of %g

// Prepends the digits of an integer part, with the locale's separators when they are asked for.
class DigitGrouper {
public:
   DigitGrouper(NumberText& text, bool group) : text_(text)
   {
      if (group) {
         const lconv* locale = localeconv();
         separator_ = locale->thousands_sep[0];
         groupSize_ = separator_ != '\0' ? locale->grouping : "";
      }
   }

   void Prepend(char digit)
   {
      if (*groupSize_ != '\0' && *groupSize_ != CHAR_MAX && digitsInGroup_ == *groupSize_) {
         text_.Prepend(separator_);
         digitsInGroup_ = 0;
         if (groupSize_[1] != '\0') {
            groupSize_++;
         }
      }
      text_.Prepend(digit);
      digitsInGroup_++;
   }

private:
   NumberText& text_;
   char separator_ = '\0';
   const char* groupSize_ = "";
   int digitsInGroup_ = 0;
};

// The base is a template argument so that the divisions compile to shifts and multiplications.
template <unsigned base, typename Unsigned>
void PrependDigits(Unsigned value, const char* digits, bool group, NumberText& text)
{
   DigitGrouper grouper(text, group);
   do {
      grouper.Prepend(digits[value % base]);
      value /= base;
   } while (value != 0);
}

template <typename Unsigned>
void PrependInteger(Unsigned value, const FormatSpec& spec, NumberText& text)
{
   if (spec.letter == 'o') {
      PrependDigits<8>(value, kLowerDigits, false, text);
   } else if (spec.letter == 'x' || spec.letter == 'X') {
      PrependDigits<16>(value, spec.letter == 'x' ? kLowerDigits : kUpperDigits, false, text);
   } else {
      PrependDigits<10>(value, kLowerDigits, spec.group, text);
   }
}

void bsd_format_u32(uint32_t value, const FormatSpec& spec, NumberText& text)
{
   PrependInteger(value, spec, text);
}

void bsd_format_u64(uint64_t value, const FormatSpec& spec, NumberText& text)
{
   if (value <= UINT32_MAX) {
      bsd_format_u32(static_cast<uint32_t>(value), spec, text);
   } else {
      PrependInteger(value, spec, text);
   }
}

void FormatMagnitude(const FormatSpec& spec, uint64_t value, FormattedNumber& number)
{
   const size_t precision = spec.precision.value_or(1);
   if (value != 0 || precision != 0) {
      bsd_format_u64(value, spec, number.text);
   }
   if (spec.letter == 'o' && spec.alternate && !number.text.View().starts_with('0')) {
      number.text.Prepend('0');
   }
   number.zeros = precision - std::min(precision, number.text.View().size());
}

std::string_view Sign(const FormatSpec& spec, bool negative)
{
   if (negative) {
      return "-";
   }
   if (spec.plusSign) {
      return "+";
   }
   return spec.blankSign ? " " : "";
}

// A value's significant digits, between as many zeros as anyone asks for.
class FloatDigits {
public:
   FloatDigits(double value, DigitMode mode, int count)
      : digits_(bsd_float_digits(value, mode, count, &decimalPoint_, &negative_, &end_))
   {
   }

   explicit operator bool() const { return digits_ != nullptr; }
   char operator[](int index) const { return index >= 0 && index < Count() ? Text()[index] : '0'; }

   std::string_view Text() const { return {digits_.get(), end_}; }
   int Count() const { return static_cast<int>(Text().size()); }
   int DecimalPoint() const { return decimalPoint_; }
   int Exponent() const { return decimalPoint_ - 1; }
   bool Negative() const { return negative_ != 0; }

private:
   struct Deleter {
      void operator()(char* digits) const { bsd_free_digits(digits); }
   };

   // Set while digits_ is initialised, so they must stand before it.
   int decimalPoint_ = 0;
   int negative_ = 0;
   char* end_ = nullptr;
   std::unique_ptr<char, Deleter> digits_;
};

bool IsUpperCase(const FormatSpec& spec)
{
   return spec.letter < 'a';
}

// The decimal point and, behind it, count digits from the given index on.
void PrependFraction(const FormatSpec& spec, const FloatDigits& digits, int first, int count,
                     NumberText& text)
{
   for (int index = first + count - 1; index >= first; index--) {
      text.Prepend(digits[index]);
   }
   if (count > 0 || spec.alternate) {
      text.Prepend(localeconv()->decimal_point[0]);
   }
}

void PrependFixed(const FormatSpec& spec, const FloatDigits& digits, int decimals, NumberText& text)
{
   PrependFraction(spec, digits, digits.DecimalPoint(), decimals, text);
   DigitGrouper grouper(text, spec.group);
   int index = digits.DecimalPoint();
   do {
      grouper.Prepend(digits[--index]);
   } while (index > 0);
}

void PrependScientific(const FormatSpec& spec, const FloatDigits& digits, int decimals,
                       NumberText& text)
{
   const unsigned magnitude = std::abs(digits.Exponent());
   PrependDigits<10>(magnitude, kLowerDigits, false, text);
   if (magnitude < 10) {
      text.Prepend('0');
   }
   text.Prepend(digits.Exponent() < 0 ? '-' : '+');
   text.Prepend(IsUpperCase(spec) ? 'E' : 'e');
   PrependFraction(spec, digits, 1, decimals, text);
   text.Prepend(digits[0]);
}

void PrependGeneral(const FormatSpec& spec, const FloatDigits& digits, int significant,
                    NumberText& text)
{
   const int shown = spec.alternate ? significant : digits.Count();
   if (digits.Exponent() >= kLowestFixedExponent && digits.Exponent() < significant) {
      PrependFixed(spec, digits, std::max(shown - digits.DecimalPoint(), 0), text);
   } else {
      PrependScientific(spec, digits, shown - 1, text);
   }
}

void FormatNonFinite(const FormatSpec& spec, std::string_view name, FormattedNumber& number)
{
   number.prefix = Sign(spec, name.starts_with('-'));
   for (; !name.empty() && name.back() != '-'; name.remove_suffix(1)) {
      number.text.Prepend(IsUpperCase(spec) ? name.back() - 'a' + 'A' : name.back());
   }
}

} // namespace

void FormatSigned(const FormatSpec& spec, int64_t value, FormattedNumber& number)
{
   const auto bits = static_cast<uint64_t>(value);
   number.prefix = Sign(spec, value < 0);
   FormatMagnitude(spec, value < 0 ? 0 - bits : bits, number);
}

void FormatUnsigned(const FormatSpec& spec, uint64_t value, FormattedNumber& number)
{
   if (spec.alternate && value != 0 && (spec.letter == 'x' || spec.letter == 'X')) {
      number.prefix = IsUpperCase(spec) ? "0X" : "0x";
   }
   FormatMagnitude(spec, value, number);
}

bool FormatFloat(const FormatSpec& spec, double value, FormattedNumber& number)
{
   const bool fixed = spec.letter == 'f' || spec.letter == 'F';
   const bool scientific = spec.letter == 'e' || spec.letter == 'E';
   const auto precision = static_cast<int>(
      std::min<size_t>(spec.precision.value_or(kDefaultFloatPrecision), INT_MAX - 1));
   const int significant = scientific ? precision + 1 : std::max(precision, 1);

   const FloatDigits digits(value, fixed ? DigitMode::kFraction : DigitMode::kSignificant,
                            fixed ? precision : significant);
   if (!digits) {
      return false;
   }
   if (!std::isfinite(value)) {
      FormatNonFinite(spec, digits.Text(), number);
      return true;
   }

   number.prefix = Sign(spec, digits.Negative());
   if (fixed) {
      PrependFixed(spec, digits, precision, number.text);
   } else if (scientific) {
      PrependScientific(spec, digits, precision, number.text);
   } else {
      PrependGeneral(spec, digits, significant, number.text);
   }
   return true;
}
