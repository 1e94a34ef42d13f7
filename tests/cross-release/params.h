/* The values the station wrote into the parameter block (params.c), as the
   device reads them. */
#include <stdint.h>

/* The serial's digit i (0 to 3) as its character, '0' to '9'. */
char params_serial_digit(uint8_t i);
/* The timer, as the station wrote it: low byte first, on every part. */
uint16_t params_timer(void);
