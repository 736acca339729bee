// The two places where the tests' LX loader (tests/programs/os2_loader.cc) changes
// stacks, 32-bit code.
//
// os2Enter starts the program's entry on the program's own stack, as OS/2
// does: [ESP] a return address, then the module handle, a zero, the
// environment and the command line. The loader's stack below its own frame
// becomes the host stack.
//
// os2CallThunk is where each imported kernel call lands, with EAX the call's
// index in os2CallTable (function, count of 32-bit arguments). It moves to
// the host stack, 16-byte aligned as the host's code expects, copies the
// arguments there, calls the host function and comes back to the program's
// stack with the result in EAX; EBX, ESI, EDI and EBP are kept.

        .text

// uint32_t os2Enter(uint32_t entry, uint32_t stackTop, uint32_t module,
//                   char* environment, char* commandLine)
        .globl  os2Enter
        .type   os2Enter, @function
os2Enter:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    20(%esp), %eax          // entry
        movl    24(%esp), %edx          // the program's stack
        movl    28(%esp), %ebx          // module handle
        movl    32(%esp), %esi          // environment
        movl    36(%esp), %edi          // command line
        leal    -256(%esp), %ecx
        andl    $-16, %ecx
        movl    %ecx, os2HostStack
        movl    %esp, os2LoaderStack
        movl    %edx, %esp
        pushl   %edi
        pushl   %esi
        pushl   $0
        pushl   %ebx
        pushl   $os2Returned
        pushl   %eax
        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        cld
        ret                             // into the entry
os2Returned:                            // the entry came back: EAX its code
        movl    os2LoaderStack, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .size   os2Enter, . - os2Enter

        .globl  os2CallThunk
        .type   os2CallThunk, @function
os2CallThunk:
        movl    %esp, %ecx              // the program's stack: return address, arguments
        movl    os2HostStack, %esp
        pushl   %ecx                    // 44(%esp) below
        pushl   %esi                    // 40(%esp)
        pushl   %edi                    // 36(%esp)
        subl    $36, %esp               // room for 9 arguments; ESP 16-byte aligned
        cld
        leal    4(%ecx), %esi
        movl    %esp, %edi
        leal    os2CallTable(,%eax,8), %edx
        movl    4(%edx), %ecx
        rep movsl
        call    *(%edx)
        movl    36(%esp), %edi
        movl    40(%esp), %esi
        movl    44(%esp), %esp
        ret
        .size   os2CallThunk, . - os2CallThunk

        .bss
        .align  4
        .globl  os2HostStack
os2HostStack:
        .long   0
os2LoaderStack:
        .long   0

        .section .note.GNU-stack, "", @progbits
