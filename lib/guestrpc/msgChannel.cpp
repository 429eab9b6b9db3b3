#include "lib/guestrpc/msgChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/guestrpc/backdoor.h"

namespace {

enum MessageType : uint16_t {
   kOpen = 0,
   kSendSize = 1,
   kSendPayload = 2,
   kReceiveSize = 3,
   kReceivePayload = 4,
   kReceiveStatus = 5,
   kClose = 6,
};

enum StatusBits : uint16_t {
   kSuccess = 0x01,
   kMessageWaiting = 0x02,
   kCheckpoint = 0x10,
   kHighBandwidth = 0x80,
};

constexpr uint32_t kCookieFlag = 0x80000000;
constexpr uint32_t kFailureReport = 0;
constexpr size_t kStepSize = sizeof(uint32_t);

enum class Outcome {
   kDone,
   kRestart,
   kFailed
};

// Types, ids and statuses travel in bits 16 to 31 of their registers.
constexpr uint64_t ToHighWord(uint16_t value)
{
   return uint64_t{value} << 16;
}

constexpr uint16_t HighWord(uint64_t slot)
{
   return static_cast<uint16_t>(slot >> 16);
}

constexpr Outcome OutcomeOf(uint16_t status)
{
   if (status & kSuccess) {
      return Outcome::kDone;
   }
   return status & kCheckpoint ? Outcome::kRestart : Outcome::kFailed;
}

struct Answer : BackdoorRegs {
   uint16_t Status() const { return HighWord(cx); }
   bool Has(StatusBits bit) const { return (Status() & bit) != 0; }
   uint16_t HostType() const { return HighWord(dx); }
   uint32_t Value() const { return static_cast<uint32_t>(bx); }
};

Answer MsgChannelStep(const MsgChannel& channel, MessageType type, uint64_t argument = 0)
{
   Answer answer = {{
      .ax = 0,
      .bx = argument,
      .cx = ToHighWord(type) | kBackdoorMessage,
      .dx = ToHighWord(channel.id),
      .si = channel.cookieHigh,
      .di = channel.cookieLow,
   }};
   Backdoor_Call(&answer);
   return answer;
}

// What the block transfers of both directions have in common.
BackdoorBlockRegs MsgChannelBlockRegs(const MsgChannel& channel, size_t size)
{
   BackdoorBlockRegs regs = {};
   regs.bx = ToHighWord(kSuccess);
   regs.cx = size;
   regs.dx = ToHighWord(channel.id);
   return regs;
}

Outcome MsgChannelSendBlock(const MsgChannel& channel, const char* bytes, size_t size)
{
   BackdoorBlockRegs regs = MsgChannelBlockRegs(channel, size);
   regs.si = reinterpret_cast<uintptr_t>(bytes);
   regs.di = channel.cookieLow;
   regs.bp = channel.cookieHigh;
   Backdoor_SendBlock(&regs);
   return OutcomeOf(HighWord(regs.bx));
}

Outcome MsgChannelSendSteps(const MsgChannel& channel, const char* bytes, size_t size)
{
   Outcome outcome = Outcome::kDone;
   for (size_t sent = 0; sent < size && outcome == Outcome::kDone; sent += kStepSize) {
      uint32_t payload = 0;
      memcpy(&payload, bytes + sent, std::min(kStepSize, size - sent));
      outcome = OutcomeOf(MsgChannelStep(channel, kSendPayload, payload).Status());
   }
   return outcome;
}

Outcome MsgChannelTrySend(const MsgChannel& channel, const char* bytes, size_t size)
{
   const Answer answer = MsgChannelStep(channel, kSendSize, size);
   if (!answer.Has(kSuccess)) {
      return Outcome::kFailed;
   }
   return answer.Has(kHighBandwidth) && size > 0 ? MsgChannelSendBlock(channel, bytes, size)
                                                 : MsgChannelSendSteps(channel, bytes, size);
}

bool MsgChannelReserve(MsgChannel& channel, size_t size)
{
   if (channel.buffer && channel.bufferSize >= size) {
      return true;
   }
   if (channel.bufferIsCallers) {
      return false;
   }
   auto* grown = static_cast<char*>(realloc(channel.buffer, size));
   if (!grown) {
      return false;
   }
   channel.buffer = grown;
   channel.bufferSize = size;
   return true;
}

Outcome MsgChannelReceiveBlock(const MsgChannel& channel, size_t size)
{
   BackdoorBlockRegs regs = MsgChannelBlockRegs(channel, size);
   regs.si = channel.cookieHigh;
   regs.di = reinterpret_cast<uintptr_t>(channel.buffer);
   regs.bp = channel.cookieLow;
   Backdoor_ReceiveBlock(&regs);
   return OutcomeOf(HighWord(regs.bx));
}

Outcome MsgChannelReceiveSteps(const MsgChannel& channel, size_t size)
{
   for (size_t received = 0; received < size; received += kStepSize) {
      const Answer answer = MsgChannelStep(channel, kReceivePayload, kSuccess);
      if (!answer.Has(kSuccess)) {
         return OutcomeOf(answer.Status());
      }
      if (answer.HostType() != kSendPayload) {
         return Outcome::kFailed;
      }
      const uint32_t payload = answer.Value();
      memcpy(channel.buffer + received, &payload, std::min(kStepSize, size - received));
   }
   return Outcome::kDone;
}

// Passes the outcome on, and tells the host when it is a failure.
Outcome MsgChannelReport(const MsgChannel& channel, Outcome outcome, bool payloadOutstanding)
{
   if (outcome == Outcome::kFailed) {
      MsgChannelStep(channel, payloadOutstanding ? kReceivePayload : kReceiveStatus,
                     kFailureReport);
   }
   return outcome;
}

// Fills the buffer with the message that the host has announced, and acknowledges it.
Outcome MsgChannelReceiveBody(const MsgChannel& channel, size_t size, bool highBandwidth)
{
   const bool asBlock = highBandwidth && size > 0;
   const Outcome payload =
      asBlock ? MsgChannelReceiveBlock(channel, size) : MsgChannelReceiveSteps(channel, size);
   if (payload != Outcome::kDone) {
      return MsgChannelReport(channel, payload, true);
   }
   channel.buffer[size] = '\0';

   // The protocol counts a block as outstanding even after it has arrived.
   const Answer answer = MsgChannelStep(channel, kReceiveStatus, kSuccess);
   return MsgChannelReport(channel, OutcomeOf(answer.Status()), asBlock);
}

Outcome MsgChannelTryReceive(MsgChannel& channel, const char** bytes, size_t* size)
{
   const Answer answer = MsgChannelStep(channel, kReceiveSize);
   if (!answer.Has(kSuccess)) {
      return Outcome::kFailed;
   }
   if (!answer.Has(kMessageWaiting)) {
      *size = 0;
      return Outcome::kDone;
   }
   if (answer.HostType() != kSendSize) {
      return Outcome::kFailed;
   }

   const size_t announced = answer.Value();
   if (!MsgChannelReserve(channel, announced + 1)) {
      return MsgChannelReport(channel, Outcome::kFailed, announced > 0);
   }
   *bytes = channel.buffer;
   *size = announced;
   return MsgChannelReceiveBody(channel, announced, answer.Has(kHighBandwidth));
}

template <typename Attempt>
bool MsgChannelTransfer(Attempt attempt)
{
   Outcome outcome;
   do {
      outcome = attempt();
   } while (outcome == Outcome::kRestart);
   return outcome == Outcome::kDone;
}

} // namespace

bool MsgChannel_Open(uint32_t protocol, MsgChannel* channel, char* buffer, size_t bufferSize)
{
   Answer answer = MsgChannelStep({}, kOpen, protocol | kCookieFlag);
   if (!answer.Has(kSuccess)) {
      answer = MsgChannelStep({}, kOpen, protocol);
   }
   if (!answer.Has(kSuccess)) {
      return false;
   }
   *channel = {
      .id = HighWord(answer.dx),
      .buffer = buffer,
      .bufferSize = bufferSize,
      .bufferIsCallers = buffer != nullptr,
      .cookieHigh = static_cast<uint32_t>(answer.si),
      .cookieLow = static_cast<uint32_t>(answer.di),
   };
   return true;
}

bool MsgChannel_Send(MsgChannel* channel, const char* bytes, size_t size)
{
   return MsgChannelTransfer([&] { return MsgChannelTrySend(*channel, bytes, size); });
}

bool MsgChannel_Receive(MsgChannel* channel, const char** bytes, size_t* size)
{
   return MsgChannelTransfer([&] { return MsgChannelTryReceive(*channel, bytes, size); });
}

bool MsgChannel_Close(MsgChannel* channel)
{
   const Answer answer = MsgChannelStep(*channel, kClose);
   if (!channel->bufferIsCallers) {
      free(channel->buffer);
   }
   channel->buffer = nullptr;
   return answer.Has(kSuccess);
}
