/* KAD.COM: one tiny-model segment. The image is loaded at 100h behind the
   PSP: the code and data, .bss, the stack, then the code that runs only at
   start. The heap begins with that start-only code (its paragraphs are kept
   from the heap until the start is over, then released) and reaches up to
   the end of the 64 KB segment. The stack lies below the heap so that,
   before TIRVA is started, the program can give DOS back everything from
   the heap on (INT 21h 4Ah cuts a block only from its top) and keep what
   the waiting program needs: the image, .bss and the stack. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

comStackSize = 1536;

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  .bss : {
    comBssStart = .;
    *(.bss .bss.*) *(COMMON)
    comBssEnd = .;
  }
  .stack (NOLOAD) : {
    . += comStackSize;
    . = ALIGN(16);
    comStackTop = .;
  }
  /* Run once, before the program proper: most of the start-up code, the
     setting up of the INT 21h layer and of the heap, the split of the
     command tail. */
  .startonly ALIGN(16) : {
    comStartOnly = .;
    KEEP(*(.startonly))
    . = ALIGN(16);
    comStartOnlyEnd = .;
  }
  comHeapStart = comStartOnly;
  comHeapEnd = 0x10000;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "KAD.COM has no global constructors")
ASSERT(comStartOnlyEnd < comHeapEnd, "KAD.COM leaves no room for its heap")
