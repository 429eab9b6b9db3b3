#include "lib/guestrpc/rpcOut.h"

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/fakeHost.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(malloc);

namespace {

using namespace std::string_literals;
using enum FakeHost::Upset;
using testing::ElementsAre;
using testing::FieldsAre;

constexpr size_t kUntouched = 999;
constexpr char kCannotSend[] = "RpcOut: Unable to send the RPCI command";
constexpr char kCannotReceive[] = "RpcOut: Unable to receive the result of the RPCI command";
constexpr char kInvalid[] = "RpcOut: Invalid format for the result of the RPCI command";

struct Result {
   bool succeeded;
   std::optional<std::string> reply;
   size_t length;
};

Result Ping(char* buffer = nullptr, size_t bufferSize = 0)
{
   char stale[] = "stale";
   char* reply = stale;
   Result result = {false, std::nullopt, kUntouched};
   result.succeeded = RpcOut_Exchange("ping pong", 4, buffer, bufferSize, &reply, &result.length);
   if (const HeapPtr<char> owner{reply}) {
      EXPECT_EQ(reply[result.length], '\0');
      result.reply.emplace(reply, result.length);
   }
   return result;
}

TEST(RpcOut, TheVerdictAndTheTextFollowTheHostsReply)
{
   const struct {
      std::string message;
      std::map<int, FakeHost::Upset> upsets;
      bool succeeded;
      std::string reply;
   } kCases[] = {
      {"1 ", {}, true, ""},
      {"1 two\0parts"s, {}, true, "two\0parts"s},
      {"0 Unknown command", {}, false, "Unknown command"},
      {"", {}, false, kInvalid},
      {"1", {}, false, kInvalid},
      {"10 ", {}, false, kInvalid},
      {"2 ", {}, false, kInvalid},
      {"1 ", {{3, kNoMessage}}, false, kInvalid},
      {"1 ", {{2, kRefuse}}, false, kCannotSend},
      {"1 ", {{5, kRefuse}}, false, kCannotReceive},
   };
   for (const auto& row : kCases) {
      FakeHost host;
      host.ReplyWith([&](const std::string& request) {
         EXPECT_EQ(request, "ping");
         return row.message;
      });
      host.UpsetSteps(row.upsets);
      EXPECT_THAT(Ping(), FieldsAre(row.succeeded, row.reply, row.reply.size())) << row.message;
   }
}

TEST(RpcOut, ARefusedCloseTakesAGoodReplyBack)
{
   FakeHost host;
   host.UpsetSteps({{6, kRefuse}});
   EXPECT_THAT(Ping(), FieldsAre(false, std::nullopt, 0));
}

TEST(RpcOut, AReplyThatCannotBeCopiedIsAFailure)
{
   FakeHost host;
   const std::string message = "1 " + std::string(1000, 'x');
   host.ReplyWith([&](const std::string&) { return message; });
   Replace noMemory(__imp_malloc, [real = __imp_malloc](size_t size) {
      return size == 1001 ? nullptr : real(size);
   });
   EXPECT_THAT(Ping(), FieldsAre(false, std::nullopt, kUntouched));
}

TEST(RpcOut, ACallersBufferMustHoldTheWholeMessage)
{
   FakeHost host;
   host.ReplyWith([](const std::string&) { return "1 ok"; });
   const GuardedBuffer enough(5);
   EXPECT_THAT(Ping(enough.Data(), enough.Size()), FieldsAre(true, "ok", 2));
   EXPECT_STREQ(enough.Data(), "1 ok");

   const GuardedBuffer tooSmall(4);
   EXPECT_EQ(Ping(tooSmall.Data(), tooSmall.Size()).reply, kCannotReceive);
}

TEST(RpcOut, WithoutAHypervisorOnlyTheBufferSaysWhy)
{
   EXPECT_THAT(Ping(), FieldsAre(false, std::nullopt, kUntouched));
   for (const std::string& expected : {""s, "\0"s, "RpcOut: Unable to o\0"s,
                                       "RpcOut: Unable to open the communication channel\0"s}) {
      const GuardedBuffer buffer(expected.size());
      EXPECT_THAT(Ping(buffer.Data(), buffer.Size()), FieldsAre(false, std::nullopt, kUntouched));
      EXPECT_EQ(buffer.Bytes(), expected);
   }
}

TEST(RpcOut, AFormattedRequestAlwaysHoldsABlank)
{
   const FakeHost host;
   size_t length = kUntouched;
   EXPECT_TRUE(RpcOut_ExchangeFormat(nullptr, &length, "%s", "100%"));
   EXPECT_EQ(length, kUntouched);

   char* reply = nullptr;
   EXPECT_TRUE(RpcOut_ExchangeFormat(&reply, nullptr, "set %S=%d", L"\u00E9", 7));
   const HeapPtr<char> owner(reply);
   EXPECT_STREQ(reply, "");

   // This character has no form in the default locale, so there is no request to send.
   EXPECT_FALSE(RpcOut_ExchangeFormat(&reply, nullptr, "set %C", L'\u20AC'));
   EXPECT_EQ(reply, nullptr);
   EXPECT_THAT(host.Requests(), ElementsAre("100% ", "set \xC3\xA9=7"));
}

} // namespace
