#include "lib/guestrpc/msgChannel.h"

#include <random>

#include <gmock/gmock.h>

#include "tests/support/fakeHost.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(realloc);

namespace {

using enum FakeHost::Upset;
using testing::ElementsAre;
using Upsets = std::map<int, FakeHost::Upset>;

constexpr bool kSteps = false;
constexpr bool kBlocks = true;

// An open channel to a host that answers every message with the same bytes.
struct EchoChannel : MsgChannel {
   explicit EchoChannel(char* callersBuffer = nullptr, size_t size = 0) : MsgChannel{}
   {
      host.ReplyWith(std::identity());
      EXPECT_TRUE(MsgChannel_Open(FakeHost::kRpci, this, callersBuffer, size));
   }
   ~EchoChannel() { MsgChannel_Close(this); }

   bool Send(std::string_view message)
   {
      const GuardedBuffer bytes(message);
      return MsgChannel_Send(this, bytes.Data(), bytes.Size());
   }

   std::optional<std::string> Echo(std::string_view message)
   {
      const char* bytes = "";
      size_t size = 99;
      if (!Send(message) || !MsgChannel_Receive(this, &bytes, &size)) {
         return std::nullopt;
      }
      EXPECT_EQ(bytes[size], '\0');
      return std::string(bytes, size);
   }

   FakeHost host;
};

TEST(MsgChannel, MessagesOfEveryLengthTravelBothWaysAtBothBandwidths)
{
   const std::string_view text("\xFF\x80zero\0 and more", 16);
   for (const bool blocks : {kSteps, kBlocks}) {
      for (size_t size = 0; size <= text.size(); size++) {
         const GuardedBuffer buffer(size + 1);
         EchoChannel channel(buffer.Data(), buffer.Size());
         channel.host.UseBlocks(blocks);
         EXPECT_EQ(channel.Echo(text.substr(0, size)), text.substr(0, size));
         EXPECT_THAT(channel.host.Requests(), ElementsAre(text.substr(0, size)));
      }
   }
}

TEST(MsgChannel, CheckpointsRestartATransferAndRefusalsEndIt)
{
   const struct {
      bool blocks;
      const char* message;
      Upsets upsets;
      bool arrives;
      const char* steps;
   } kCases[] = {
      {kSteps, "", {}, true, "open size ask ack"},
      {kBlocks, "", {}, true, "open size ask ack"},

      {kSteps,
       "hello",
       {{3, kCheckpoint}, {5, kCheckpoint}},
       true,
       "open size put put size put size put put ask get get ack"},
      {kSteps, "hello", {{6, kCheckpoint}}, true, "open size put put ask get get ask get get ack"},
      {kSteps, "hi", {{5, kCheckpoint}}, true, "open size put ask get ack ask get ack"},
      {kBlocks,
       "hello",
       {{2, kCheckpoint}, {6, kCheckpoint}},
       true,
       "open size write size write ask read ask read ack"},

      // A size step is never repeated on its own account.
      {kSteps, "hi", {{1, kCheckpoint}}, false, "open size"},
      {kSteps, "hi", {{3, kCheckpoint}}, false, "open size put ask"},
      {kSteps, "hi", {{4, kCheckpoint}, {5, kRefuse}}, false, "open size put ask get ask"},

      {kSteps, "hello", {{2, kRefuse}}, false, "open size put"},
      {kBlocks, "hello", {{2, kRefuse}}, false, "open size write"},
      {kSteps, "hi", {{3, kWrongType}}, false, "open size put ask"},
      {kSteps, "hello", {{6, kRefuse}}, false, "open size put put ask get get get-failed"},
      {kSteps, "hi", {{4, kWrongType}}, false, "open size put ask get get-failed"},
      {kBlocks, "hi", {{4, kRefuse}}, false, "open size write ask read get-failed"},
      {kSteps, "hi", {{5, kRefuse}}, false, "open size put ask get ack ack-failed"},
      {kBlocks, "hi", {{5, kRefuse}}, false, "open size write ask read ack get-failed"},
      {kBlocks, "", {{3, kRefuse}}, false, "open size ask ack ack-failed"},
   };
   for (const auto& [blocks, message, upsets, arrives, steps] : kCases) {
      SCOPED_TRACE(steps);
      EchoChannel channel;
      channel.host.UseBlocks(blocks);
      channel.host.UpsetSteps(upsets);
      EXPECT_EQ(channel.Echo(message), arrives ? std::optional(message) : std::nullopt);
      EXPECT_EQ(channel.host.Steps(), steps);
   }
}

TEST(MsgChannel, OpeningFallsBackToAChannelWithoutCookies)
{
   FakeHost host;
   host.UpsetSteps({{0, kRefuse}, {1, kRefuse}, {2, kRefuse}});
   MsgChannel channel = {};
   char buffer[4];
   EXPECT_FALSE(MsgChannel_Open(FakeHost::kRpci, &channel, buffer, sizeof buffer));
   EXPECT_THAT(channel, testing::FieldsAre(0, nullptr, 0, false, 0, 0));

   EXPECT_TRUE(MsgChannel_Open(FakeHost::kRpci, &channel, buffer, sizeof buffer));
   EXPECT_TRUE(MsgChannel_Close(&channel));
   EXPECT_EQ(host.Steps(), "open open-plain open open-plain close");
   EXPECT_EQ(channel.buffer, nullptr);
}

TEST(MsgChannel, NoMessageIsSuccessWithNothingTouched)
{
   EchoChannel channel;
   const char* bytes = "before";
   size_t size = 6;
   EXPECT_TRUE(MsgChannel_Receive(&channel, &bytes, &size));
   EXPECT_STREQ(bytes, "before");
   EXPECT_EQ(size, 0u);
   EXPECT_EQ(channel.buffer, nullptr);
   EXPECT_EQ(channel.host.Steps(), "open ask");
}

TEST(MsgChannel, ACallersBufferMustHoldTheTerminatorToo)
{
   for (const auto& [message, steps] : {std::pair{"four", "open size put ask get-failed"},
                                        std::pair{"", "open size ask ack-failed"}}) {
      const GuardedBuffer buffer(strlen(message));
      EchoChannel channel(buffer.Data(), buffer.Size());
      EXPECT_EQ(channel.Echo(message), std::nullopt);
      EXPECT_EQ(channel.host.Steps(), steps);
   }
}

TEST(MsgChannel, ItsOwnBufferFitsTheLongestMessageAndSurvivesAFailureToGrow)
{
   EchoChannel channel(nullptr, 100); // a size without a buffer is no room
   for (const auto& [message, size] : {std::pair{"abc", 4u}, {"abcdefg", 8u}, {"a", 8u}}) {
      EXPECT_EQ(channel.Echo(message), message);
      EXPECT_EQ(channel.bufferSize, size);
   }

   Replace noMemory(__imp_realloc, FAIL_WITH(ERROR_NOT_ENOUGH_MEMORY));
   EXPECT_EQ(channel.Echo("abcdefgh"), std::nullopt);
   EXPECT_THAT(channel.host.Steps(), testing::EndsWith("ask get-failed"));
   EXPECT_EQ(channel.Echo("abcdefg"), "abcdefg");
}

TEST(MsgChannel, EveryOperationFailsWithoutAHypervisor)
{
   MsgChannel channel = {};
   const char* bytes = nullptr;
   size_t size = 0;
   EXPECT_FALSE(MsgChannel_Open(FakeHost::kRpci, &channel, nullptr, 0));
   EXPECT_FALSE(MsgChannel_Send(&channel, "", 0));
   EXPECT_FALSE(MsgChannel_Receive(&channel, &bytes, &size));
   EXPECT_FALSE(MsgChannel_Close(&channel));
}

// Answers with random bits, leaning towards those that let a transfer go on, and moves as many
// bytes as the guest offers. Half of its refusals are no checkpoints, so every transfer ends.
void AnswerAtRandom(std::mt19937_64& random, PortInstruction instruction, CONTEXT& regs)
{
   const auto mostly = [&] { return random() % 8 != 0; };
   const uint16_t type = HIWORD(regs.Rcx);
   if (instruction == PortInstruction::kInBytes) {
      memset(reinterpret_cast<void*>(regs.Rdi), 'x', regs.Rcx);
   } else if (instruction == PortInstruction::kOutBytes) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(regs.Rsi), regs.Rcx),
                std::string(regs.Rcx, GuardedBuffer::kFiller));
   }
   for (DWORD64* slot : {&regs.Rax, &regs.Rbx, &regs.Rcx, &regs.Rdx, &regs.Rsi, &regs.Rdi}) {
      *slot = random();
   }
   if (mostly()) {
      (instruction == PortInstruction::kIn ? regs.Rcx : regs.Rbx) |= 0x30000;
   }
   if (instruction == PortInstruction::kIn && mostly()) {
      regs.Rdx = type == 3 ? 0x10000 : 0x20000;
      regs.Rbx = mostly() ? random() % 20 : UINT32_MAX - random() % 2;
   }
}

TEST(MsgChannel, RandomAnswersNeverLeadOutsideTheBuffers)
{
   std::mt19937_64 random(20240611);
   const PortTrap host(std::bind_front(AnswerAtRandom, std::ref(random)));
   int received = 0;
   for (int round = 0; round < 1000; round++) {
      const GuardedBuffer request(random() % 20);
      const GuardedBuffer buffer(random() % 20);
      MsgChannel channel = {};
      if (!MsgChannel_Open(FakeHost::kRpci, &channel, buffer.Data(), buffer.Size())) {
         continue;
      }
      MsgChannel_Send(&channel, request.Data(), request.Size());
      const char* bytes = nullptr;
      size_t size = 0;
      if (MsgChannel_Receive(&channel, &bytes, &size) && size > 0) {
         ASSERT_EQ(bytes, buffer.Data());
         ASSERT_LT(size, buffer.Size());
         EXPECT_EQ(bytes[size], '\0');
         received++;
      }
      MsgChannel_Close(&channel);
   }
   EXPECT_GT(received, 100);
}

} // namespace
