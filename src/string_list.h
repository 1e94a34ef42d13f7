// An ordered list of text lines, loaded from a file's bytes and saved as CR LF lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "text.h"

namespace tarvex {

// The lines lie back to back in one buffer, found by their starts. While every
// character has a Windows-1252 byte, as in any file read as ANSI, the buffer
// holds those bytes: a firmware image costs its own size, and saving it is a
// copy. A line with any other character turns the buffer into 16-bit text.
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
  Text operator[](std::size_t index) const;
  void Put(std::size_t index, std::u16string_view line);
  void Add(std::u16string_view line);

  // Calls line(index, text) for every line in order, copying nothing: text is a
  // std::string_view of the line's Windows-1252 bytes while the buffer holds
  // bytes, a std::u16string_view once it holds 16-bit text.
  template <typename LineFunction>
  void ForEachLine(LineFunction line) const {
    std::visit(
        [&](const auto& buffer) {
          using View = std::basic_string_view<typename std::decay_t<decltype(buffer)>::value_type>;
          for (std::size_t i = 0; i < starts_.size(); ++i)
            line(i, View(buffer).substr(starts_[i], End(i) - starts_[i]));
        },
        lines_);
  }

 private:
  std::size_t End(std::size_t index) const;
  std::size_t BufferSize() const;
  // Puts the line's text in place of old_length characters at start: as bytes
  // while the buffer is bytes and every character has one, otherwise as 16-bit
  // text, the buffer turned into it first.
  void ReplaceText(std::size_t start, std::size_t old_length, std::u16string_view line);
  // Moves the starts after index by the change in that line's length.
  void ShiftStartsAfter(std::size_t index, std::size_t old_length, std::size_t new_length);

  std::variant<std::string, Text> lines_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace tarvex
