#include "lib/guestrpc/backdoor.h"

#include <windows.h>

// In backdoorPort.S.
extern "C" void BackdoorPortIn(BackdoorRegs* regs);
extern "C" void BackdoorPortInBytes(BackdoorBlockRegs* regs);
extern "C" void BackdoorPortOutBytes(BackdoorBlockRegs* regs);

namespace {

// The handler data of a port routine: two addresses relative to the image base.
struct PortSite {
   DWORD instruction;
   DWORD next;
};

template <typename Regs>
void BackdoorAddress(Regs* regs, uint16_t port)
{
   regs->ax = (regs->ax & ~uint64_t{UINT32_MAX}) | kBackdoorMagic;
   regs->dx = (regs->dx & ~uint64_t{UINT16_MAX}) | port;
}

} // namespace

// The frame handler of the port routines. Without a hypervisor the port instruction faults, and
// that must not end the installation.
extern "C" EXCEPTION_DISPOSITION BackdoorPortFault(EXCEPTION_RECORD* record, void*,
                                                   CONTEXT* context, DISPATCHER_CONTEXT* dispatcher)
{
   const auto* site = static_cast<const PortSite*>(dispatcher->HandlerData);
   if (record->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION ||
       context->Rip != dispatcher->ImageBase + site->instruction) {
      return ExceptionContinueSearch;
   }
   // The status comes back in cx or bx, where the caller's own arguments would pass for one.
   context->Rax = 0;
   context->Rbx = 0;
   context->Rcx = 0;
   context->Rip = dispatcher->ImageBase + site->next;
   return ExceptionContinueExecution;
}

void Backdoor_Call(BackdoorRegs* regs)
{
   BackdoorAddress(regs, kBackdoorPort);
   BackdoorPortIn(regs);
}

void Backdoor_ReceiveBlock(BackdoorBlockRegs* regs)
{
   BackdoorAddress(regs, kBackdoorBlockPort);
   BackdoorPortInBytes(regs);
}

void Backdoor_SendBlock(BackdoorBlockRegs* regs)
{
   BackdoorAddress(regs, kBackdoorBlockPort);
   BackdoorPortOutBytes(regs);
}

void Backdoor_ProbeVersion(uint32_t answer[3])
{
   BackdoorRegs regs = {};
   regs.cx = kBackdoorGetVersion;
   Backdoor_Call(&regs);
   answer[0] = static_cast<uint32_t>(regs.ax);
   answer[1] = static_cast<uint32_t>(regs.bx);
   answer[2] = static_cast<uint32_t>(regs.cx);
}
