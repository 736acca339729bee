// The stand-in TIRVA.EXE of the KAD.COM tests. It writes its command tail to
// standard output, then " S" and the memory-allocation strategy it finds
// (5800h) as one digit, then " M" and the paragraphs of memory it was given
// (from its PSP to the end of its block) as four hex digits, writes its
// environment block (the entries, each with its NUL, up to the empty one)
// to TIRVAENV.TXT in the current directory, and ends with errorlevel 7.
//
// Built two ways. Plain, it is a .COM image under the name that the run
// starts (DOS loads a file without the MZ mark as a .COM, whatever its name)
// and is given the largest free block. With KADE_STANDIN_PARAGRAPHS defined
// it is an EXE of one 512-byte page whose header asks for at least that many
// paragraphs in all (its PSP, its image and the minimum allocation), so DOS
// loads it only when a free block is that large. Its CS and SS are the PSP's
// (the image begins 100h bytes after the PSP, and the header's segments are
// -10h), so the same code runs at the same offsets as the .COM's.
        .code16
        .text
        .globl  _start
#ifdef KADE_STANDIN_PARAGRAPHS
        .equ    imageParagraphs, (512 - 32) / 16
header:
        .ascii  "MZ"
        .word   0                       // the last page is whole
        .word   1                       // pages in the file
        .word   0                       // relocations
        .word   2                       // header paragraphs
        .word   KADE_STANDIN_PARAGRAPHS - 0x10 - imageParagraphs  // minimum allocation
        .word   0xFFFF                  // maximum allocation
        .word   0xFFF0                  // SS, relative to the image
        .word   0xFFFE                  // SP
        .word   0                       // checksum
        .word   _start                  // IP
        .word   0xFFF0                  // CS, relative to the image
        .word   0x1C                    // the relocation table
        .word   0                       // overlay
        .word   0, 0
#endif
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
        movw    0x2, %ax                // the segment behind the block
        movw    %cs, %bx
        subw    %bx, %ax
        movw    $memory + 2, %di
        movw    $4, %cx
nextDigit:
        rolw    $4, %ax
        movb    %al, %dl
        andb    $0x0F, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     digitDone
        addb    $'A' - '9' - 1, %dl
digitDone:
        movb    %dl, (%di)
        incw    %di
        loop    nextDigit
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $9, %cx
        movw    $strategy, %dx
        int     $0x21
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $environmentFile, %dx
        int     $0x21
        jc      done
        movw    %ax, %bx
        movw    0x2C, %ds
        xorw    %si, %si
nextEntry:
        lodsb
        testb   %al, %al
        jz      entriesDone
skipEntry:
        lodsb
        testb   %al, %al
        jnz     skipEntry
        jmp     nextEntry
entriesDone:
        movw    %si, %cx
        decw    %cx
        xorw    %dx, %dx
        movb    $0x40, %ah
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
done:
        movw    $0x4C07, %ax
        int     $0x21
strategy:
        .ascii  " S?"
memory:
        .ascii  " M????"
environmentFile:
        .asciz  "TIRVAENV.TXT"
#ifdef KADE_STANDIN_PARAGRAPHS
        .org    header + 512
#endif

        .section .note.GNU-stack, "", @progbits
