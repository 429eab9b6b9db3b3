#include "lib/misc/msgfmtParse.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kConversions = "ACEFGSXacdefginopsux";

// What may stand before the conversion character. The scan leaves their order to MsgFmt_ParseSpec.
constexpr std::string_view kSpecCharacters = " #'+-.0123456789ILZhjlqtz";

struct Flag {
   char character;
   MsgFmtFlags bit;
};

constexpr Flag kFlags[] = {
   {'#', kMsgFmtAlternate}, {'0', kMsgFmtZeroPad}, {'-', kMsgFmtLeft},
   {' ', kMsgFmtBlank},     {'+', kMsgFmtPlus},    {'\'', kMsgFmtGroup},
};

struct Modifier {
   std::string_view text;
   char code;
};

// A text comes before the shorter ones that it begins with.
constexpr Modifier kModifiers[] = {
   {"hh", 'H'}, {"h", 'h'}, {"ll", 'L'}, {"l", 'l'},   {"q", 'L'},    {"L", 'L'}, {"j", 'j'},
   {"t", 't'},  {"z", 'z'}, {"Z", 'z'},  {"I64", 'L'}, {"I32", '\0'}, {"I", 'z'},
};

// The MsgFmtTake functions remove what they read from the front of the text.

std::string_view MsgFmtTake(std::string_view& text, size_t length)
{
   const std::string_view taken = text.substr(0, length);
   text.remove_prefix(taken.size());
   return taken;
}

bool MsgFmtTakeIf(std::string_view& text, std::string_view prefix)
{
   const bool present = text.starts_with(prefix);
   text.remove_prefix(present ? prefix.size() : 0);
   return present;
}

// The number of "12$"; empty, with nothing taken, when the text does not begin like that.
std::string_view MsgFmtTakePosition(std::string_view& text)
{
   std::string_view rest = text;
   const std::string_view digits = MsgFmtTake(rest, rest.find_first_not_of(kDigits));
   if (digits.empty() || digits.front() == '0' || !MsgFmtTakeIf(rest, "$")) {
      return {};
   }
   text = rest;
   return digits;
}

// Everything up to and with the conversion character; empty when that does not come.
std::string_view MsgFmtTakeConversion(std::string_view& text)
{
   const size_t last = text.find_first_not_of(kSpecCharacters);
   if (last == text.npos || kConversions.find(text[last]) == kConversions.npos) {
      return {};
   }
   return MsgFmtTake(text, last + 1);
}

// Leaves *number alone when there are no digits. False when they exceed an int.
bool MsgFmtTakeNumber(std::string_view& text, int* number)
{
   const std::string_view digits = MsgFmtTake(text, text.find_first_not_of(kDigits));
   return digits.empty() ||
          std::from_chars(digits.begin(), digits.end(), *number).ec == std::errc();
}

uint32_t MsgFmtTakeFlags(std::string_view& text)
{
   uint32_t flags = 0;
   for (; !text.empty(); text.remove_prefix(1)) {
      const Flag* flag = std::ranges::find(kFlags, text.front(), &Flag::character);
      if (flag == std::end(kFlags)) {
         break;
      }
      flags |= flag->bit;
   }
   return flags;
}

char MsgFmtTakeModifier(std::string_view& text)
{
   for (const Modifier& modifier : kModifiers) {
      if (MsgFmtTakeIf(text, modifier.text)) {
         return modifier.code;
      }
   }
   return '\0';
}

class Scanner {
public:
   Scanner(MsgFmt_LiteralFn onLiteral, MsgFmt_ConversionFn onConversion, void* clientData)
      : onLiteral_(onLiteral), onConversion_(onConversion), clientData_(clientData)
   {
   }

   int Scan(std::string_view rest)
   {
      // The second sign of "%%" is not looked at again: it begins the next literal run.
      for (bool escaped = false;;) {
         const std::string_view literal = MsgFmtTake(rest, rest.find('%', escaped ? 1 : 0));
         if (!MsgFmtTakeIf(rest, "%")) {
            return EmitLiteral(literal);
         }
         escaped = rest.starts_with('%');
         if (const int status = escaped ? EmitLiteral(literal) : EmitConversion(literal, rest)) {
            return status;
         }
      }
   }

private:
   int EmitLiteral(std::string_view literal) const
   {
      return onLiteral_ && !literal.empty() ? std::min(onLiteral_(clientData_, literal), 0) : 0;
   }

   // The literal before the conversion is held back until the conversion has proved sound.
   int EmitConversion(std::string_view literal, std::string_view& rest)
   {
      std::string_view position = MsgFmtTakePosition(rest);
      const std::string_view conversion = MsgFmtTakeConversion(rest);
      if (++conversions_ == 1) {
         numbered_ = !position.empty();
      }
      if (conversion.empty() || numbered_ == position.empty()) {
         return kMsgFmtMalformed;
      }

      char count[std::numeric_limits<size_t>::digits10 + 1];
      if (!numbered_) {
         position = {count, std::to_chars(count, std::end(count), conversions_).ptr};
      }
      if (const int status = EmitLiteral(literal)) {
         return status;
      }
      return std::min(onConversion_(clientData_, position, conversion), 0);
   }

   MsgFmt_LiteralFn onLiteral_;
   MsgFmt_ConversionFn onConversion_;
   void* clientData_;
   size_t conversions_ = 0;
   bool numbered_ = false;
};

} // namespace

int MsgFmt_Parse(MsgFmt_LiteralFn onLiteral, MsgFmt_ConversionFn onConversion, void* clientData,
                 const char* format)
{
   return Scanner(onLiteral, onConversion, clientData).Scan(format);
}

int MsgFmt_ParseSpec(std::string_view position, std::string_view conversion, MsgFmt_Spec* spec)
{
   *spec = {0, 0, kMsgFmtNotGiven, kMsgFmtNotGiven, '\0', '\0'};
   if (!MsgFmtTakeNumber(position, &spec->position) || !position.empty() || spec->position < 1) {
      return kMsgFmtMalformed;
   }

   spec->flags = MsgFmtTakeFlags(conversion);
   if (!MsgFmtTakeNumber(conversion, &spec->width)) {
      return kMsgFmtMalformed;
   }
   if (MsgFmtTakeIf(conversion, ".")) {
      spec->precision = 0;
      if (!MsgFmtTakeNumber(conversion, &spec->precision)) {
         return kMsgFmtMalformed;
      }
   }
   spec->modifier = MsgFmtTakeModifier(conversion);
   if (conversion.size() != 1 || kConversions.find(conversion.front()) == kConversions.npos) {
      return kMsgFmtMalformed;
   }
   spec->conversion = conversion.front();
   return 0;
}
