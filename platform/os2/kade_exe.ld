/* KADE.EXE before the binder (buildtools/lx_binder.h): a 32-bit image at 10000h,
   the usual base of an OS/2 program. The code and its constants make the
   first segment; the data and .bss begin on the next 64 KB boundary and make
   the second, as OS/2 linkers lay out each object in a memory object of its
   own. The relocations stay in the image (--emit-relocs) for the binder's
   fixups, and the kernel calls stay undefined for it to import. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(kadeOs2Entry)

PHDRS
{
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0x10000;
  .text : { *(.text .text.*) } :code
  .rodata : { *(.rodata .rodata.*) } :code
  . = ALIGN(0x10000);
  .data : { *(.data .data.*) } :data
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } :data
  .bss : { *(.bss .bss.*) *(COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt) }
}

ASSERT(SIZEOF(.init_array) == 0, "KADE.EXE has no global constructors")
