// Runs the built tool from a fresh tool directory and checks what only a real
// process shows: its own path, the console through a real pipe, the exit code,
// the files it leaves, sharing, and runs at once under the installation's lock.
// The run's rules are tested in process (tool_main_run_test.cpp).
#include "end_to_end_fixture.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform.h"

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

// Standard error tells the operator why, naming the image.
TEST_F(EndToEnd, ImageThatIsMissingOrADirectoryIsNotAccessible) {
  const fs::path directory = work_directory_ / "a-directory";
  fs::create_directory(directory);
  for (const fs::path& image : {work_directory_ / "missing.s", directory}) {
    SCOPED_TRACE(image);
    const ProcessResult result = Run({image, "1234", "400"});
    ExpectFailure(result, kImageNotAccessible);
    ExpectErrorLines(result, {{image, ""}});
  }
#ifndef _WIN32
  ExpectErrorLines(Run({work_directory_ / "missing.s", "1234", "400"}),
                   {{work_directory_ / "missing.s", "stat: No such file or directory"}});
#endif
}

TEST_F(EndToEnd, RelativeImagePathIsOpenedInTheWorkingDirectory) {
  const ProcessResult result = Run({"release.s", "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  EXPECT_TRUE(fs::exists(Output()));
  EXPECT_FALSE(fs::exists(work_directory_ / "Firmware_Gerado.s"));
}

// Windows passes wide text that Windows-1252 cannot hold; Linux passes the same
// names as UTF-8 bytes. Either way a name is used as given, and digits are only
// the ASCII ones.
TEST_F(EndToEnd, TextOutsideTheAnsiCodePage) {
  struct Case {
    const char* name;
    const char8_t* installation;  // the tool's folder; nullptr: one named after the row
    const char8_t* image;         // the release's name; nullptr: release.s
    const char8_t* serial;
    const char8_t* timer;
    std::string error;  // empty: the run is OK
  } cases[] = {
      // clang-format off
      {"image_name", nullptr, u8"imagem-\u03A9-\u4E2D.s", u8"1234", u8"400", ""},
      {"installation_folder", u8"instala\u00E7\u00E3o-\u03A9-\u4E2D", nullptr, u8"1234", u8"400", ""},
      {"fullwidth_serial", nullptr, nullptr, u8"\uFF11\uFF12\uFF13\uFF14", u8"400", kInvalidSerial},
      {"fullwidth_timer", nullptr, nullptr, u8"1234", u8"\uFF14\uFF10\uFF10", kInvalidTimer},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(tool_directory_ / (c.installation ? fs::path(c.installation) : fs::path(c.name)));
    fs::path image = Image();
    if (c.image) {
      image = work_directory_ / fs::path(c.image);
      fs::copy_file(Image(), image, fs::copy_options::overwrite_existing);
    }
    const ProcessResult result = Run({image, fs::path(c.serial), fs::path(c.timer)});
    if (c.error.empty()) {
      EXPECT_EQ(result.exit_code, 0);
      ExpectReport(result, {"OK"});
      ExpectPersonalised("1234", "9001");
    } else {
      ExpectFailure(result, c.error);
    }
  }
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
  const ProcessResult result = Run({Image(), "1234", "400"});
  ExpectFailure(result, kImageNotAccessible);
  ExpectErrorLines(result, {{Image(), ""}});
}

TEST_F(EndToEnd, OutputNameTakenByADirectoryIsAFailedSave) {
  fs::create_directory(Output());
  // Refused for good, not retried as if another run held the name: on Windows
  // the attempts are counted in retry_test-win32.cpp.
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectReport(result, {"ERRO", kOutputNotWritable});
  ExpectErrorLines(result, {{Output(), ""}});
  EXPECT_TRUE(fs::is_directory(Output()));
  // Nothing is left but the tool, the log and the directory in the way.
  EXPECT_EQ(EntryCount(tool_directory_.path()), 3u);
}

TEST_F(EndToEnd, LogThatCannotBeSavedFailsTheRunAndTakesItsOutput) {
  fs::create_directory(Log());
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  ExpectConsoleReport(result, {"ERRO", kLogNotWritable});
  // Neither saved, nor removed, nor a file to rewrite.
  ExpectErrorLines(result, {{Log(), ""}, {Log(), ""}, {Log(), ""}}, {kLogNotWritable});
  EXPECT_FALSE(fs::exists(Output()));
}

// The lock is the folder's: a run waits for it in the operating system's queue,
// touching nothing, whatever the executable's mode.
TEST_F(EndToEnd, ARunWaitsWhileAnotherHoldsTheInstallation) {
  struct Case {
    const char* name;
    fs::perms executable_mode;
  } cases[] = {
      {"readable_executable", fs::perms::owner_all},
      // Executable but unreadable, as an administrator may install it.
      {"unreadable_executable",
       fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallInto(tool_directory_ / c.name);
    fs::permissions(tool_, c.executable_mode);
    WriteBytes(Output(), "from an earlier run");
    std::vector<fs::path> command{tool_, Image(), "1234", "400"};
#ifndef _WIN32
    // Root may read any file: the run is then another user's, for whom the mode counts.
    if (c.executable_mode != fs::perms::owner_all && IsRoot()) {
      for (const fs::path& folder : {installation_, tool_directory_.path(), work_directory_.path()})
        fs::permissions(folder, fs::perms::all, fs::perm_options::add);
      command = AsNobody(command);
    }
#endif
    std::unique_ptr<Installation> held =
        platform::RealSystem().OpenInstallation(installation_.u16string());
    ASSERT_TRUE(held);
    ProcessResult result;
    std::thread run([&] {
      ProcessOptions options;
      options.working_directory = work_directory_.path();
      result = RunProcess(command, options);
    });
    const bool waited = SomeRunWaitsForTheInstallation(installation_);
    // Not started on its work: neither the stale output removed nor a log saved.
    bool stale_output_kept = false;
    try {
      stale_output_kept = ReadBytes(Output()) == "from an earlier run";
    } catch (const std::runtime_error&) {
      // Removed: the run did not wait.
    }
    const bool log_saved = fs::exists(Log());
    held.reset();
    run.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(stale_output_kept);
    EXPECT_FALSE(log_saved);
    EXPECT_EQ(result.exit_code, 0);
    ExpectReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
  }
}

TEST_F(EndToEnd, SixteenRunsAtOnceLeaveOneWholeImageAndOneWholeReport) {
  std::vector<std::string> serials;
  for (int i = 1; i <= 16; ++i) serials.push_back(std::to_string(1000 + i));
  std::vector<ProcessResult> results(serials.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < serials.size(); ++i) {
    runs.emplace_back([&, i] { results[i] = Run({Image(), serials[i], "400"}); });
  }
  for (std::thread& run : runs) run.join();

  // Each run's console report is whole and OK; the log is one of them.
  std::vector<std::string> reports;
  for (const ProcessResult& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.standard_output;
    ExpectConsoleReport(result, {"OK"}, reports.emplace_back());
  }
  const std::string log = ReadBytes(Log());
  EXPECT_NE(std::find(reports.begin(), reports.end(), log), reports.end()) << log;
  const std::string output = ReadBytes(Output());
  const std::string record = Split(output, "\r\n")[ParameterRecordIndex];
  std::string serial;
  for (std::size_t position : SerialDigitPositions) serial += record[position - 1];
  ASSERT_NE(std::find(serials.begin(), serials.end(), serial), serials.end()) << serial;
  ExpectPersonalised(serial, "9001");
  // Nothing but the tool, the output and the log.
  EXPECT_EQ(EntryCount(tool_directory_.path()), 3u);
}

}  // namespace
}  // namespace tarvex::testing
