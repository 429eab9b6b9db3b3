// Takes a printf-style format apart. "*" as a width or precision is not part of the language.

#pragma once

#include <cstdint>
#include <string_view>

constexpr int kMsgFmtOutOfMemory = -1;
constexpr int kMsgFmtMalformed = -2;

// A negative result stops the scan.
using MsgFmt_LiteralFn = int (*)(void* clientData, std::string_view text);
using MsgFmt_ConversionFn = int (*)(void* clientData, std::string_view position,
                                    std::string_view conversion);

// Hands the format's pieces to the callbacks in order; onLiteral may be nullptr. Both "%2$-5d" and
// a second conversion "%-5d" come as the position "2" and the conversion "-5d", but one format may
// not mix the two styles. Returns 0, a callback's negative result or kMsgFmtMalformed.
int MsgFmt_Parse(MsgFmt_LiteralFn onLiteral, MsgFmt_ConversionFn onConversion, void* clientData,
                 const char* format);

enum MsgFmtFlags : uint32_t {
   kMsgFmtAlternate = 1, // #
   kMsgFmtZeroPad = 2,   // 0
   kMsgFmtLeft = 4,      // -
   kMsgFmtBlank = 8,     // a blank
   kMsgFmtPlus = 16,     // +
   kMsgFmtGroup = 32,    // '
};

constexpr int kMsgFmtNotGiven = -1;

struct MsgFmt_Spec {
   int position; // from 1
   uint32_t flags;
   int width;     // or kMsgFmtNotGiven
   int precision; // or kMsgFmtNotGiven
   char modifier; // as written, but H for hh, L for ll, q, I64, z for Z, I, and 0 for I32
   char conversion;
};

// Reads the two texts of a conversion. Returns 0 or kMsgFmtMalformed.
int MsgFmt_ParseSpec(std::string_view position, std::string_view conversion, MsgFmt_Spec* spec);
