// Any serial and timer text: an accepted serial is four ASCII digits above 1000,
// and an accepted timer is four upper-case hexadecimal digits from 012C to 01F4.
#include <algorithm>
#include <cstdint>

#include "check.h"
#include "tool_main.h"

using tarvex::Text;
using tarvex::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte splits the input into the serial and the timer text.
  if (size == 0) return 0;
  const std::size_t split = std::min<std::size_t>(data[0], size - 1);
  const Text serial(data + 1, data + 1 + split);
  const Text timer(data + 1 + split, data + size);

  if (tarvex::IsValidSerial(serial)) {
    Check(serial.size() == 4);
    int value = 0;
    for (char16_t c : serial) {
      Check(c >= u'0' && c <= u'9');
      value = value * 10 + (c - u'0');
    }
    Check(value > 1000);
  }
  if (const auto hex = tarvex::TimerHexText(timer)) {
    Check(hex->size() == 4 && hex->substr(0, 2) == u"01");
    Check(*hex >= u"012C" && *hex <= u"01F4");
    for (char16_t c : *hex) Check((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
  }
  return 0;
}
