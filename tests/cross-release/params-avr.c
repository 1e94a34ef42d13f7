/* A tiny ATmega328P release for scripts/cross-release-check.sh, run on simavr:
   at boot it prints its serial and timer on UART0 and stops the simulation.
   The parameter block is an initialised RAM variable: the image holds its
   flash copy, which the C start-up copies to RAM. It is this file's only
   .data object and this file is linked first, so the block opens .data and
   its flash copy opens .data's first S-record line; boot_line.c's strings
   come after it. The serial's placeholder bytes are zero, so each byte
   arrives as its digit's value, not its character; the timer is a
   little-endian 16-bit value as the CPU reads it. The block is volatile:
   otherwise GCC folds the placeholders into the code and a personalised
   image would still print them. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stddef.h>

#include "boot_line.h"

struct params {
  uint8_t serial[4];
  uint16_t timer;
};
_Static_assert(offsetof(struct params, timer) == 4, "timer_symbol is params+4");
volatile struct params params = {{0, 0, 0, 0}, 0xFFFF};

void put(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0 = 8; /* 115200 baud at 16 MHz */
  UCSR0B = 1 << TXEN0;
  char digits[4];
  for (uint8_t i = 0; i < 4; ++i) digits[i] = (char)('0' + params.serial[i]);
  print_boot_line(digits, params.timer);
  /* Sleeping with interrupts off: simavr ends the simulation. */
  cli();
  sleep_mode();
  for (;;) {
  }
}
