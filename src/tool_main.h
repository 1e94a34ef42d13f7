// The run: its steps in their fixed order, the pure checks and patch they call,
// and the report every run ends with.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "release.h"
#include "string_list.h"
#include "system_interface.h"
#include "text.h"
#include "tool_version.h"

namespace tarvex {

// Set by the first step that fails; later steps then do not run. The argument
// count is checked whatever happened before it, and its text then wins.
struct FailureState {
  bool failed = false;
  Text error;

  void Set(Text text) {
    failed = true;
    error = std::move(text);
  }
};

// Length, byte sum and SHA-256 all match the release.
bool IsExpectedRelease(const TMemoryStream& image);

// Four decimal digits with a value above 1000.
bool IsValidSerial(const Text& serial);

// The accepted timer value (300 to 500) as four upper-case hexadecimal digits.
std::optional<Text> TimerHexText(const Text& timer);

// Where the parameter record is and where in it the values go: character
// positions counted from 1.
struct ParameterRecordLayout {
  std::size_t index;
  // The serial's characters become the low digits of four consecutive bytes.
  std::array<std::size_t, 4> serial_digit_positions;
  // The 16-bit timer value is stored low byte first.
  std::size_t timer_low_byte_position;
  std::size_t timer_high_byte_position;
};

// The last character position a patch writes; the checksum field follows it.
constexpr std::size_t LastPositionWritten(const ParameterRecordLayout& layout) {
  const auto& serial = layout.serial_digit_positions;
  return std::max({serial[0], serial[1], serial[2], serial[3], layout.timer_low_byte_position + 1,
                   layout.timer_high_byte_position + 1});
}

inline constexpr ParameterRecordLayout ReleaseParameterRecord{
    ParameterRecordIndex, SerialDigitPositions, TimerLowBytePosition, TimerHighBytePosition};

// Writes the serial digits and the timer value into the parameter record and
// refreshes its checksum after each edit. False, with nothing changed, when the
// lines hold no record that reaches every position.
bool PatchParameterRecord(TStringList& lines, const Text& serial, const Text& timer_hex,
                          const ParameterRecordLayout& layout = ReleaseParameterRecord);

// The status line(s), the date line and the version line.
TStringList BuildReport(const FailureState& failure, const Text& time, const Text& date);

// Every report line followed by "<br>", as ANSI bytes.
std::string ConsoleLine(const TStringList& report);

// arguments[0] is the executable's full path. Returns the exit code.
int RunTool(SystemInterface& system, const std::vector<Text>& arguments);

}  // namespace tarvex
