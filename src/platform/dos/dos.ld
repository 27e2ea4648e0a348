/* The DOS program's one segment, laid out as a .COM's: the PSP below
   0100h, then the code and the data, which the MZ header's load image
   holds, then the zeroed data, the heap, and the stack at the top.
   A program that no longer fits, with the heap and the stack it needs,
   fails to link. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The stack's share: writing a message was measured at 22,222 bytes of
   it under DOSBox, interrupts included, when the file's 16 KiB buffer and
   the input's 4 KiB block were on the stack; the message file's block is
   static data now, and 16 KiB leave room for setup's 4 KiB block. */
__stack_size = 0x4000;
/* The least heap that a run needs: measured at under 500 bytes (the
   arguments and paths), twice that is asked for. */
__heap_least = 0x400;
__stack_top = 0xfffc;  /* the stack pointer stays below 64 KiB */

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text.unlikely .text.unlikely.*)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(16);
  __heap_end = __stack_top - __stack_size;
  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.gcc_except_table .gcc_except_table.*) *(.fini_array .fini_array.*)
  }
}

ASSERT(__heap_start + __heap_least <= __heap_end,
       "NOTA.EXE outgrows its 64 KiB segment: code, data, the least heap and the stack no longer fit")
