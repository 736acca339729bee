// The stand-in TIRVA.EXE of the maintenance batch file's tests: a .COM image
// under the name that the batch file starts (DOS loads a file without the MZ
// mark as a .COM, whatever its name). It writes one line to standard output,
// which the batch file's transcript keeps, and ends with errorlevel 0.
        .code16
        .text
        .globl  _start
_start:
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $(message_end - message), %cx
        movw    $message, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
message:
        .ascii  "[the stand-in TIRVA was started]\r\n"
message_end:

        .section .note.GNU-stack, "", @progbits
