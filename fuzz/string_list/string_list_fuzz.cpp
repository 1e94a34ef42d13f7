// Any file's bytes: loading either refuses them with PlatformError or gives lines
// free of CR, LF and NUL; saving those lines and loading them again gives the
// same lines whenever they were ANSI text.
#include <cstdint>

#include "check.h"
#include "platform_error.h"
#include "string_list.h"

using tarvex::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvex::TStringList lines;
  try {
    lines.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const tarvex::PlatformError&) {
    return 0;
  }
  bool ansi = true;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    for (char16_t c : lines[i]) {
      Check(c != u'\r' && c != u'\n' && c != u'\0');
      ansi = ansi && tarvex::DecodeAnsi(tarvex::EncodeAnsi(std::u16string(1, c)))[0] == c;
    }
  }
  const std::string saved = lines.SaveToBytes();
  // A first line that starts like a byte-order mark reads back as another
  // encoding, or not at all.
  const bool starts_like_a_mark = saved.starts_with("\xFF\xFE") || saved.starts_with("\xFE\xFF") ||
                                  saved.starts_with("\xEF\xBB\xBF");
  if (ansi && !starts_like_a_mark) {
    tarvex::TStringList reloaded;
    reloaded.LoadFromBytes(saved);
    Check(reloaded.Count() == lines.Count());
    for (std::size_t i = 0; i < lines.Count(); ++i) Check(reloaded[i] == lines[i]);
  }
  return 0;
}
