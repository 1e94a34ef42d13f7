/* The self-check of the CRC release: CRC-32/ISO-HDLC (zlib's crc32) of its
   flash from image_start up to image_crc, the word after the range, which
   holds the CRC low byte first. Both are the linker script's: the CRC is
   inserted into the S-records after linking (srec_cat), so no section holds
   it. The range includes the parameter block, so the station must refresh
   the CRC after writing the serial and the timer. */
#include "image_crc.h"

#include <stdint.h>

extern const volatile uint8_t image_start[], image_crc[];

bool image_crc_good(void) {
  /* Addresses, not pointer arithmetic across two linker symbols. */
  const uintptr_t length = (uintptr_t)image_crc - (uintptr_t)image_start;
  uint32_t crc = 0xFFFFFFFFu;
  for (uintptr_t i = 0; i < length; ++i) {
    crc ^= image_start[i];
    for (uint8_t bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
  }
  const uint32_t stored = image_crc[0] | (uint32_t)image_crc[1] << 8 |
                          (uint32_t)image_crc[2] << 16 | (uint32_t)image_crc[3] << 24;
  return ~crc == stored;
}
