/* The big-endian release of scripts/cross-release-check.sh: a ColdFire
   MCF5208 on QEMU's mcf5208evb, which loads the raw image at 0x40000000
   (SDRAM) and starts there. At boot it prints its serial and timer
   (params.c) on UART0 and ends the emulation. */
#include "boot_line.h"

/* UART0 (mcf_uart): status (bit 2: transmitter ready), command, transmit buffer. */
#define UART0_USR (*(volatile uint8_t*)0xFC060004u)
#define UART0_UCR (*(volatile uint8_t*)0xFC060008u)
#define UART0_UTB (*(volatile uint8_t*)0xFC06000Cu)
#define TXRDY (1u << 2)
#define TRANSMITTER_ON (1u << 2)

void put(char c) {
  while (!(UART0_USR & TXRDY)) {
  }
  UART0_UTB = (uint8_t)c;
}

/* Semihosting exit (d0 0, the code in d1): "nop; halt" at a 4-byte boundary,
   then the sentinel QEMU looks for; QEMU exits with the code. */
static void exit_emulation(void) {
  register uint32_t call __asm__("d0") = 0;
  register uint32_t code __asm__("d1") = 0;
  __asm__ volatile(".balignw 4, 0x4e71\n\tnop\n\thalt\n\t.long 0x4e7bf000"
                   :
                   : "d"(call), "d"(code)
                   : "memory");
}

void boot(void) {
  UART0_UCR = TRANSMITTER_ON;
  print_boot_line("");
  exit_emulation();
  for (;;) {
  }
}

/* QEMU starts at the image's first byte with no stack: set it, then boot. */
__asm__(
    ".section .start, \"ax\"\n"
    "\tmove.l #__stack_top, %sp\n"
    "\tjsr boot\n");
