#include "string_list.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "platform_error.h"

namespace tarvex {

namespace {

// The text after a byte-order mark, or nothing for ANSI bytes.
std::optional<Text> DecodeUnicode(std::string_view bytes) {
  const auto starts_with = [&](std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
  };
  if (starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), /*big_endian=*/false);
  if (starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), /*big_endian=*/true);
  if (starts_with("\xEF\xBB\xBF")) return DecodeUtf8(bytes.substr(3));
  return std::nullopt;
}

// The first CR, LF or NUL at or after from, or the text's end. Runs without a
// control character, the bulk of every line, are passed over many at a time:
// bytes eight to a word, where any byte below 14 sets its top bit in the test
// word; 16-bit characters by blocks whose smallest is compared.
template <typename Char>
std::size_t FindLineEnd(std::basic_string_view<Char> text, std::size_t from) {
  if constexpr (sizeof(Char) == 1) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    for (; from + sizeof(std::uint64_t) <= text.size(); from += sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + from, sizeof word);
      if (((word - kOnes * ('\r' + 1)) & ~word & (kOnes * 0x80)) != 0) break;
    }
  } else {
    constexpr std::size_t kBlock = 32;
    for (; from + kBlock <= text.size(); from += kBlock) {
      Char lowest = text[from];
      for (std::size_t k = 1; k < kBlock; ++k) lowest = std::min(lowest, text[from + k]);
      if (lowest <= '\r') break;
    }
  }
  while (from < text.size() && text[from] != '\r' && text[from] != '\n' && text[from] != '\0')
    ++from;
  return from;
}

// Calls line(start, end) for every line of the text, in order.
template <typename Char, typename LineFunction>
void ForEachLine(std::basic_string_view<Char> text, LineFunction line) {
  std::size_t read = 0;
  while (read < text.size() && text[read] != '\0') {
    const std::size_t line_end = FindLineEnd(text, read);
    line(read, line_end);
    if (line_end == text.size() || text[line_end] == '\0') break;
    read = line_end + 1;
    if (text[line_end] == '\r' && read < text.size() && text[read] == '\n') ++read;
  }
}

// A line's start as the index keeps it; throws PlatformError beyond 4 GiB of text.
std::uint32_t CheckedLineStart(std::size_t offset) {
  if (offset > std::numeric_limits<std::uint32_t>::max()) throw PlatformError("text too long");
  return static_cast<std::uint32_t>(offset);
}

// Copies every line of the source back to back into the buffer, through
// copy_line(line, position), and notes where each starts. Lines and characters
// are counted first, so that neither takes more memory than it needs.
template <typename Char, typename Buffer, typename CopyLine>
void IndexLines(std::basic_string_view<Char> source, Buffer& buffer,
                std::vector<std::uint32_t>& starts, CopyLine copy_line) {
  std::size_t count = 0;
  std::size_t characters = 0;
  ForEachLine(source, [&](std::size_t start, std::size_t end) {
    ++count;
    characters += end - start;
  });
  starts.reserve(count);
  if (buffer.size() < characters) buffer.resize(characters);
  std::size_t written = 0;
  ForEachLine(source, [&](std::size_t start, std::size_t end) {
    starts.push_back(CheckedLineStart(written));
    copy_line(source.substr(start, end - start), written);
    written += end - start;
  });
  buffer.resize(written);
}

}  // namespace

void TStringList::LoadFromBytes(std::string_view bytes) {
  // Built aside and taken together: a load that fails leaves the list as it was.
  std::vector<std::uint32_t> starts;
  if (std::optional<Text> unicode = DecodeUnicode(bytes)) {
    // The breaks are squeezed out in place: each line moves only over what was
    // already read.
    Text text = std::move(*unicode);
    IndexLines(std::u16string_view(text), text, starts,
               [&text](std::u16string_view line, std::size_t at) {
                 Text::traits_type::move(&text[at], line.data(), line.size());
               });
    lines_ = std::move(text);
  } else {
    // ANSI lines keep their bytes; no break ever reaches the buffer.
    std::string ansi;
    IndexLines(bytes, ansi, starts, [&ansi](std::string_view line, std::size_t at) {
      std::string::traits_type::copy(&ansi[at], line.data(), line.size());
    });
    lines_ = std::move(ansi);
  }
  starts_ = std::move(starts);
}

std::size_t TStringList::BufferSize() const {
  return std::visit([](const auto& buffer) { return buffer.size(); }, lines_);
}

std::size_t TStringList::End(std::size_t index) const {
  return index + 1 < starts_.size() ? starts_[index + 1] : BufferSize();
}

Text TStringList::operator[](std::size_t index) const {
  assert(index < starts_.size());
  const std::size_t start = starts_[index];
  const std::size_t length = End(index) - start;
  if (const std::string* ansi = std::get_if<std::string>(&lines_))
    return DecodeAnsi(std::string_view(*ansi).substr(start, length));
  return std::get<Text>(lines_).substr(start, length);
}

void TStringList::ReplaceText(std::size_t start, std::size_t old_length, std::u16string_view line) {
  if (std::string* ansi = std::get_if<std::string>(&lines_)) {
    if (IsAnsi(line)) {
      ansi->replace(start, old_length, EncodeAnsi(line));
      return;
    }
    lines_ = DecodeAnsi(*ansi);
  }
  std::get<Text>(lines_).replace(start, old_length, line);
}

void TStringList::ShiftStartsAfter(std::size_t index, std::size_t old_length,
                                   std::size_t new_length) {
  if (new_length == old_length) return;
  for (std::size_t i = index + 1; i < starts_.size(); ++i)
    starts_[i] = CheckedLineStart(starts_[i] + new_length - old_length);
}

void TStringList::Put(std::size_t index, std::u16string_view line) {
  assert(index < starts_.size());
  const std::size_t start = starts_[index];
  const std::size_t old_length = End(index) - start;
  ReplaceText(start, old_length, line);
  ShiftStartsAfter(index, old_length, line.size());
}

void TStringList::Add(std::u16string_view line) {
  const std::uint32_t start = CheckedLineStart(BufferSize());
  // Room for the start first: once the text is in, nothing may fail.
  starts_.reserve(starts_.size() + 1);
  ReplaceText(start, 0, line);
  starts_.push_back(start);
}

std::string TStringList::SaveToBytes() const {
  std::string bytes(BufferSize() + 2 * starts_.size(), '\0');
  char* out = bytes.data();
  ForEachLine([&out](std::size_t, auto line) {
    if constexpr (std::is_same_v<decltype(line), std::string_view>) {
      std::string::traits_type::copy(out, line.data(), line.size());
    } else {
      EncodeAnsi(line, out);
    }
    out += line.size();
    *out++ = '\r';
    *out++ = '\n';
  });
  return bytes;
}

}  // namespace tarvex
