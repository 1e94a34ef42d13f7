// The run: its steps in their fixed order, the pure checks and patch they call,
// and the report every run ends with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "string_list.h"
#include "text.h"

namespace tarvex {

inline const Text ToolVersion = u"2";

// Set once by the first step that fails; later steps then do not run.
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

// Writes the serial digits and the timer value into the parameter record and
// refreshes its checksum after each edit.
void PatchParameterRecord(TStringList& lines, const Text& serial, const Text& timer_hex);

// The status line(s), the date line and the version line.
TStringList BuildReport(const FailureState& failure, const Text& time, const Text& date);

// Every report line followed by "<br>", as ANSI bytes.
std::string ConsoleLine(const TStringList& report);

// arguments[0] is the executable's full path. Returns the exit code.
int RunTool(const std::vector<Text>& arguments);

}  // namespace tarvex
