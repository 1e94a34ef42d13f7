/* The mcf5208evb's SDRAM from 0x40000000, where QEMU loads a raw image and
   starts it: the start code first, then the code; the stack at the top of
   the first MiB. As on Cortex-M, the parameter block is a section of its
   own, so that it starts an S-record line. */
MEMORY {
  SDRAM (rwx) : ORIGIN = 0x40000000, LENGTH = 1M
}
SECTIONS {
  .text : { KEEP(*(.start)) *(.text*) *(.rodata*) } > SDRAM
  .params : { KEEP(*(.params)) } > SDRAM
  .data : { *(.data*) *(.bss*) } > SDRAM
}
ASSERT(SIZEOF(.data) == 0, "no start-up code fills RAM: variables must be const or on the stack")
__stack_top = ORIGIN(SDRAM) + LENGTH(SDRAM);
