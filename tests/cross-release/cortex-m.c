/* The Cortex-M releases of scripts/cross-release-check.sh, run on QEMU's
   lm3s6965evb: at boot each prints its serial and timer (params.c) on UART0
   and ends the emulation. IMAGE_CRC builds the self-checking release, linked
   with image_crc.c: it prints the values only when its image's CRC is good.
   REBUILT adds a revision text to the code, as a later build of the same
   version might. */
#include "boot_line.h"
#ifdef IMAGE_CRC
#include "image_crc.h"
#endif

#ifdef REBUILT
__attribute__((used)) static const char revision[] = "r2";
#endif

/* The PL011 UART0: data register, flags (bit 5: transmit FIFO full), control. */
#define UART0_DR (*(volatile uint32_t*)0x4000C000u)
#define UART0_FR (*(volatile uint32_t*)0x4000C018u)
#define UART0_CTL (*(volatile uint32_t*)0x4000C030u)
#define TXFF (1u << 5)

void put(char c) {
  while (UART0_FR & TXFF) {
  }
  UART0_DR = (uint8_t)c;
}

/* Semihosting SYS_EXIT with ADP_Stopped_ApplicationExit: QEMU exits with 0. */
static void exit_emulation(void) {
  register uint32_t reason __asm__("r0") = 0x18;
  register uint32_t code __asm__("r1") = 0x20026;
  __asm__ volatile("bkpt 0xAB" : : "r"(reason), "r"(code) : "memory");
}

void reset(void) {
  UART0_CTL = 0x301; /* enabled, transmit and receive */
#ifdef IMAGE_CRC
  /* A bad image prints no values, which could pass for the ones given. */
  if (image_crc_good())
    print_boot_line(" CRC=OK");
  else
    print("CRC=BAD\n");
#else
  print_boot_line("");
#endif
  exit_emulation();
  for (;;) {
  }
}

extern char __stack_top[];
__attribute__((section(".vectors"), used)) void* const vectors[2] = {__stack_top, reset};
