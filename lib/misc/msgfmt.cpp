/*
 * Collects the arguments of a printf-like format into an array, so that the text can be formatted
 * later. It takes two passes, because conversions may name positions in any order while a va_list
 * must be read from the front with known types. First MsgFmt_Parse calls MsgFmtGetArg1, which
 * notes the type of each argument; then MsgFmtFetchValues reads the values and copies the strings.
 * A collector carries the state through both. Memory comes either from the heap or from the
 * caller's buffer, and an error replaces all that was collected.
 */
#include "lib/misc/msgfmt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "lib/misc/diagnostics.h"
#include "lib/misc/err.h"
#include "lib/misc/msgfmtParse.h"
#include "lib/string/str.h"

namespace {

constexpr PanicSite kNoErrorText = {"lib/misc/msgfmt", 1580};
constexpr size_t kMinSlots = 4;

struct MsgFmtCollector {
   MsgFmt_Arg* args;
   int numArgs;
   // Slots on the heap, used or not. Stays 0 with a caller's buffer.
   size_t numAllocated;
   char* error;

   // The caller's buffer; nullptr when everything goes to the heap.
   char* buffer;
   // Bytes taken from the front of the buffer, alignment gaps included.
   size_t bufferUsed;
   size_t bufferSize;
};

// Room for `count` items in the buffer or on the heap; nullptr when there is none.
template <typename T>
T* MsgFmtAllocate(MsgFmtCollector* collector, size_t count)
{
   const size_t size = count * sizeof(T);
   if (!collector->buffer) {
      return static_cast<T*>(malloc(size));
   }
   void* block = collector->buffer + collector->bufferUsed;
   size_t room = collector->bufferSize - collector->bufferUsed;
   // Moves block up to the next aligned address and takes the gap off room; null means that it
   // does not fit.
   if (!std::align(alignof(T), size, block, room)) {
      return nullptr;
   }
   // With 100 bytes, 5 of them used, and 16 wanted at a multiple of 8, room drops from 95 to 92 in
   // an aligned buffer, and 100 - 92 + 16 = 24 bytes are then used.
   collector->bufferUsed = collector->bufferSize - room + size;
   return static_cast<T*>(block);
}

void MsgFmtReleaseArgs(MsgFmtCollector* collector)
{
   // Strings and array in a buffer are not heap blocks, so they are given up by resetting the
   // counts below.
   if (!collector->buffer) {
      MsgFmt_FreeArgs(collector->args, collector->numArgs);
   }
   collector->args = nullptr;
   collector->numArgs = 0;
   collector->numAllocated = 0;
   collector->bufferUsed = 0;
}

// Drops what has been collected and records the error text in its place.
void MsgFmtError(MsgFmtCollector* collector, const char* format, ...)
{
   // Must come first: in a buffer, the error text is written over the arguments.
   MsgFmtReleaseArgs(collector);

   va_list args;
   va_start(args, format);
   if (!collector->buffer) {
      collector->error = Str_Vasprintf(nullptr, format, args);
      Verify(collector->error != nullptr, kNoErrorText);
   } else if (collector->bufferSize > 0) {
      const int length = Str_Vsnprintf(collector->buffer, collector->bufferSize, format, args);
      // The extra byte is the terminator. A negative length counts as a full buffer.
      collector->bufferUsed = length < 0 ? collector->bufferSize : static_cast<size_t>(length) + 1;
      collector->error = collector->buffer;
   }
   va_end(args);
}

// Makes the array hold at least `count` slots. nullptr when there is no room.
MsgFmt_Arg* MsgFmtEnlargeArray(MsgFmtCollector* collector, size_t count)
{
   if (collector->buffer) {
      // No string has been copied yet, so the array is all there is and grows in place.
      collector->bufferUsed = 0;
      return MsgFmtAllocate<MsgFmt_Arg>(collector, count);
   }
   if (count <= collector->numAllocated) {
      return collector->args;
   }
   // Grows by more than was asked for to save calls: 1 slot allocates 4, the fifth raises that to
   // 4 + 5 = 9.
   collector->numAllocated = std::max(kMinSlots, collector->numAllocated + count);
   // If realloc fails, the old block stays valid and is still in collector->args, so it can be
   // released.
   return static_cast<MsgFmt_Arg*>(
      realloc(collector->args, collector->numAllocated * sizeof(MsgFmt_Arg)));
}

// Positions count from 1. Asking for position 3 first creates slots 1 to 3, zeroed, which the rest
// of the code takes as unseen with precision 0. The pointer is good until the array grows again.
MsgFmt_Arg* MsgFmtSlot(MsgFmtCollector* collector, int position)
{
   if (position > collector->numArgs) {
      MsgFmt_Arg* args = MsgFmtEnlargeArray(collector, position);
      if (!args) {
         return nullptr;
      }
      memset(args + collector->numArgs, 0, (position - collector->numArgs) * sizeof(MsgFmt_Arg));
      collector->args = args;
      collector->numArgs = position;
   }
   return &collector->args[position - 1];
}

// kMsgFmtUnseen for what cannot be collected: %n and long doubles.
MsgFmt_ArgType MsgFmtTypeOf(const MsgFmt_Spec& spec)
{
   const auto modifiedBy = [&](std::string_view codes) {
      return codes.find(spec.modifier) != codes.npos;
   };
   switch (spec.conversion) {
   case 'c':
   case 'C':
      return kMsgFmtInt32;
   case 'd':
   case 'i':
   case 'o':
   case 'u':
   case 'x':
   case 'X':
      // A plain 'l' stays at 32 bits, which is the size of long on Windows.
      return modifiedBy("Ljtz") ? kMsgFmtInt64 : kMsgFmtInt32;
   case 'p':
      return kMsgFmtPointer;
   case 's':
      return modifiedBy("lLj") ? kMsgFmtUtf16 : kMsgFmtUtf8;
   case 'S':
      return kMsgFmtUtf16;
   case 'n':
      return kMsgFmtUnseen;
   default:
      // What is left are the floating-point conversions; a float is passed as a double in variable
      // arguments.
      return modifiedBy("Lj") ? kMsgFmtUnseen : kMsgFmtDouble;
   }
}

// One copy of a string has to serve every conversion that prints it.
int MsgFmtWiderPrecision(int left, int right)
{
   // Precisions 5 and 8 keep 8 characters; if one conversion has no precision, the whole string is
   // kept.
   return left == kMsgFmtNotGiven || right == kMsgFmtNotGiven ? kMsgFmtNotGiven
                                                              : std::max(left, right);
}

int MsgFmtGetArg1(void* clientData, std::string_view position, std::string_view conversion)
{
   auto* collector = static_cast<MsgFmtCollector*>(clientData);
   const auto refuse = [&](const char* format, auto... details) {
      MsgFmtError(collector, format, details..., static_cast<int>(position.size()), position.data(),
                  static_cast<int>(conversion.size()), conversion.data());
      return kMsgFmtMalformed;
   };

   MsgFmt_Spec spec;
   if (const int status = MsgFmt_ParseSpec(position, conversion, &spec)) {
      return refuse("MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", type \"%.*s\"", status);
   }
   MsgFmt_Arg* arg = MsgFmtSlot(collector, spec.position);
   if (!arg) {
      MsgFmtError(collector, "MsgFmtGetArg1: out of memory at arg %d", spec.position);
      return kMsgFmtOutOfMemory;
   }

   const MsgFmt_ArgType type = MsgFmtTypeOf(spec);
   // Tested before the general case below, which would catch it too, to give it a message of its
   // own.
   if (spec.conversion == 'n') {
      return refuse("MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"");
   }
   if (type == kMsgFmtUnseen) {
      return refuse("MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"",
                    spec.modifier, spec.conversion);
   }
   // Several conversions may share one argument, but it can be read from the va_list just once and
   // so needs a single type.
   if (arg->type != kMsgFmtUnseen && arg->type != type) {
      return refuse(
         "MsgFmtGetArg1: incompatible specifiers for argument %d, old type %d, new type %d, pos \"%.*s\", type \"%.*s\"",
         spec.position, arg->type, type);
   }
   arg->type = type;
   arg->precision = MsgFmtWiderPrecision(arg->precision, spec.precision);
   return 0;
}

// With a precision, the text need not be terminated.
template <typename Char>
bool MsgFmtCopyString(MsgFmtCollector* collector, const Char* text, int precision, Char** copy)
{
   if (!text) {
      return true;
   }
   const size_t limit = precision == kMsgFmtNotGiven ? SIZE_MAX : precision;
   size_t length = 0;
   // The limit is tested before the character, so nothing beyond the precision is read.
   while (length < limit && text[length] != 0) {
      length++;
   }
   *copy = MsgFmtAllocate<Char>(collector, length + 1);
   if (!*copy) {
      return false;
   }
   *std::copy_n(text, length, *copy) = 0;
   return true;
}

bool MsgFmtCopyUtf8(MsgFmtCollector* collector, const char* text, MsgFmt_Arg* arg)
{
   // Text that is recognised as an error message also keeps its code; the copy is made either way.
   if (const int32_t code = Err_TextToCode(text); code != kErrUnknownText) {
      arg->type = kMsgFmtErrorText;
      arg->errorKind = kMsgFmtWindowsError;
      arg->errorCode = code;
   }
   return MsgFmtCopyString(collector, text, arg->precision, &arg->value.utf8);
}

int MsgFmtFetchValues(MsgFmtCollector* collector, va_list values)
{
   for (int index = 0; index < collector->numArgs; index++) {
      MsgFmt_Arg* arg = &collector->args[index];
      bool stored = true;
      switch (arg->type) {
      // No conversion named this position, so its size is unknown and nothing after it could be
      // read from the va_list.
      case kMsgFmtUnseen:
         MsgFmtError(collector, "MsgFmt_GetArgs: gap in arguments at position %d", index + 1);
         return kMsgFmtMalformed;
      case kMsgFmtInt32:
      case kMsgFmtOtherInt32:
         arg->value.int32 = va_arg(values, int32_t);
         break;
      case kMsgFmtInt64:
         arg->value.int64 = va_arg(values, int64_t);
         break;
      case kMsgFmtPointer:
         arg->value.pointer = va_arg(values, void*);
         break;
      case kMsgFmtDouble:
         arg->value.real = va_arg(values, double);
         break;
      case kMsgFmtUtf8:
      case kMsgFmtErrorText:
         stored = MsgFmtCopyUtf8(collector, va_arg(values, const char*), arg);
         break;
      case kMsgFmtUtf16:
      case kMsgFmtOtherUtf16:
         stored = MsgFmtCopyString(collector, va_arg(values, const wchar_t*), arg->precision,
                                   &arg->value.utf16);
         break;
      }
      if (!stored) {
         // Strings not fetched yet are still null in their zeroed slots, so the caller can release
         // the array in this state.
         return kMsgFmtOutOfMemory;
      }
      // The copy has been cut already, so the precision has done its work.
      arg->precision = 0;
   }
   return 0;
}

const char* MsgFmtStatusFormat(int status)
{
   switch (status) {
   case kMsgFmtMalformed:
      return "MsgFmt_GetArgs: error in format string";
   case kMsgFmtOutOfMemory:
      return "MsgFmt_GetArgs: out of memory";
   default:
      return "MsgFmt_GetArgs: error %d";
   }
}

bool MsgFmtCollect(MsgFmtCollector* collector, const char* format, va_list values)
{
   int status = MsgFmt_Parse(nullptr, MsgFmtGetArg1, collector, format);
   if (status == 0) {
      status = MsgFmtFetchValues(collector, values);
   }
   // A specific message recorded earlier is kept; the general one fills in where there is none, as
   // when a string could not be copied.
   if (status != 0 && !collector->error) {
      MsgFmtError(collector, MsgFmtStatusFormat(status), status);
   }
   return status == 0;
}

} // namespace

bool MsgFmt_GetArgs(const char* format, va_list values, MsgFmt_Arg** args, int* numArgs,
                    char** error)
{
   return MsgFmt_GetArgsWithBuf(format, values, args, numArgs, error, nullptr, nullptr);
}

bool MsgFmt_GetArgsWithBuf(const char* format, va_list values, MsgFmt_Arg** args, int* numArgs,
                           char** error, void* buffer, size_t* bufferSize)
{
   MsgFmtCollector collector = {};
   collector.buffer = static_cast<char*>(buffer);
   // The size is read only with a buffer, so bufferSize may be null without one.
   collector.bufferSize = buffer ? *bufferSize : 0;

   const bool collected = MsgFmtCollect(&collector, format, values);
   if (args) {
      *args = collector.args;
   } else if (collected) {
      // Nobody would receive the array, so it is released here. After a failure MsgFmtError has
      // done that already.
      MsgFmtReleaseArgs(&collector);
   }
   if (numArgs) {
      *numArgs = collector.numArgs;
   }
   if (bufferSize) {
      *bufferSize = collector.bufferUsed;
   }
   *error = collector.error;
   return collected;
}

// For arrays from the heap; those in a caller's buffer must not come here. Null strings are fine,
// since free ignores them.
void MsgFmt_FreeArgs(MsgFmt_Arg* args, int numArgs)
{
   for (const MsgFmt_Arg& arg : std::span(args, numArgs)) {
      if (arg.type == kMsgFmtUtf8 || arg.type == kMsgFmtErrorText) {
         free(arg.value.utf8);
      } else if (arg.type == kMsgFmtUtf16 || arg.type == kMsgFmtOtherUtf16) {
         free(arg.value.utf16);
      }
   }
   free(args);
}
