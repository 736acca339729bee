// The stand-in TIRVA.EXE of the KAD.COM tests: a .COM image under the name
// that the run starts (DOS loads a file without the MZ mark as a .COM,
// whatever its name). It writes its command tail to standard output, then
// " S" and the memory-allocation strategy it finds (5800h) as one digit, and
// ends with errorlevel 7.
        .code16
        .text
        .globl  _start
_start:
        movb    $0x40, %ah
        movw    $1, %bx
        xorb    %ch, %ch
        movb    0x80, %cl
        movw    $0x81, %dx
        int     $0x21
        movw    $0x5800, %ax
        int     $0x21
        addb    $'0', %al
        movb    %al, strategy + 2
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $3, %cx
        movw    $strategy, %dx
        int     $0x21
        movw    $0x4C07, %ax
        int     $0x21
strategy:
        .ascii  " S?"

        .section .note.GNU-stack, "", @progbits
