/* The lm3s6965evb's memory: flash from 0x0, the vector table first; SRAM from
   0x20000000, for the stack alone, since no start-up code fills .data or
   clears .bss. The parameter block is a section of its own: objcopy starts
   each section's S-records at the section's start, so the block's first
   bytes share the section's first line whatever the code before it grows to.
   srec_cat, which writes the CRC release's S-records, starts its lines at
   multiples of their length (32) instead: the block starts at a multiple of
   16 (the code before it padded with zeros), so its six bytes share a line there
   too. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM (rw) : ORIGIN = 0x20000000, LENGTH = 64K
}
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) . = ALIGN(16); } > FLASH
  .params : { KEEP(*(.params)) . = ALIGN(4); } > FLASH
  .data : { *(.data*) *(.bss*) } > SRAM
}
ASSERT(SIZEOF(.data) == 0, "no start-up code fills RAM: variables must be const or on the stack")
__stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
/* The CRC release's checked range (image_crc.c): flash from its start to the
   end of the parameter block's section, padded to a word, where srec_cat
   inserts the CRC word. */
image_start = ORIGIN(FLASH);
image_crc = ADDR(.params) + SIZEOF(.params);
