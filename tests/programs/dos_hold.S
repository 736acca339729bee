// HOLD.COM, a DOS program of the tests that holds a file open the way another
// program on the same machine would (a bulletin board holding its files
// database, a reader) while a test runs something else against the file.
//
//   HOLD mode file ready release
//   HOLD mode file ready - program [arguments]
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
//   -        instead of a release file: HOLD holds the file while it runs
//            program (a full path, with its extension) with the arguments
//            (the rest of the command line, up to 125 characters) and its
//            own environment and standard handles, then closes the file and
//            ends with the program's errorlevel. This is how the file is held
//            on a DOS that runs one program at a time. HOLD gives back the
//            memory it does not need before it starts the program.
//
// Errorlevels: 0 the file was held until the release file appeared; 1 the
// command line is wrong (a usage line on standard error); 2 the open failed
// (the ready file says why; HOLD does not wait for the release file); 3 the
// ready file could not be written; 4 the program could not be started. With
// a program, 0 and above: the program's own errorlevel.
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
        movw    %si, rest               // what follows the fourth word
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
        movw    words + 6, %bx
        cmpw    $'-', (%bx)             // "-" and its NUL
        je      runProgram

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

// The held file stays open while the program after "-" runs.
runProgram:
        movw    rest, %si
skipBlank:
        lodsb
        cmpb    $' ', %al
        je      skipBlank
        cmpb    $'\t', %al
        je      skipBlank
        testb   %al, %al
        jz      usage                   // no program named
        decw    %si
        movw    %si, programPath
programChar:
        lodsb
        testb   %al, %al
        jz      programLast
        cmpb    $' ', %al
        je      programEnd
        cmpb    $'\t', %al
        jne     programChar
programEnd:
        movb    $0, -1(%si)
        jmp     buildTail
programLast:
        decw    %si                     // on the NUL: no arguments
buildTail:
        movw    $tailBuffer + 1, %di
        movb    $' ', %al               // a command tail begins with a blank
        stosb
tailChar:
        lodsb
        testb   %al, %al
        jz      tailDone
        cmpw    $tailBuffer + 1 + 126, %di
        jae     usage                   // longer than a command tail holds
        stosb
        jmp     tailChar
tailDone:
        movb    $'\r', (%di)
        movw    %di, %ax
        subw    $tailBuffer + 1, %ax
        movb    %al, tailBuffer

        movw    $stackTop, %sp          // the stack within what is kept
        movw    $imageEnd + 15, %bx     // the PSP and the image, in paragraphs
        movb    $4, %cl
        shrw    %cl, %bx
        movb    $0x4A, %ah              // ES is the PSP's
        int     $0x21
        movw    %cs, %ax
        movw    %ax, loadBlock + 4
        movw    %ax, loadBlock + 8
        movw    %ax, loadBlock + 12
        movw    %sp, savedSp
        movw    $0x4B00, %ax
        movw    programPath, %dx
        movw    $loadBlock, %bx
        int     $0x21
        cli                             // a DOS may leave SS:SP as it likes
        movw    %cs:savedSp, %sp
        movw    %cs, %bx
        movw    %bx, %ss
        sti
        movw    %bx, %ds
        movw    %bx, %es
        jc      startFailed
        movb    $0x4D, %ah              // the program's errorlevel
        int     $0x21
        pushw   %ax
        movw    heldHandle, %bx
        movb    $0x3E, %ah
        int     $0x21
        popw    %ax
        movb    $0x4C, %ah
        int     $0x21
startFailed:
        movw    heldHandle, %bx
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C04, %ax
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
        .ascii  "usage: HOLD mode file ready release|- program [arguments]\r\n"
usageTextEnd:
        .balign 2
heldHandle:
        .word   0
words:                                  // mode, file, ready, release
        .word   0, 0, 0, 0
rest:
        .word   0
programPath:
        .word   0
savedSp:
        .word   0
loadBlock:                              // the parameter block of 4B00h
        .word   0                       // the environment: HOLD's own
        .word   tailBuffer, 0           // the command tail
        .word   0x5C, 0                 // the PSP's two FCBs
        .word   0x6C, 0
tailBuffer:
        .space  128
stack:
        .space  256
stackTop:
imageEnd:

        .section .note.GNU-stack, "", @progbits
