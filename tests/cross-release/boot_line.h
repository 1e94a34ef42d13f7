/* The line both test firmwares print at boot, e.g. "SERIAL=1234 TIMER=400"
   and a line feed, which scripts/cross-release-check.sh compares with what the
   station tool was given. Each device's UART code supplies put(). */
#include <stdint.h>

void put(char c);
void print_boot_line(const char serial_digits[4], uint16_t timer);
