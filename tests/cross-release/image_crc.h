#include <stdbool.h>

/* Whether the image's CRC, inserted after linking, matches its flash. */
bool image_crc_good(void);
