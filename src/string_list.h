// An ordered list of text lines, loaded from a file's bytes and saved as CR LF lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace tarvex {

// The lines lie back to back in one buffer, found by their starts: a firmware
// image of many short records costs its text and four bytes a line.
class TStringList {
 public:
  // A leading byte-order mark selects UTF-16 LE, UTF-16 BE or UTF-8 and is
  // dropped; otherwise the bytes are ANSI. Lines break at CR, LF or CR LF, a NUL
  // ends the text, and a break at the very end adds no empty line.
  // Throws PlatformError when the bytes cannot be decoded.
  void LoadFromBytes(std::string_view bytes);

  // Every line followed by CR LF, in the ANSI code page, with no byte-order mark.
  std::string SaveToBytes() const;

  std::size_t Count() const { return starts_.size(); }
  std::u16string_view operator[](std::size_t index) const;
  void Put(std::size_t index, std::u16string_view line);
  void Add(std::u16string_view line);

 private:
  std::size_t End(std::size_t index) const;

  Text text_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace tarvex
