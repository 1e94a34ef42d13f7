/* Flash from 0x08000000: code first, then the parameter block. */
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > FLASH
  .params : { KEEP(*(.params)) } > FLASH
}
