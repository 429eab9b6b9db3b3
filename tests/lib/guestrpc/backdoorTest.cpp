#include "lib/guestrpc/backdoor.h"

#include <gmock/gmock.h>

#include "tests/support/fakeHost.h"
#include "tests/support/guardedBuffer.h"

// In markedCall.S.
extern "C" bool MarkedCall(void (*function)(void*), void* argument);
extern "C" const char MarkedCallReturn[];

namespace {

using testing::ElementsAre;
using Slots = std::vector<uint64_t>;

struct Routine {
   void (*function)(void*);
   PortInstruction instruction;
   uint16_t port;
   size_t slotCount;

   // Calls it on a block that has no byte to spare.
   Slots Call(Slots slots) const
   {
      const GuardedBuffer block(slotCount * sizeof(uint64_t));
      std::copy_n(slots.begin(), slotCount, block.Data<uint64_t>());
      EXPECT_TRUE(MarkedCall(function, block.Data())) << "The caller's registers were changed";
      std::copy_n(block.Data<uint64_t>(), slotCount, slots.begin());
      return slots;
   }
};

template <typename Regs, void (*function)(Regs*)>
void Untyped(void* regs)
{
   function(static_cast<Regs*>(regs));
}

constexpr Routine kRoutines[] = {
   {Untyped<BackdoorRegs, Backdoor_Call>, PortInstruction::kIn, kBackdoorPort, 6},
   {Untyped<BackdoorBlockRegs, Backdoor_ReceiveBlock>, PortInstruction::kInBytes,
    kBackdoorBlockPort, 7},
   {Untyped<BackdoorBlockRegs, Backdoor_SendBlock>, PortInstruction::kOutBytes, kBackdoorBlockPort,
    7},
};

constexpr DWORD64 CONTEXT::*kRegisters[] = {&CONTEXT::Rax, &CONTEXT::Rbx, &CONTEXT::Rcx,
                                            &CONTEXT::Rdx, &CONTEXT::Rsi, &CONTEXT::Rdi,
                                            &CONTEXT::Rbp};

Slots Patterns()
{
   return {0x1111111111111111, 0x2222222222222222, 0x3333333333333333, 0x4444444444444444,
           0x5555555555555555, 0x6666666666666666, 0x7777777777777777};
}

TEST(Backdoor, EverySlotReachesItsRegisterAndComesBackWhole)
{
   for (const Routine& routine : kRoutines) {
      Slots expected = Patterns();
      expected[0] = 0x1111111100000000 | kBackdoorMagic;
      expected[3] = 0x4444444444440000 | routine.port;
      const PortTrap host([&](PortInstruction instruction, CONTEXT& regs) {
         EXPECT_EQ(instruction, routine.instruction);
         for (size_t slot = 0; slot < routine.slotCount; slot++) {
            EXPECT_EQ(regs.*kRegisters[slot], expected[slot]) << slot;
            regs.*kRegisters[slot] = expected[slot] = ~expected[slot];
         }
      });
      const Slots answer = routine.Call(Patterns());
      EXPECT_EQ(answer, expected);
   }
}

TEST(Backdoor, TheStackUnwindsFromThePortInstructionToTheCallersRegisters)
{
   for (const Routine& routine : kRoutines) {
      CONTEXT frame = {};
      const PortTrap host([&](PortInstruction, const CONTEXT& regs) {
         frame = regs;
         while (frame.Rip != reinterpret_cast<uintptr_t>(MarkedCallReturn)) {
            DWORD64 base = 0;
            RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(frame.Rip, &base, nullptr);
            ASSERT_NE(function, nullptr);
            void* handlerData = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, frame.Rip, function, &frame, &handlerData,
                             &establisher, nullptr);
         }
      });
      routine.Call(Patterns());
      EXPECT_EQ(Slots({frame.Rbx, frame.Rsi, frame.Rdi, frame.Rbp}), Slots({1, 2, 3, 4}));
   }
}

TEST(Backdoor, TheProbeStoresThreeWords)
{
   const GuardedBuffer answer(3 * sizeof(uint32_t));
   const PortTrap host([](PortInstruction instruction, CONTEXT& regs) {
      EXPECT_EQ(instruction, PortInstruction::kIn);
      EXPECT_THAT(Slots({regs.Rax, regs.Rcx, regs.Rdx}),
                  ElementsAre(kBackdoorMagic, 10, kBackdoorPort));
      regs.Rax = 0xFFFFFFFF'61616161;
      regs.Rbx = 0xFFFFFFFF'62626262;
      regs.Rcx = 0xFFFFFFFF'63636363;
   });
   Backdoor_ProbeVersion(answer.Data<uint32_t>());
   EXPECT_EQ(answer.Bytes(), "aaaabbbbcccc");
}

TEST(Backdoor, WithoutAHypervisorNoStatusBitComesBack)
{
   for (const Routine& routine : kRoutines) {
      const GuardedBuffer buffer(0x110000); // as a status, this size is success and checkpoint
      const auto address = reinterpret_cast<uintptr_t>(buffer.Data());
      const Slots answer = routine.Call({0, UINT64_MAX, buffer.Size(), 0, address, address, 7});
      EXPECT_THAT(answer, ElementsAre(0, 0, 0, routine.port, address, address, 7));
   }

   uint32_t version[] = {1, 1, 1};
   Backdoor_ProbeVersion(version);
   EXPECT_THAT(version, ElementsAre(0, 0, 0));
}

TEST(Backdoor, OtherFaultsInARoutineAreNotSwallowed)
{
   constexpr int kUnhandled = 77;
   const auto callDisguised = [](PVECTORED_EXCEPTION_HANDLER disguise) {
      AddVectoredExceptionHandler(TRUE, disguise);
      SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { _exit(kUnhandled); });
      kRoutines[0].Call(Patterns());
   };
   const auto otherCode = [](EXCEPTION_POINTERS* exception) -> LONG {
      exception->ExceptionRecord->ExceptionCode = EXCEPTION_IN_PAGE_ERROR;
      return EXCEPTION_CONTINUE_SEARCH;
   };
   const auto otherPlace = [](EXCEPTION_POINTERS* exception) -> LONG {
      exception->ContextRecord->Rip++;
      return EXCEPTION_CONTINUE_SEARCH;
   };
   EXPECT_EXIT(callDisguised(otherCode), testing::ExitedWithCode(kUnhandled), "");
   EXPECT_EXIT(callDisguised(otherPlace), testing::ExitedWithCode(kUnhandled), "");
}

} // namespace
