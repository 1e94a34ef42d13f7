/* The parameter block of every test firmware of scripts/cross-release-check.sh
   (Cortex-M, ATmega328P, ColdFire). The station writes six bytes: the serial's
   four digit bytes, then the timer, low byte first on every part; the model
   text after them differs from both placeholders. The timer is kept as its two
   bytes and read as b[0] | b[1] << 8, so that a big-endian part reads the
   value the station wrote; its placeholder FF FF reads the same on both byte
   orders. The block is volatile: otherwise GCC folds the placeholders into the
   code and a personalised image would still print them. */
#include "params.h"

#include <stddef.h>

struct params {
  uint8_t serial[4];
  uint8_t timer[2];
  char model[8];
};
_Static_assert(offsetof(struct params, timer) == 4, "the descriptions' timer_symbol is params+4");

#ifdef __AVR__
/* An initialised RAM variable: the image holds its flash copy, which the C
   start-up copies to RAM. It is this file's only .data object and this file is
   linked first, so the block opens .data and its flash copy opens .data's
   first S-record line. The serial's placeholder bytes are zero, so each byte
   arrives as its digit's value, not its character. */
volatile struct params params = {{0, 0, 0, 0}, {0xFF, 0xFF}, "KIMU 9.9"};
static const char digit_base = '0';
#else
/* A constant in flash, alone in the linker script's .params section, so that
   its first S-record line holds the six bytes. The serial's placeholder is
   "0000" (ASCII), so the digits arrive as characters. */
__attribute__((section(".params"), used)) volatile const struct params params = {
    "0000", {0xFF, 0xFF}, "KIMU 9.9"};
static const char digit_base = 0;
#endif

char params_serial_digit(uint8_t i) { return (char)(digit_base + params.serial[i]); }

/* unsigned: on AVR an int is 16 bits, and 0xFF << 8 would overflow it. */
uint16_t params_timer(void) { return (uint16_t)(params.timer[0] | (unsigned)params.timer[1] << 8); }
