/* KAD.COM: one tiny-model segment. The image is loaded at 100h behind the
   PSP; .bss, the heap's stretch and the stack follow it up to the end of the
   64 KB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

comStackSize = 2048;
comStackTop = 0x10000 - 4;

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  comImageEnd = .;
  .bss (NOLOAD) : {
    comBssStart = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(16);
    comHeapStart = .;
  }
  comHeapEnd = 0x10000 - comStackSize;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}

ASSERT(SIZEOF(.init_array) == 0, "KAD.COM has no global constructors")
ASSERT(comHeapStart < comHeapEnd, "KAD.COM leaves no room for its heap")
