// Collects the arguments of a printf-style format, so that a message can be formatted later.

#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum MsgFmt_ArgType : int32_t {
   kMsgFmtUnseen = 0,
   kMsgFmtInt32 = 1,
   kMsgFmtInt64 = 2,
   kMsgFmtOtherInt32 = 3, // understood, but never collected
   kMsgFmtPointer = 4,
   kMsgFmtDouble = 5,
   kMsgFmtUtf8 = 6,
   kMsgFmtUtf16 = 7,
   kMsgFmtOtherUtf16 = 8, // understood, but never collected
   kMsgFmtErrorText = 9,  // UTF-8 that came from Err_ErrorString
};

constexpr int32_t kMsgFmtWindowsError = 2;

struct MsgFmt_Arg {
   MsgFmt_ArgType type;
   union {
      int32_t int32;
      int64_t int64;
      void* pointer;
      double real;
      char* utf8;     // a copy, as far as the format prints it; nullptr stays nullptr
      wchar_t* utf16; // likewise
   } value;
   int32_t errorKind; // kMsgFmtWindowsError for an error text
   int32_t errorCode;
   int32_t precision; // used while collecting
};

// Gives an array of the arguments in the order of their positions, for MsgFmt_FreeArgs; args and
// numArgs may be nullptr. On failure there is no array, and *error is a text for the caller to
// free; on success it is nullptr.
bool MsgFmt_GetArgs(const char* format, va_list values, MsgFmt_Arg** args, int* numArgs,
                    char** error);

// The same, but given a buffer of *bufferSize bytes it puts the array and its strings, or else the
// error text, there instead of on the heap. The error text is cut to fit, and is nullptr when the
// buffer has no bytes at all. *bufferSize becomes the number of bytes used.
bool MsgFmt_GetArgsWithBuf(const char* format, va_list values, MsgFmt_Arg** args, int* numArgs,
                           char** error, void* buffer, size_t* bufferSize);

void MsgFmt_FreeArgs(MsgFmt_Arg* args, int numArgs);
