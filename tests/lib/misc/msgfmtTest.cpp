#include "lib/misc/msgfmt.h"

#include <random>
#include <span>
#include <sstream>

#include <gmock/gmock.h>

#include "lib/misc/err.h"
#include "lib/misc/memory.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(realloc);

namespace {

using namespace std::string_view_literals;
using testing::StartsWith;

// Each slot as "type:value ".
std::string Show(std::span<const MsgFmt_Arg> args)
{
   std::ostringstream out;
   for (const auto& [type, value, errorKind, errorCode, precision] : args) {
      EXPECT_EQ(precision, 0);
      out << type << ":";
      if (type == kMsgFmtInt32) {
         out << value.int32;
      } else if (type == kMsgFmtDouble) {
         out << value.real;
      } else if (type == kMsgFmtInt64 || type == kMsgFmtPointer || !value.pointer) {
         out << value.int64;
      } else {
         out << (type == kMsgFmtUtf16 ? Narrow(value.utf16) : value.utf8);
      }
      out << (errorKind != 0 ? "/" + std::to_string(errorKind) + "/" + std::to_string(errorCode)
                             : "")
          << " ";
   }
   return out.str();
}

// The slots, or the error text.
std::string Collect(const char* format, ...)
{
   va_list values;
   va_start(values, format);
   MsgFmt_Arg* args = nullptr;
   int count = 0;
   char* error = nullptr;
   const bool collected = MsgFmt_GetArgs(format, values, &args, &count, &error);
   va_end(values);

   EXPECT_EQ(collected, error == nullptr);
   const std::string shown = collected ? Show({args, args + count}) : HeapPtr<char>(error).get();
   MsgFmt_FreeArgs(args, count);
   return shown;
}

struct InBuffer {
   bool collected;
   MsgFmt_Arg* args;
   int count;
   char* error;
   size_t used;

   std::string Shown() const { return collected ? Show({args, args + count}) : error ? error : ""; }
};

InBuffer CollectInto(const GuardedBuffer& buffer, bool wantArgs, const char* format, ...)
{
   va_list values;
   va_start(values, format);
   InBuffer result = {false, nullptr, -1, nullptr, buffer.Size()};
   result.collected =
      MsgFmt_GetArgsWithBuf(format, values, wantArgs ? &result.args : nullptr, &result.count,
                            &result.error, buffer.Data(), &result.used);
   va_end(values);
   return result;
}

TEST(MsgFmt, ArgumentsAreTypedByTheirConversionsAndOrderedByPosition)
{
   EXPECT_EQ(Collect("100%%"), "");
   EXPECT_EQ(Collect("%2$s %1$d %1$x", -1, "b"), "1:-1 6:b ");
   EXPECT_EQ(Collect("%hhd %lu %I32o %c %lC", 1, 2, 3, 4, 5), "1:1 1:2 1:3 1:4 1:5 ");
   EXPECT_EQ(Collect("%I64i %jd %tX %Iu %p", 1ll << 32, -2ll, 3ll, 4ll, 5ll),
             "2:4294967296 2:-2 2:3 2:4 4:5 ");
   EXPECT_EQ(Collect("%f %lG %a", 0.5, -2.0, 1e100), "5:0.5 5:-2 5:1e+100 ");
   EXPECT_EQ(Collect("%hs %ls %S %js %s %S", "é", L"中", L"b", L"c", nullptr, nullptr),
             "6:é 7:中 7:b 7:c 6:0 7:0 ");
}

TEST(MsgFmt, AStringIsReadAsFarAsItsLongestUseAndNoFurther)
{
   const GuardedBuffer narrow("abc"sv);
   const GuardedBuffer wide(L"xy"sv);
   EXPECT_EQ(Collect("%.3s %.2S %.s %.9s", narrow.Data(), wide.Data(), "gone", "ok"),
             "6:abc 7:xy 6: 6:ok ");
   EXPECT_EQ(Collect("%1$s %1$.1s %2$.3s %2$.2s", "whole", "abcdef"), "6:whole 6:abc ");
}

TEST(MsgFmt, AnErrorTextKeepsItsCode)
{
   const std::string copy = Err_ErrorString(ERROR_DISK_FULL);
   EXPECT_EQ(Collect("%s %s", Err_ErrorString(ERROR_DISK_FULL), copy.c_str()),
             "9:" + copy + "/2/112 6:" + copy + " ");
}

TEST(MsgFmt, AFormatThatCannotBeCollectedSaysWhy)
{
   const std::pair<const char*, const char*> cases[] = {
      {"%s %1$d", "MsgFmt_GetArgs: error in format string"},
      {"%1$s %3$s", "MsgFmt_GetArgs: gap in arguments at position 2"},
      {"%s %5-d", R"(MsgFmtGetArg1: bad specifier, status -2, pos "2", type "5-d")"},
      {"%hn", R"(MsgFmtGetArg1: %n not supported, pos "1", type "hn")"},
      {"%1$llf", R"(MsgFmtGetArg1: %Lf not supported, pos "1", type "llf")"},
      {"%je", R"(MsgFmtGetArg1: %je not supported, pos "1", type "je")"},
      {"%1$d %1$s",
       R"(MsgFmtGetArg1: incompatible specifiers for argument 1, old type 1, new type 6, pos "1", type "s")"},
   };
   for (const auto& [format, error] : cases) {
      EXPECT_EQ(Collect(format, "text"), error);
   }

   const Replace limited(__imp_realloc, [real = __imp_realloc](void* block, size_t size) {
      return size < 100'000 ? real(block, size) : nullptr;
   });
   EXPECT_EQ(Collect("%1$s %2147483647$d"), "MsgFmtGetArg1: out of memory at arg 2147483647");
}

TEST(MsgFmt, ABufferHoldsTheSlotsAndThenTheAlignedStrings)
{
   constexpr size_t kSlots = 2 * sizeof(MsgFmt_Arg);
   const GuardedBuffer exact(kSlots + 8);
   const InBuffer stored = CollectInto(exact, true, "%s %S", "ab", L"c");
   EXPECT_EQ(stored.Shown(), "6:ab 7:c ");
   EXPECT_EQ(stored.used, exact.Size());
   EXPECT_EQ(stored.args[0].value.utf8, exact.Data() + kSlots);
   EXPECT_EQ(stored.args[1].value.utf16, exact.Data<wchar_t>() + kSlots / 2 + 2);

   EXPECT_THAT(CollectInto(exact, false, "%s", "a"),
               testing::FieldsAre(true, nullptr, 0, nullptr, 0u));

   const InBuffer noRoom = CollectInto(exact, true, "%s %S", "ab", L"cd");
   EXPECT_EQ(noRoom.error, exact.Data());
   EXPECT_EQ(noRoom.Shown(), "MsgFmt_GetArgs: out of memory");
   EXPECT_EQ(noRoom.used, noRoom.Shown().size() + 1);
   EXPECT_EQ(CollectInto(exact, true, "%d%d%d").Shown(), "MsgFmtGetArg1: out of memory at arg 3");
}

std::string RandomFormat(std::mt19937& random)
{
   // No piece ends in a digit that a "$" could follow, so no position is above 5.
   static constexpr const char* kPieces[] = {"%",  "%",   "%1$", "%2$", "%3$", "%s", "%S",
                                             "%d", "s",   "s",   "S",   "d",   "f",  "n",
                                             "l",  "I64", ".2",  "-",   "7",   "*",  "é"};
   std::string format;
   for (size_t pieces = random() % 6; pieces > 0; pieces--) {
      format += kPieces[random() % std::size(kPieces)];
   }
   return format;
}

TEST(MsgFmt, RandomFormatsStayInsideAnyBufferAndAgreeWithTheHeap)
{
   // Every argument is one pointer that reads as a number and as either kind of string.
   const GuardedBuffer argument(L"\u6261\u6463\0"sv);
   const char* const text = argument.Data();
   std::mt19937 random(20240229);
   int collected = 0;
   for (int round = 0; round < 5000; round++) {
      const std::string format = RandomFormat(random);
      const GuardedBuffer guardedFormat(format + '\0');
      const GuardedBuffer buffer(random() % 200);
      SCOPED_TRACE(format + " into " + std::to_string(buffer.Size()));

      const std::string onHeap = Collect(guardedFormat.Data(), text, text, text, text, text);
      const InBuffer result =
         CollectInto(buffer, true, guardedFormat.Data(), text, text, text, text, text);
      ASSERT_LE(result.used, buffer.Size());
      if (result.collected) {
         ASSERT_EQ(result.Shown(), onHeap);
         collected += result.count > 0;
      } else if (!onHeap.starts_with(result.Shown())) {
         ASSERT_THAT(result.Shown(),
                     StartsWith(std::string("MsgFmt").substr(0, buffer.Size() - 1)));
         ASSERT_TRUE(result.used == buffer.Size() ||
                     result.Shown().find("out of memory") != std::string::npos);
      }
   }
   EXPECT_GT(collected, 300);
}

} // namespace
