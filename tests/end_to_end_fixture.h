// A fresh tool directory holding a copy of the built tool, a working directory
// holding the reference release, and the checks of what a run leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "release.h"
#include "release_check_bits.h"
#include "test_process.h"
#include "test_support.h"

namespace tarvex::testing {
namespace fs = std::filesystem;

// Tests that need root, or a program or locale a machine may lack, are skipped
// without it, unless scripts/test.sh sets the variable that requires them.
inline void SkipOrFail(const std::string& reason,
                       const char* required_by = "TARVEX_REQUIRE_ROOT_TESTS") {
  if (std::getenv(required_by) != nullptr) {
    FAIL() << reason << " (required by " << required_by << ")";
  } else {
    GTEST_SKIP() << reason;
  }
}

// The dates and the times a run between two readings of the clock may show,
// however long it took.
struct DatesAndTimes {
  std::set<std::string> dates;
  std::set<std::string> times;
};

// The report's date line shows one of the dates and one of the times.
inline void ExpectDateLineAmong(const std::string& date_line, const DatesAndTimes& readings) {
  ASSERT_FALSE(readings.dates.empty()) << "no date was read";
  const std::string prefix = "Data: ";
  const std::string separator = "   Hora:";
  const std::size_t at = date_line.find(separator);
  ASSERT_TRUE(date_line.starts_with(prefix) && at != std::string::npos) << date_line;
  const std::string date = date_line.substr(prefix.size(), at - prefix.size());
  const std::string time = date_line.substr(at + separator.size());
  EXPECT_TRUE(readings.dates.contains(date)) << date << " vs " << *readings.dates.begin();
  EXPECT_TRUE(readings.times.contains(time)) << time << " vs " << *readings.times.begin();
}

#ifndef _WIN32
// The dates and the times date(1) writes ("%x" and "%X", each line as the
// report shows it) in the options' environment for every second from first to
// last.
template <typename AsReport>
DatesAndTimes DatesAndTimesBetween(const ProcessOptions& options, std::time_t first,
                                   std::time_t last, AsReport as_report) {
  DatesAndTimes readings;
  for (std::time_t second = first; second <= last; ++second) {
    const ProcessResult date = RunProcess(
        {"/bin/date", "-d", std::string("@").append(std::to_string(second)), "+%x|%X"}, options);
    const std::vector<std::string> parts = Split(date.standard_output, "|");
    if (parts.size() != 2) continue;
    readings.dates.insert(as_report(parts[0]));
    readings.times.insert(as_report(Split(parts[1], "\n")[0]));
  }
  return readings;
}

// Options for a run of the tool under strace, in the working directory:
// LeakSanitizer, where the tool is built with it, cannot work in a traced process.
inline ProcessOptions TracedRunOptions(const std::filesystem::path& working_directory) {
  ProcessOptions options;
  options.working_directory = working_directory;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return options;
}

#endif

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = tool_directory_ / ToolExecutable().filename();
    fs::copy_file(ToolExecutable(), tool_);
    release_ = ReadBytes(ReferenceRelease());
    WriteBytes(work_directory_ / "release.s", release_);
  }

  ProcessResult Run(const std::vector<fs::path>& arguments, ProcessOptions options = {}) {
    std::vector<fs::path> command{tool_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (options.working_directory.empty()) options.working_directory = work_directory_.path();
    return RunProcess(command, options);
  }

  // A fresh copy of the tool in another folder, where the runs' output and log
  // then go.
  void InstallInto(const fs::path& folder) {
    fs::create_directories(folder);
    tool_ = folder / ToolExecutable().filename();
    fs::copy_file(ToolExecutable(), tool_);
    installation_ = folder;
  }

  fs::path Image() const { return work_directory_ / "release.s"; }
  fs::path Output() const { return installation_ / "Firmware_Gerado.s"; }
  fs::path Log() const { return installation_ / "Process_Log_File.txt"; }

  // Standard output holds the status lines, the date line and the version line,
  // each followed by "<br>"; the log holds the same lines, each ended by CR LF.
  void ExpectReport(const ProcessResult& result, const std::vector<std::string>& status) {
    std::string log;
    ExpectConsoleReport(result, status, log);
    EXPECT_EQ(ReadBytes(Log()), log);
  }

  // The report on standard output alone.
  static void ExpectConsoleReport(const ProcessResult& result,
                                  const std::vector<std::string>& status) {
    std::string log;
    ExpectConsoleReport(result, status, log);
  }

  // The same; log is set to the bytes of the log that goes with it.
  static void ExpectConsoleReport(const ProcessResult& result,
                                  const std::vector<std::string>& status, std::string& log) {
    std::vector<std::string> lines = Split(result.standard_output, "<br>");
    ASSERT_EQ(lines.size(), status.size() + 3) << result.standard_output;
    EXPECT_EQ(lines.back(), "") << "nothing may follow the last <br>";
    lines.pop_back();
    for (std::size_t i = 0; i < status.size(); ++i) EXPECT_EQ(lines[i], status[i]);
    const std::string& date_line = lines[status.size()];
    EXPECT_EQ(date_line.rfind("Data: ", 0), 0u) << date_line;
    EXPECT_NE(date_line.find("   Hora:"), std::string::npos) << date_line;
    EXPECT_EQ(lines.back(), kVersionLine);
    for (const std::string& line : lines) log += line + "\r\n";
  }

  // A step the OS failed, as standard error tells it: the file's path, then
  // what failed and the OS's own reason; any reason where none is given.
  struct Reason {
    fs::path path;
    std::string text;
  };

  // Standard error holds a line for each reason, in order, then the lines given.
  // Windows spells the path its own way: there the line need only name the file.
  static void ExpectErrorLines(const ProcessResult& result, const std::vector<Reason>& reasons,
                               const std::vector<std::string>& then = {}) {
    std::vector<std::string> lines = Split(result.standard_error, kLineEnd);
    ASSERT_EQ(lines.size(), reasons.size() + then.size() + 1) << result.standard_error;
    EXPECT_EQ(lines.back(), "") << "every line is ended";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
#ifdef _WIN32
      const std::string named = reasons[i].path.filename().string() + ": ";
      const std::size_t at = lines[i].find(named);
      ASSERT_NE(at, std::string::npos) << lines[i];
      const std::string reason = lines[i].substr(at + named.size());
#else
      const std::string named = reasons[i].path.string() + ": ";
      ASSERT_EQ(lines[i].rfind(named, 0), 0u) << lines[i];
      const std::string reason = lines[i].substr(named.size());
#endif
      if (reasons[i].text.empty()) {
        EXPECT_FALSE(reason.empty()) << lines[i];
      } else {
        EXPECT_EQ(reason, reasons[i].text);
      }
    }
    for (std::size_t i = 0; i < then.size(); ++i) EXPECT_EQ(lines[reasons.size() + i], then[i]);
  }

  void ExpectFailure(const ProcessResult& result, const std::string& error) {
    EXPECT_EQ(result.exit_code, 1);
    ExpectReport(result, {"ERRO", error});
    EXPECT_FALSE(fs::exists(Output()));
  }

  // Only the parameter record differs from the release's lines: the serial's
  // characters as the low digits of its four bytes, the timer's bytes (low byte
  // first, as four hexadecimal digits) and the checksum; and where the firmware
  // checks its image, the check's value in its record (the parameter record or
  // another) and that record's checksum. Every line, empty ones too, ends in CR
  // LF, whatever breaks the release had.
  void ExpectPersonalised(const std::string& serial, const std::string& timer_bytes) {
    ExpectPersonalisedImage(ReadBytes(Output()), serial, timer_bytes);
  }

  // The same, of an output's bytes wherever they were copied.
  void ExpectPersonalisedImage(const std::string& output_bytes, const std::string& serial,
                               const std::string& timer_bytes) const {
    const std::vector<std::string> input = TextLines(release_);
    const std::vector<std::string> output = Split(output_bytes, "\r\n");
    ASSERT_EQ(output.size(), input.size() + 1);
    EXPECT_EQ(output.back(), "") << "the last line ends in CR LF";
    std::vector<std::string> expected = input;
    std::string& record = expected[ParameterRecordIndex];
    for (std::size_t i = 0; i < serial.size(); ++i) record[SerialDigitPositions[i] - 1] = serial[i];
    record.replace(TimerLowBytePosition - 1, 2, timer_bytes.substr(0, 2));
    record.replace(TimerHighBytePosition - 1, 2, timer_bytes.substr(2, 2));
    std::set<std::size_t> rewritten{ParameterRecordIndex};
    if constexpr (ImageCheckRefreshed) {
      const std::string value = ExpectedCheckDigits(input[ParameterRecordIndex], record);
      expected[kCheckValueLineIndex].replace(kCheckValuePosition - 1, value.size(), value);
      rewritten.insert(kCheckValueLineIndex);
    }
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (!rewritten.contains(i)) {
        EXPECT_EQ(output[i], input[i]) << "line " << i;
        continue;
      }
      // All but the last two characters, the checksum, which must be right.
      EXPECT_EQ(output[i].substr(0, output[i].size() - 2),
                expected[i].substr(0, expected[i].size() - 2))
          << "line " << i;
      EXPECT_TRUE(HasValidChecksum(output[i])) << output[i];
    }
  }

  // The check's value after the patch, as its record's digits: the approved
  // value with the change of each parameter bit the patch flipped, from
  // release_check_bits.h (the catalogue's, computed at configure), XORed in for
  // a CRC, whose change is linear in the bits flipped, and added for a sum.
  static std::string ExpectedCheckDigits(const std::string& approved_record,
                                         const std::string& patched_record) {
    // The first digits of the six bytes, the serial's four then the timer's two.
    const std::array<std::size_t, 6> positions = {
        SerialDigitPositions[0] - 1, SerialDigitPositions[1] - 1, SerialDigitPositions[2] - 1,
        SerialDigitPositions[3] - 1, TimerLowBytePosition,        TimerHighBytePosition};
    const auto byte_at = [](const std::string& record, std::size_t position) {
      return static_cast<unsigned>(std::stoul(record.substr(position - 1, 2), nullptr, 16));
    };
    const std::uint64_t mask = (std::uint64_t{1} << ImageCheckWidth) - 1;
    std::uint64_t value = kApprovedCheck;
    for (std::size_t byte = 0; byte < positions.size(); ++byte) {
      const unsigned flipped =
          byte_at(approved_record, positions[byte]) ^ byte_at(patched_record, positions[byte]);
      for (unsigned bit = 0; bit < 8; ++bit) {
        if ((flipped >> bit & 1U) == 0) continue;
        const std::uint64_t change = kCheckBitChanges[byte][bit];
        value = ImageCheckIsSum ? (value + change) & mask : value ^ change;
      }
    }
    std::string digits;
    const unsigned bytes = ImageCheckWidth / 8;
    for (unsigned i = 0; i < bytes; ++i) {
      const unsigned shift = 8 * (ImageCheckBigEndian ? bytes - 1 - i : i);
      const auto byte = static_cast<unsigned>(value >> shift & 0xFF);
      digits += "0123456789ABCDEF"[byte >> 4];
      digits += "0123456789ABCDEF"[byte & 0xF];
    }
    return digits;
  }

  TemporaryDirectory tool_directory_;
  TemporaryDirectory work_directory_;
  fs::path installation_ = tool_directory_.path();
  fs::path tool_;
  std::string release_;
};

}  // namespace tarvex::testing
