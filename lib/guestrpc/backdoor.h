// The hypervisor's I/O-port interface. A call loads a block into the registers, executes one port
// instruction and stores the registers back as the host left them. It sets the low 32 bits of ax
// to the magic value and the low 16 bits of dx to the port; all else is the caller's.
//
// Where no hypervisor answers, ax, bx and cx come back as 0, which reads as a refusal.

#pragma once

#include <cstdint>

constexpr uint32_t kBackdoorMagic{QL_BACKDOOR_MAGIC};
constexpr uint16_t kBackdoorPort{QL_BACKDOOR_PORT};
constexpr uint16_t kBackdoorBlockPort{QL_BACKDOOR_BLOCK_PORT};

// Goes into the low 16 bits of cx.
enum BackdoorCommand : uint16_t {
   kBackdoorGetVersion = 10,
   kBackdoorMessage = 30,
};

struct BackdoorRegs {
   uint64_t ax, bx, cx, dx, si, di;
};

struct BackdoorBlockRegs {
   uint64_t ax, bx, cx, dx, si, di, bp;
};

// One low-bandwidth call.
void Backdoor_Call(BackdoorRegs* regs);

// The host writes cx bytes to the address in di.
void Backdoor_ReceiveBlock(BackdoorBlockRegs* regs);

// The host reads cx bytes from the address in si.
void Backdoor_SendBlock(BackdoorBlockRegs* regs);

// Asks the hypervisor for its version. The answer is eax, ebx and ecx, uninterpreted.
void Backdoor_ProbeVersion(uint32_t answer[3]);
