#include "common/hostLog.h"

#include <gmock/gmock.h>

#include "tests/support/fakeHost.h"
#include "tests/support/guardedBuffer.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;

const std::string kPrefix = "guest.log.text ==INSTLOG ";

TEST(HostLog, EveryFinishedLineIsOneRequest)
{
   const std::string longLine(3000, 'x');
   const struct {
      std::string text;
      std::vector<std::string> requests;
   } cases[] = {
      {"100%s\n", {kPrefix + "100%s"}},
      {"a\r\n\r\nb\r\n", {kPrefix + "a", kPrefix + "b"}},
      {"a\nunfinished", {kPrefix + "a"}},
      {"a\n\0b\n"s, {kPrefix + "a"}},
      {"\0a\n"s, {}},
      {longLine + "\n", {kPrefix + longLine}},
   };
   for (const auto& [text, requests] : cases) {
      const FakeHost host;
      const GuardedBuffer buffer(text);
      EXPECT_TRUE(Inst_SendLogToHost(buffer.Data(), buffer.Size()));
      EXPECT_EQ(host.Requests(), requests);
   }
}

TEST(HostLog, ARefusedPieceFailsTheCallButNotTheOtherPieces)
{
   FakeHost host;
   host.ReplyWith([](const std::string& request) { return request.ends_with("a") ? "0 " : "1 "; });
   std::string text = "a\nb\n";
   EXPECT_FALSE(Inst_SendLogToHost(text.data(), text.size()));
   EXPECT_EQ(text, "a\0b\0"s);

   EXPECT_FALSE(Inst_SendLogToHost(nullptr, 5));
   EXPECT_THAT(host.Requests(), ElementsAre(kPrefix + "a", kPrefix + "b", "log buf is NULL"));
}

} // namespace
