// An ordered list of text lines, loaded from a file's bytes and saved as CR LF lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace tarvex {

class TStringList {
 public:
  // A leading byte-order mark selects UTF-16 LE, UTF-16 BE or UTF-8 and is
  // dropped; otherwise the bytes are ANSI. Lines break at CR, LF or CR LF, a NUL
  // ends the text, and a break at the very end adds no empty line.
  // Throws PlatformError when the bytes cannot be decoded.
  void LoadFromBytes(std::string_view bytes);

  // Every line followed by CR LF, in the ANSI code page, with no byte-order mark.
  std::string SaveToBytes() const;

  // Replaces the file's content as a whole; throws PlatformError.
  void SaveToFile(const Text& path) const;

  std::size_t Count() const { return lines_.size(); }
  const Text& operator[](std::size_t index) const { return lines_.at(index); }
  void Put(std::size_t index, Text line) { lines_.at(index) = std::move(line); }
  void Add(Text line) { lines_.push_back(std::move(line)); }

 private:
  std::vector<Text> lines_;
};

}  // namespace tarvex
