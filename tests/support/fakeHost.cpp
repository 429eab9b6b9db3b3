#include "tests/support/fakeHost.h"

#include <gmock/gmock.h>

#include "lib/guestrpc/backdoor.h"
#include "lib/misc/handles.h"

namespace {

// The protocol's numbers are spelled out here again, so that a slip in the product shows.
enum : uint16_t {
   kOpen,
   kSendSize,
   kSendData,
   kReceiveSize,
   kReceiveData,
   kReceiveStatus,
   kClose
};
constexpr uint16_t kMessageCommand = 30;
constexpr uint16_t kOk = 0x01;
constexpr uint16_t kWaiting = 0x02;
constexpr uint16_t kCheckpointed = 0x10;
constexpr uint16_t kAsBlock = 0x80;
constexpr uint32_t kWantsCookies = 0x80000000;

// Fills the upper halves of the answers, which the guest must ignore.
constexpr uint64_t kNoise = 0xA5A5A5A5'00000000;

struct Encoding {
   std::string_view bytes;
   PortInstruction instruction;
};

constexpr Encoding kEncodings[] = {
   {"\xED", PortInstruction::kIn},
   {"\xF3\x6C", PortInstruction::kInBytes},
   {"\xF3\x6E", PortInstruction::kOutBytes},
};

const PortTrap* currentTrap = nullptr;

uint64_t InHighWord(uint16_t value)
{
   return kNoise | uint64_t{value} << 16;
}

} // namespace

PortTrap::PortTrap(Handler handler)
   : handler_(std::move(handler)), outer_(std::exchange(currentTrap, this)),
     registration_(AddVectoredExceptionHandler(TRUE, OnException))
{
}

PortTrap::~PortTrap()
{
   RemoveVectoredExceptionHandler(registration_);
   currentTrap = outer_;
}

LONG CALLBACK PortTrap::OnException(EXCEPTION_POINTERS* exception)
{
   if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION) {
      return EXCEPTION_CONTINUE_SEARCH;
   }
   CONTEXT& regs = *exception->ContextRecord;
   const std::string_view code(reinterpret_cast<const char*>(regs.Rip), 2);
   for (const auto& [bytes, instruction] : kEncodings) {
      if (code.starts_with(bytes)) {
         const PreserveErrors unseenByTheGuest;
         currentTrap->handler_(instruction, regs);
         regs.Rip += bytes.size();
         return EXCEPTION_CONTINUE_EXECUTION;
      }
   }
   return EXCEPTION_CONTINUE_SEARCH;
}

FakeHost::FakeHost()
   : reply_([](const std::string&) { return "1 "; }), trap_(std::bind_front(&FakeHost::Serve, this))
{
}

FakeHost::~FakeHost()
{
   EXPECT_FALSE(open_) << "The guest left its channel open";
}

void FakeHost::ReplyWith(std::function<std::string(const std::string& request)> reply)
{
   reply_ = std::move(reply);
}

void FakeHost::Serve(PortInstruction instruction, CONTEXT& regs)
{
   EXPECT_EQ(static_cast<uint32_t>(regs.Rax), kBackdoorMagic);
   if (instruction == PortInstruction::kIn) {
      EXPECT_EQ(LOWORD(regs.Rdx), kBackdoorPort);
      EXPECT_EQ(LOWORD(regs.Rcx), kMessageCommand);
      regs.Rcx = InHighWord(ServeCall(regs));
   } else {
      EXPECT_EQ(LOWORD(regs.Rdx), kBackdoorBlockPort);
      EXPECT_EQ(regs.Rbx, 0x10000u);
      regs.Rbx = InHighWord(ServeBlock(instruction == PortInstruction::kOutBytes, regs));
   }
}

uint16_t FakeHost::ServeCall(CONTEXT& regs)
{
   const uint16_t type = HIWORD(regs.Rcx);
   const auto argument = static_cast<uint32_t>(regs.Rbx);
   if (type == kOpen) {
      return Begin(argument & kWantsCookies ? "open" : "open-plain") ? Open(regs) : Refusal();
   }

   ExpectChannel(regs, regs.Rsi, regs.Rdi);
   switch (type) {
   case kSendSize:
      if (!Begin("size")) {
         return Refusal();
      }
      incoming_.clear();
      incomingSize_ = argument;
      Take({});
      return useBlocks_ ? kOk | kAsBlock : kOk;
   case kSendData:
      return Begin("put") ? TakePayload(argument) : Refusal();
   case kReceiveSize:
      return Begin("ask") ? AnnounceReply(regs) : Refusal();
   case kReceiveData:
      EXPECT_LE(argument, 1u);
      return Begin(argument ? "get" : "get-failed") && argument ? GivePayload(regs) : Refusal();
   case kReceiveStatus:
      EXPECT_LE(argument, 1u);
      if (!Begin(argument ? "ack" : "ack-failed")) {
         return Refusal();
      }
      outgoing_.reset();
      return kOk;
   default:
      EXPECT_EQ(type, kClose);
      open_ = false;
      outgoing_.reset();
      return Begin("close") ? kOk : Refusal();
   }
}

uint16_t FakeHost::ServeBlock(bool toHost, CONTEXT& regs)
{
   ExpectChannel(regs, toHost ? regs.Rbp : regs.Rsi, toHost ? regs.Rdi : regs.Rbp);
   if (!Begin(toHost ? "write" : "read")) {
      return Refusal();
   }
   // As the string instructions do, this uses up the count and moves the address on.
   const size_t size = std::exchange(regs.Rcx, 0);
   if (toHost) {
      EXPECT_EQ(size, incomingSize_);
      Take({reinterpret_cast<const char*>(regs.Rsi), size});
      regs.Rsi += size;
   } else {
      EXPECT_EQ(size, outgoing_.value().size());
      outgoing_->copy(reinterpret_cast<char*>(regs.Rdi), size);
      regs.Rdi += size;
   }
   return kOk;
}

uint16_t FakeHost::Open(CONTEXT& regs)
{
   EXPECT_FALSE(open_) << "The guest left its channel open";
   EXPECT_EQ(regs.Rbx & ~kWantsCookies, kRpci);
   open_ = true;
   id_++;
   cookieHigh_ = 0xC00C0000 + stepCount_;
   cookieLow_ = 0xB15C0000 + stepCount_;
   regs.Rdx = InHighWord(id_);
   regs.Rsi = kNoise | cookieHigh_;
   regs.Rdi = kNoise | cookieLow_;
   return kOk;
}

uint16_t FakeHost::AnnounceReply(CONTEXT& regs)
{
   if (!outgoing_ || upset_ == kNoMessage) {
      return kOk;
   }
   outgoingOffset_ = 0;
   regs.Rdx = InHighWord(upset_ == kWrongType ? kSendData : kSendSize);
   regs.Rbx = kNoise | outgoing_->size();
   return useBlocks_ ? kOk | kWaiting | kAsBlock : kOk | kWaiting;
}

uint16_t FakeHost::GivePayload(CONTEXT& regs)
{
   uint32_t payload = 0x7E7E7E7E;
   outgoingOffset_ +=
      outgoing_.value().copy(reinterpret_cast<char*>(&payload), sizeof payload, outgoingOffset_);
   regs.Rdx = InHighWord(upset_ == kWrongType ? kSendSize : kSendData);
   regs.Rbx = kNoise | payload;
   return kOk;
}

uint16_t FakeHost::TakePayload(uint32_t payload)
{
   const size_t count = std::min(sizeof payload, incomingSize_ - incoming_.size());
   EXPECT_EQ(uint64_t{payload} >> count * 8, 0u) << "The last step must be padded with zeros";
   Take({reinterpret_cast<const char*>(&payload), count});
   return kOk;
}

void FakeHost::Take(std::string_view bytes)
{
   incoming_ += bytes;
   if (incoming_.size() == incomingSize_) {
      requests_.push_back(incoming_);
      outgoing_ = reply_(incoming_);
   }
}

void FakeHost::ExpectChannel(const CONTEXT& regs, uint64_t cookieHigh, uint64_t cookieLow) const
{
   EXPECT_TRUE(open_);
   EXPECT_EQ(HIWORD(regs.Rdx), id_);
   EXPECT_EQ(cookieHigh, cookieHigh_);
   EXPECT_EQ(cookieLow, cookieLow_);
}

// Records a step. False when it is to be answered with Refusal().
bool FakeHost::Begin(const char* step)
{
   steps_ += steps_.empty() ? "" : " ";
   steps_ += step;
   const auto planned = upsets_.find(stepCount_++);
   upset_ = planned == upsets_.end() ? std::nullopt : std::optional(planned->second);
   return upset_ != kRefuse && upset_ != kCheckpoint;
}

uint16_t FakeHost::Refusal() const
{
   return upset_ == kCheckpoint ? kCheckpointed : 0;
}
