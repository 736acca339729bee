// HOLD.COM, a DOS program of the tests that holds a file open the way another
// program on the same machine would (a bulletin board holding its files
// database, a reader) while a test runs something else against the file.
//
//   HOLD mode file ready release
//
//   mode     the access-and-sharing byte of the DOS open (INT 21h function
//            3Dh), one or two hex digits: 22 read-write, deny write (as a
//            board holds its database); 40 read-only, deny none; 12
//            read-write, deny all; 02 read-write, compatibility; ...
//   file     the file to open (it must exist; nothing is created)
//   ready    the file that HOLD writes once the open is done, one line:
//            "HELD" when the file is open, "ERROR xxxx" with the open's
//            error code in four hex digits when it failed (0020: a sharing
//            violation). The line ends with CR LF, so a reader on the other
//            side knows the file is complete when it ends with LF.
//   release  the file whose appearance ends the hold: HOLD tries to open it
//            (read-only, deny none) about four times a second, because a
//            directory listing may be cached by the DOS side; once the open
//            succeeds HOLD closes both files and ends.
//
// Errorlevels: 0 the file was held until the release file appeared; 1 the
// command line is wrong (a usage line on standard error); 2 the open failed
// (the ready file says why; HOLD does not wait for the release file); 3 the
// ready file could not be written.
//
// A .COM image: CS, DS, ES and SS are the PSP's and the code begins at 100h.
        .code16
        .text
        .globl  _start
_start:
        cld
        movzbw  0x80, %bx               // the command tail's length
        movb    $0, 0x81(%bx)           // a NUL in place of its CR
        movw    $0x81, %si
        movw    $words, %di
        movw    $4, %cx
nextWord:
        lodsb
        cmpb    $' ', %al
        je      nextWord
        cmpb    $'\t', %al
        je      nextWord
        testb   %al, %al
        jz      usage                   // fewer than four words
        decw    %si
        movw    %si, (%di)
        addw    $2, %di
wordChar:
        lodsb
        testb   %al, %al
        jz      lastWord
        cmpb    $' ', %al
        je      endWord
        cmpb    $'\t', %al
        jne     wordChar
endWord:
        movb    $0, -1(%si)
        loop    nextWord
        jmp     parseMode
lastWord:
        decw    %si                     // on the NUL: a further word is missing
        loop    nextWord

parseMode:
        movw    words, %si
        xorw    %dx, %dx
        xorw    %cx, %cx
modeDigit:
        lodsb
        testb   %al, %al
        jz      modeDone
        subb    $'0', %al
        cmpb    $9, %al
        jbe     digitValue
        orb     $0x20, %al              // 'A'-'F' as 'a'-'f'
        subb    $'a' - '0', %al
        cmpb    $5, %al
        ja      usage
        addb    $10, %al
digitValue:
        shlw    $4, %dx
        orb     %al, %dl
        incw    %cx
        cmpw    $2, %cx
        ja      usage
        jmp     modeDigit
modeDone:
        jcxz    usage

        movb    %dl, %al
        movb    $0x3D, %ah
        movw    words + 2, %dx
        int     $0x21
        jc      openFailed
        movw    %ax, heldHandle
        movw    $heldText, %dx
        movw    $heldTextEnd - heldText, %cx
        call    writeReady
        jc      readyFailed

poll:
        movw    $0x3D40, %ax
        movw    words + 6, %dx
        int     $0x21
        jc      pause
        movw    %ax, %bx
        movb    $0x3E, %ah
        int     $0x21
        movw    heldHandle, %bx
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
pause:
        movw    $4, %cx                 // four timer ticks, about 0.22 s
pauseTick:
        sti
        hlt
        loop    pauseTick
        jmp     poll

openFailed:
        movw    $errorDigits, %di
        movw    $4, %cx
hexDigit:
        rolw    $4, %ax
        movb    %al, %dl
        andb    $0x0F, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     hexDone
        addb    $'A' - '9' - 1, %dl
hexDone:
        movb    %dl, (%di)
        incw    %di
        loop    hexDigit
        movw    $errorText, %dx
        movw    $errorTextEnd - errorText, %cx
        call    writeReady
        jc      readyFailed
        movw    $0x4C02, %ax
        int     $0x21

readyFailed:
        movw    $0x4C03, %ax
        int     $0x21

usage:
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $usageTextEnd - usageText, %cx
        movw    $usageText, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

// Writes the ready file anew with the CX bytes at DX; carry set on failure.
writeReady:
        pushw   %cx
        pushw   %dx
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    words + 4, %dx
        int     $0x21
        popw    %dx
        popw    %cx
        jc      writeReadyDone
        movw    %ax, %bx
        movb    $0x40, %ah
        int     $0x21
        jc      writeReadyDone
        movb    $0x3E, %ah
        int     $0x21
writeReadyDone:
        ret

heldText:
        .ascii  "HELD\r\n"
heldTextEnd:
errorText:
        .ascii  "ERROR "
errorDigits:
        .ascii  "????\r\n"
errorTextEnd:
usageText:
        .ascii  "usage: HOLD mode file ready release\r\n"
usageTextEnd:
        .balign 2
heldHandle:
        .word   0
words:                                  // mode, file, ready, release
        .word   0, 0, 0, 0

        .section .note.GNU-stack, "", @progbits
