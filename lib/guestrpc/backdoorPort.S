// The port routines. Each takes the address of a register block (backdoor.h) in rcx. They are
// written by hand because every register of the block is input and output at once.

        .intel_syntax noprefix

        .set    .Lax, 0
        .set    .Lbx, 8
        .set    .Lcx, 16
        .set    .Ldx, 24
        .set    .Lsi, 32
        .set    .Ldi, 40
        .set    .Lbp, 48

        .macro  SAVE register
        push    \register
        .seh_pushreg \register
        .endm

// The frame is described by rsp alone, which stays put between prologue and epilogue, so it can
// be unwound whatever the block or the host has put into rbp.
        .macro  PORT_ROUTINE name, isBlock, instruction:vararg
        .text
        .p2align 4
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        SAVE    rbx
        SAVE    rsi
        SAVE    rdi
        SAVE    rbp
        push    rcx                     // the block's address
        .seh_stackalloc 8
        .seh_endprologue

        mov     rax, rcx
        .if \isBlock
        mov     rbp, [rax + .Lbp]
        cld
        .endif
        mov     rdi, [rax + .Ldi]
        mov     rsi, [rax + .Lsi]
        mov     rdx, [rax + .Ldx]
        mov     rcx, [rax + .Lcx]
        mov     rbx, [rax + .Lbx]
        mov     rax, [rax + .Lax]
.L\name\()Port:
        \instruction
.L\name\()Next:
        mov     r8, [rsp]
        mov     [r8 + .Lax], rax
        mov     [r8 + .Lbx], rbx
        mov     [r8 + .Lcx], rcx
        mov     [r8 + .Ldx], rdx
        mov     [r8 + .Lsi], rsi
        mov     [r8 + .Ldi], rdi
        .if \isBlock
        mov     [r8 + .Lbp], rbp
        .endif

        add     rsp, 8
        pop     rbp
        pop     rdi
        pop     rsi
        pop     rbx
        ret

        .seh_handler BackdoorPortFault, @except
        .seh_handlerdata
        .rva    .L\name\()Port, .L\name\()Next  // a PortSite (backdoor.cpp)
        .text
        .seh_endproc
        .endm

        PORT_ROUTINE BackdoorPortIn, 0, in eax, dx
        PORT_ROUTINE BackdoorPortInBytes, 1, rep insb
        PORT_ROUTINE BackdoorPortOutBytes, 1, rep outsb
