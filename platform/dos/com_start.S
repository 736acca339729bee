// The start-up code of KAD.COM and the few routines that must be machine
// code: the INT 21h call with a register set, a copy from another segment,
// and the critical-error handler.
//
// DOS loads a .COM program at offset 100h of a segment whose first 256 bytes
// are the PSP, with CS = DS = ES = SS. The C++ code is 16-bit-mode code that
// addresses memory through 32-bit registers, ESP included: the whole of ESP
// is set, and DS and ES stay equal to SS everywhere outside these routines.
// Calls from C++ are 32-bit calls (calll/retl) with the first three
// arguments in EAX, EDX and ECX (the build's -mregparm=3), any others as
// 32-bit words on the stack.

        .code16

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        jmp     comStart

// The rest of the start runs once, from the code that the heap takes over
// afterwards (.startonly, see platform/dos/com.ld).
        .section .startonly, "ax", @progbits
comStart:
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $comStackTop, %esp
        sti
        cld
        movw    $comBssStart, %di
        movw    $comBssEnd, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %cs, comSegment
        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        calll   comMain
        movw    $0x4CFF, %ax            // comMain does not come back
        int     $0x21

        .text

// void comInt21(DosRegisters* regs): loads AX, BX, CX, DX, SI, DI, DS and
// ES from regs, issues INT 21h, stores them and the flags back. SS:ESP and
// DS = ES = CS are set again afterwards, whatever the function did to them.
        .globl  comInt21
comInt21:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %eax, %ebp      // regs (SS-relative, SS = CS)
        movl    %ebp, %cs:savedRegs
        movl    %esp, %cs:savedStack
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        movw    14(%ebp), %es
        movw    12(%ebp), %ax
        movw    %ax, %ds
        movw    0(%ebp), %ax
        int     $0x21
        movw    %ax, %cs:resultAx
        lahf  // carry is bit 0 of AH now
        movb    %ah, %cs:resultFlags
        movw    %ds, %cs:resultDs
        movw    %es, %cs:resultEs
        cli
        movw    %cs, %ax
        movw    %ax, %ss
        movl    %cs:savedStack, %esp
        sti
        movw    %ax, %ds
        movw    %ax, %es
        movl    savedRegs, %ebp
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        movw    resultAx, %ax
        movw    %ax, 0(%ebp)
        movw    resultDs, %ax
        movw    %ax, 12(%ebp)
        movw    resultEs, %ax
        movw    %ax, 14(%ebp)
        movzbw  resultFlags, %ax
        movw    %ax, 16(%ebp)
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void comFarCopy(void* dest, uint32_t segment, uint32_t offset,
// uint32_t count): copies count bytes from segment:offset to DS:dest.
        .globl  comFarCopy
comFarCopy:
        pushl   %esi
        pushl   %edi
        movl    %eax, %edi
        movl    %ecx, %esi
        movl    12(%esp), %ecx
        movw    %dx, %ds
        rep movsb
        movw    %cs, %ax
        movw    %ax, %ds
        popl    %edi
        popl    %esi
        retl

// The INT 24h handler: every critical error (drive not ready, write
// protected, ...) fails the DOS call that met it, which then reports an
// error to its caller instead of asking Abort, Retry, Fail.
        .globl  comCriticalError
comCriticalError:
        movb    $3, %al
        iret

        .data
        .balign 4
savedRegs:      .long 0
savedStack:     .long 0
resultAx:       .word 0
resultDs:       .word 0
resultEs:       .word 0
resultFlags:    .byte 0
        .balign 2
        .globl  comSegment
comSegment:     .word 0

        .section .note.GNU-stack, "", @progbits
