#include "string_list.h"

#include "platform.h"

namespace tarvex {

namespace {

Text DecodeWithByteOrderMark(std::string_view bytes) {
  const auto starts_with = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts_with("\xFF\xFE")) return DecodeUtf16(bytes.substr(2), /*big_endian=*/false);
  if (starts_with("\xFE\xFF")) return DecodeUtf16(bytes.substr(2), /*big_endian=*/true);
  if (starts_with("\xEF\xBB\xBF")) return DecodeUtf8(bytes.substr(3));
  return DecodeAnsi(bytes);
}

}  // namespace

void TStringList::LoadFromBytes(std::string_view bytes) {
  Text text = DecodeWithByteOrderMark(bytes);
  std::u16string_view rest(text);
  rest = rest.substr(0, rest.find(u'\0'));
  lines_.clear();
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(u"\r\n");
    lines_.emplace_back(rest.substr(0, end));
    if (end == std::u16string_view::npos) break;
    const bool crlf = rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n';
    rest.remove_prefix(end + (crlf ? 2 : 1));
  }
}

std::string TStringList::SaveToBytes() const {
  std::size_t size = 0;
  for (const Text& line : lines_) size += line.size() + 2;
  std::string bytes;
  bytes.reserve(size);
  for (const Text& line : lines_) {
    bytes += EncodeAnsi(line);
    bytes += "\r\n";
  }
  return bytes;
}

void TStringList::SaveToFile(const Text& path) const { platform::SaveFile(path, SaveToBytes()); }

}  // namespace tarvex
