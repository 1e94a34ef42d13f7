#include "boot_line.h"

static void print(const char* text) {
  while (*text) put(*text++);
}

void print_boot_line(const char serial_digits[4], uint16_t timer) {
  print("SERIAL=");
  for (uint8_t i = 0; i < 4; ++i) put(serial_digits[i]);
  print(" TIMER=");
  char decimal[5];
  uint8_t count = 0;
  do {
    decimal[count++] = (char)('0' + timer % 10);
    timer /= 10;
  } while (timer);
  while (count) put(decimal[--count]);
  put('\n');
}
