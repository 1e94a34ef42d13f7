// Any text: the conversion either refuses it or gives a value
// that a plain decimal spelling converts back to, and that the hexadecimal
// formatting spells back too.
#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "convert.h"

using tarvex::Text;
using tarvex::fuzz::Check;

namespace {

Text Decimal(std::int32_t value) {
  const std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text text(reinterpret_cast<const char16_t*>(data), size / 2);
  const std::optional<std::int32_t> converted = tarvex::StrToInt(text);
  if (!converted) return 0;
  const std::int32_t value = *converted;
  Check(tarvex::StrToInt(Decimal(value)) == value);
  if (value >= 0) {
    const Text hex = tarvex::IntToHex(static_cast<std::uint32_t>(value), 4);
    Check(hex.size() >= 4);
    Check(tarvex::StrToInt(u"$" + hex) == value);
  }
  return 0;
}
