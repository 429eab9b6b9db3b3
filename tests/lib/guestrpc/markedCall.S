// bool MarkedCall(void (*function)(void*), void* argument): calls the function with 1, 2, 3 and 4
// in rbx, rsi, rdi and rbp, and tells whether they were still there afterwards.

        .intel_syntax noprefix
        .text
        .globl  MarkedCall, MarkedCallReturn
        .seh_proc MarkedCall
MarkedCall:
        .irp    register, rbx, rsi, rdi, rbp
        push    \register
        .seh_pushreg \register
        .endr
        sub     rsp, 40
        .seh_stackalloc 40
        .seh_endprologue

        mov     ebx, 1
        mov     esi, 2
        mov     edi, 3
        mov     ebp, 4
        xchg    rcx, rdx
        call    rdx
MarkedCallReturn:
        xor     rbx, 1
        xor     rsi, 2
        xor     rdi, 3
        xor     rbp, 4
        or      rbx, rsi
        or      rbx, rdi
        or      rbx, rbp
        setz    al

        add     rsp, 40
        .irp    register, rbp, rdi, rsi, rbx
        pop     \register
        .endr
        ret
        .seh_endproc
