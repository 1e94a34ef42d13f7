/* The line the test firmwares print at boot, e.g. "SERIAL=1234 TIMER=400" and
   a line feed, which scripts/cross-release-check.sh compares with what the
   station tool was given. Each device's UART code supplies put(). */
#include <stdint.h>

void put(char c);
void print(const char* text);
/* The line, the values read from the parameter block; verdict (" CRC=OK" from
   a firmware that checks its image, else "") goes before the line feed. */
void print_boot_line(const char* verdict);
