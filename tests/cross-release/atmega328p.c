/* The ATmega328P release of scripts/cross-release-check.sh, run on simavr: at
   boot it prints its serial and timer (params.c, linked first: its block is
   an initialised RAM variable there) on UART0 and stops the simulation. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "boot_line.h"

void put(char c) {
  while (!(UCSR0A & (1 << UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0 = 8; /* 115200 baud at 16 MHz */
  UCSR0B = 1 << TXEN0;
  print_boot_line("");
  /* Sleeping with interrupts off: simavr ends the simulation. */
  cli();
  sleep_mode();
  for (;;) {
  }
}
