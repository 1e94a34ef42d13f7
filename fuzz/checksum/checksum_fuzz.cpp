// Any line: the checksum field is rewritten as two upper-case hexadecimal
// digits, nothing else changes, a second refresh changes nothing, and a line of
// hexadecimal digit pairs then sums to FF.
#include <cstdint>

#include "Unit_funcoesauxiliares.h"
#include "check.h"
#include "convert.h"

using tarvex::HexDigitValue;
using tarvex::Text;
using tarvex::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Text line(data, data + size);  // each byte one character, as an ANSI line reads
  const Text original = line;
  tarvex::UpdateRecordChecksum(line);
  Check(line.size() == original.size());
  if (line.size() < 2) {
    Check(line == original);
    return 0;
  }
  const std::size_t field = line.size() - 2;
  Check(line.compare(0, field, original, 0, field) == 0);
  Check(HexDigitValue(line[field]) >= 0 && HexDigitValue(line[field + 1]) >= 0);
  Check(line[field] < u'a' && line[field + 1] < u'a');
  Text again = line;
  tarvex::UpdateRecordChecksum(again);
  Check(again == line);

  bool all_hex = line.size() % 2 == 0 && line.size() >= 4;
  unsigned sum = 0;
  for (std::size_t i = 2; all_hex && i < line.size(); i += 2) {
    all_hex = HexDigitValue(line[i]) >= 0 && HexDigitValue(line[i + 1]) >= 0;
    if (all_hex)
      sum += static_cast<unsigned>(HexDigitValue(line[i]) * 16 + HexDigitValue(line[i + 1]));
  }
  if (all_hex) Check(sum % 256 == 0xFF);
  return 0;
}
