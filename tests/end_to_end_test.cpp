// Runs the built tool from a fresh tool directory and checks what only a real
// process shows: its own path, the console through a real pipe, the exit code,
// the files it leaves, sharing, and runs at once. The run's rules are tested in
// process (tool_main_run_test.cpp).
#include "end_to_end_fixture.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace tarvex::testing {
namespace {

TEST_F(EndToEnd, PersonalisesTheRelease) {
  struct Case {
    const char* name;
    const char* serial;
    const char* timer;
    std::string timer_bytes;  // the timer value, low byte first
  } cases[] = {
      {"typical", "1234", "400", "9001"},
      {"lowest_values", "1001", "300", "2C01"},
      {"highest_values", "9999", "500", "F401"},
      {"hexadecimal_timer", "5678", "0x12D", "2D01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = Run({Image(), c.serial, c.timer});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
    ExpectReport(result, {"OK"});
    ExpectPersonalised(c.serial, c.timer_bytes);
  }
}

TEST_F(EndToEnd, WrongArgumentCountReportsThroughARealPipe) {
  WriteBytes(Output(), "from an earlier run");
  const ProcessResult result = Run({Image(), "1234"});
  ExpectFailure(result, kWrongArgumentCount);
  EXPECT_EQ(result.standard_error, kUsage + kLineEnd);
}

TEST_F(EndToEnd, ImageThatIsMissingOrADirectoryIsNotAccessible) {
  const fs::path directory = work_directory_ / "a-directory";
  fs::create_directory(directory);
  for (const fs::path& image : {work_directory_ / "missing.s", directory}) {
    SCOPED_TRACE(image);
    ExpectFailure(Run({image, "1234", "400"}), kImageNotAccessible);
  }
}

TEST_F(EndToEnd, RelativeImagePathIsOpenedInTheWorkingDirectory) {
  const ProcessResult result = Run({"release.s", "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  EXPECT_TRUE(fs::exists(Output()));
  EXPECT_FALSE(fs::exists(work_directory_ / "Firmware_Gerado.s"));
}

TEST_F(EndToEnd, ImagePathOutsideTheAnsiCodePageOpens) {
  const fs::path image = work_directory_ / fs::path(u8"imagem-\u03A9-\u4E2D.s");
  fs::copy_file(Image(), image);
  const ProcessResult result = Run({image, "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
}

TEST_F(EndToEnd, EachRunReplacesTheLogAndTheOutput) {
  ASSERT_EQ(Run({Image(), "1234", "400"}).exit_code, 0);
  ExpectFailure(Run({Image(), "1234", "600"}), kInvalidTimer);
  const ProcessResult result = Run({Image(), "4321", "300"});
  ExpectReport(result, {"OK"});
  ExpectPersonalised("4321", "2C01");
}

TEST_F(EndToEnd, ImageHeldOpenForWritingIsRefused) {
  std::ofstream writer(Image(), std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());
  ExpectFailure(Run({Image(), "1234", "400"}), kImageNotAccessible);
}

TEST_F(EndToEnd, OutputNameTakenByADirectoryIsAFailedSave) {
  fs::create_directory(Output());
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectReport(result, {"ERRO", kOutputNotWritable});
  EXPECT_TRUE(fs::is_directory(Output()));
  // Nothing is left but the tool, the log and the directory in the way.
  EXPECT_EQ(EntryCount(tool_directory_.path()), 3u);
}

TEST_F(EndToEnd, LogThatCannotBeSavedFailsTheRunAndTakesItsOutput) {
  fs::create_directory(Log());
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> lines = Split(result.standard_output, "<br>");
  ASSERT_EQ(lines.size(), 5u) << result.standard_output;
  EXPECT_EQ(lines[0], "ERRO");
  EXPECT_EQ(lines[1], kLogNotWritable);
  EXPECT_EQ(lines[3], kVersionLine);
  EXPECT_EQ(result.standard_error, kLogNotWritable + kLineEnd);
  EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(EndToEnd, EightRunsAtOnceLeaveOneWholeImageAndOneWholeReport) {
  const std::vector<std::string> serials = {"1001", "2002", "3003", "4004",
                                            "5005", "6006", "7007", "8008"};
  std::vector<ProcessResult> results(serials.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < serials.size(); ++i) {
    runs.emplace_back([&, i] { results[i] = Run({Image(), serials[i], "400"}); });
  }
  for (std::thread& run : runs) run.join();

  for (const ProcessResult& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.standard_output;
    EXPECT_EQ(Split(result.standard_output, "<br>").front(), "OK");
  }
  const std::string output = ReadBytes(Output());
  const std::string record = Split(output, "\r\n")[ParameterRecordIndex];
  std::string serial;
  for (std::size_t position : SerialDigitPositions) serial += record[position - 1];
  ASSERT_NE(std::find(serials.begin(), serials.end(), serial), serials.end()) << serial;
  ExpectPersonalised(serial, "9001");
  const std::vector<std::string> log = Split(ReadBytes(Log()), "\r\n");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "OK");
  EXPECT_EQ(log[2], kVersionLine);
  // Nothing but the tool, the output and the log.
  EXPECT_EQ(EntryCount(tool_directory_.path()), 3u);
}

}  // namespace
}  // namespace tarvex::testing
