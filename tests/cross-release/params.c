/* A tiny Cortex-M release for scripts/cross-release-check.sh, run on QEMU's
   lm3s6965evb: at boot it prints its serial and timer on UART0 and ends the
   emulation. The parameter block keeps the serial's four digit bytes ("0000",
   ASCII, so the tool's digits arrive as characters) and the timer, a
   little-endian 16-bit value as the CPU reads it, in a section of its own.
   They are volatile: otherwise GCC folds the placeholders into the code and a
   personalised image would still print them. REBUILT adds a variable before
   them, as a later build of the same version might. */
#include "boot_line.h"

#ifdef REBUILT
__attribute__((section(".params"), used)) volatile const char revision[2] = "r2";
#endif
__attribute__((section(".params"), used)) volatile const char serial[4] = "0000";
__attribute__((section(".params"), used)) volatile const uint16_t timer = 0xFFFF;
__attribute__((section(".params"), used)) volatile const char model[8] = "KIMU 9.9";

/* The PL011 UART0: data register, flags (bit 5: transmit FIFO full), control. */
#define UART0_DR (*(volatile uint32_t *)0x4000C000u)
#define UART0_FR (*(volatile uint32_t *)0x4000C018u)
#define UART0_CTL (*(volatile uint32_t *)0x4000C030u)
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
  const char digits[4] = {serial[0], serial[1], serial[2], serial[3]};
  print_boot_line(digits, timer);
  exit_emulation();
  for (;;) {
  }
}

extern char __stack_top[];
__attribute__((section(".vectors"), used)) void *const vectors[2] = {__stack_top, reset};
