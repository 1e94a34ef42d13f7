// The check a firmware keeps over a range of its own image, a CRC or the bytes'
// sum, which it computes again at boot: after the patch it is computed over the
// patched image and written back where the firmware keeps it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "string_list.h"

namespace tarvex {

// A CRC in the catalogue's terms (width, polynomial, init, refin = refout,
// xorout), or the bytes' sum modulo 2^width, or that sum's two's complement.
struct ImageCheckAlgorithm {
  bool is_sum;
  bool sum_negated;
  unsigned width;            // bits: 8, 16 or 32
  std::uint32_t polynomial;  // normal form, top bit left out
  std::uint32_t init;        // the register's value before the first byte, unreflected
  bool reflected;
  std::uint32_t xor_out;
};

// Computes the algorithm's check over any bytes; a CRC a byte at a time through
// a table of the 256 bytes' remainders, built once.
class ImageCheckEngine {
 public:
  explicit ImageCheckEngine(const ImageCheckAlgorithm& algorithm);

  // The check, of the algorithm's width.
  std::uint32_t Compute(std::span<const std::uint8_t> bytes) const;

 private:
  ImageCheckAlgorithm algorithm_;
  std::uint32_t mask_;
  std::array<std::uint32_t, 256> table_{};
};

// What the check covers and where its value lies, in load addresses.
struct ImageCheckLayout {
  ImageCheckAlgorithm algorithm;
  std::uint32_t from;  // the range is [from, to)
  std::uint32_t to;
  std::uint32_t at;   // the value's first byte; width / 8 bytes
  bool big_endian;    // how the value is stored
  std::uint8_t fill;  // what the firmware reads where no record loads a byte
};

// Computes the check over [from, to) as the data records (S1, S2, S3) load it,
// in file order, a later record's byte winning and fill where none loads one,
// and writes the value as upper-case digits into the one data record that holds
// its bytes, refreshing that record's checksum: no other line changes. Empty
// lines, a last line of Ctrl-Z alone and the other record types load nothing.
// False, with nothing changed, when no one data record holds all the value's
// bytes, or a line is no well-formed record.
bool RefreshImageCheck(TStringList& lines, const ImageCheckLayout& layout);

}  // namespace tarvex
