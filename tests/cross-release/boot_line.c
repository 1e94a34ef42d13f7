#include "boot_line.h"

#include "params.h"

void print(const char* text) {
  while (*text) put(*text++);
}

void print_boot_line(const char* verdict) {
  print("SERIAL=");
  for (uint8_t i = 0; i < 4; ++i) put(params_serial_digit(i));
  print(" TIMER=");
  uint16_t timer = params_timer();
  char decimal[5];
  uint8_t count = 0;
  do {
    decimal[count++] = (char)('0' + timer % 10);
    timer /= 10;
  } while (timer);
  while (count) put(decimal[--count]);
  print(verdict);
  put('\n');
}
