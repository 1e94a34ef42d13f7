/* A tiny Cortex-M release for scripts/cross-release-check.sh, run on QEMU's
   lm3s6965evb: at boot it prints its serial and timer on UART0 and ends the
   emulation. The parameter block is one struct, alone in a section of its
   own, so that its first S-record line holds the six bytes the station
   writes: the serial's four digit bytes ("0000", ASCII, so the digits arrive
   as characters) and the timer, a little-endian 16-bit value as the CPU reads
   it; the model text after them differs from both placeholders. The block is
   volatile: otherwise GCC folds the placeholders into the code and a
   personalised image would still print them. REBUILT adds a revision text to
   the code, as a later build of the same version might. */
#include <stddef.h>

#include "boot_line.h"

struct params {
  char serial[4];
  uint16_t timer;
  char model[8];
};
_Static_assert(offsetof(struct params, timer) == 4, "the timer's address in the description");
__attribute__((section(".params"), used)) volatile const struct params params = {"0000", 0xFFFF,
                                                                                 "KIMU 9.9"};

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
  const char digits[4] = {params.serial[0], params.serial[1], params.serial[2], params.serial[3]};
  print_boot_line(digits, params.timer);
  exit_emulation();
  for (;;) {
  }
}

extern char __stack_top[];
__attribute__((section(".vectors"), used)) void* const vectors[2] = {__stack_top, reset};
