/* A tiny ATmega328P release for scripts/cross-release-check.sh, run on simavr:
   at boot it prints its serial and timer on UART0 and stops the simulation.
   The parameter block is an initialised RAM variable: the image holds its
   flash copy, which the C start-up copies to RAM. It is the only object of
   .data here, so it opens the section and its bytes open the section's first
   S-record line; the strings, in .rodata, come after it. The serial's
   placeholder bytes are zero, so each byte arrives holding its digit's value
   in the low four bits; the timer is a little-endian 16-bit value as the CPU
   reads it. The block is volatile: otherwise GCC folds the placeholders into
   the code and a personalised image would still print them. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "boot_line.h"

struct parameters {
  uint8_t serial[4];
  uint16_t timer;
};
volatile struct parameters parameters = {{0, 0, 0, 0}, 0xFFFF};

void put(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0 = 8; /* 115200 baud at 16 MHz */
  UCSR0B = 1 << TXEN0;
  char digits[4];
  for (uint8_t i = 0; i < 4; ++i) digits[i] = (char)('0' + (parameters.serial[i] & 0x0F));
  print_boot_line(digits, parameters.timer);
  /* Sleeping with interrupts off: simavr ends the simulation. */
  cli();
  sleep_mode();
  for (;;) {
  }
}
