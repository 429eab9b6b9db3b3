// Plays the hypervisor for one scope. The product's real port instructions fault, and a vectored
// exception handler answers in the registers.

#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class PortInstruction {
   kIn,
   kInBytes,
   kOutBytes
};

// Hands every port instruction of the process to a function, and then steps over it.
class PortTrap {
public:
   using Handler = std::function<void(PortInstruction, CONTEXT&)>;

   explicit PortTrap(Handler handler);
   PortTrap(const PortTrap&) = delete;
   PortTrap& operator=(const PortTrap&) = delete;
   ~PortTrap();

private:
   static LONG CALLBACK OnException(EXCEPTION_POINTERS* exception);

   Handler handler_;
   const PortTrap* outer_;
   void* registration_;
};

// A host that speaks the message protocol, one channel at a time, and answers "1 " to everything.
// A guest that breaks the protocol or leaves its channel open fails the test.
class FakeHost {
public:
   static constexpr uint32_t kRpci = 'R' | 'P' << 8 | 'C' << 16 | 'I' << 24;

   // What the host can do in place of serving a step.
   enum Upset {
      kRefuse,
      kCheckpoint,
      kWrongType,
      kNoMessage
   };

   FakeHost();
   ~FakeHost();

   // The messages that have arrived whole.
   const std::vector<std::string>& Requests() const { return requests_; }

   // The function returns the whole reply, status included.
   void ReplyWith(std::function<std::string(const std::string& request)> reply);

   void UseBlocks(bool useBlocks) { useBlocks_ = useBlocks; }

   // Steps are numbered from 0, as they stand in Steps().
   void UpsetSteps(std::map<int, Upset> upsets) { upsets_ = std::move(upsets); }

   // What the guest has done so far, a word for each step:
   //    open, open-plain    with and without the wish for cookies
   //    size, put, write    sending: the size, four bytes, a block
   //    ask, get, read, ack receiving: the size, four bytes, a block, the acknowledgement
   //    get-failed, ack-failed, close
   const std::string& Steps() const { return steps_; }

private:
   void Serve(PortInstruction instruction, CONTEXT& regs);
   uint16_t ServeCall(CONTEXT& regs);
   uint16_t ServeBlock(bool toHost, CONTEXT& regs);
   uint16_t Open(CONTEXT& regs);
   uint16_t AnnounceReply(CONTEXT& regs);
   uint16_t GivePayload(CONTEXT& regs);
   uint16_t TakePayload(uint32_t payload);
   void Take(std::string_view bytes);
   void ExpectChannel(const CONTEXT& regs, uint64_t cookieHigh, uint64_t cookieLow) const;
   bool Begin(const char* step);
   uint16_t Refusal() const;

   std::function<std::string(const std::string&)> reply_;
   bool useBlocks_ = false;
   std::map<int, Upset> upsets_;

   std::vector<std::string> requests_;
   std::string steps_;
   int stepCount_ = 0;
   std::optional<Upset> upset_; // of the step being served

   bool open_ = false;
   uint16_t id_ = 0x8000;
   uint32_t cookieHigh_ = 0;
   uint32_t cookieLow_ = 0;
   std::string incoming_;
   size_t incomingSize_ = 0;
   std::optional<std::string> outgoing_;
   size_t outgoingOffset_ = 0;

   PortTrap trap_;
};
