// Runs the built tool from a fresh tool directory and checks everything it
// leaves behind: standard output, the log's bytes, the output image and the
// exit code.
#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace tarvex::testing {
namespace {

namespace fs = std::filesystem;

// The texts as the tool writes them: Windows-1252 bytes.
const std::string kWrongArgumentCount = "N\xFAmero de par\xE2metros incorreto";
const std::string kImageNotAccessible = "Arquivo de firmware n\xE3o acess\xEDvel.";
const std::string kImageCorrupt = "Arquivo de firmware est\xE1 corrompido ou foi alterado.";
const std::string kInvalidSerial = "N\xFAmero de s\xE9rie inv\xE1lido!";
// The lone CR is part of the message. Reports are split at "<br>", so this counts as one status
// line, and the log must hold the CR unchanged.
const std::string kInvalidTimer =
    "O de valor de ajuste do timer \xE9 invalido!\rFaixa de valores: 300 < T < 500.";
const std::string kOutputNotWritable =
    "Imposs\xEDvel gravar arquivo de firmware, diret\xF3rio n\xE3o acess\xEDvel.";
const std::string kVersionLine = "Tarvex_ZUT_KIMU Vers\xE3o: 2   Firmware KIMU Vers\xE3o: 1.1";

// Counted from 0 in the image split at CR LF, so this is the 59th line.
constexpr std::size_t kParameterRecordIndex = 58;

// Gives one part more than there are separators, empty parts included: "OK<br>" gives "OK" and "".
// A text without the separator comes back as a single part.
std::vector<std::string> Split(std::string text, const std::string& separator) {
  std::vector<std::string> parts;
  for (std::size_t end; (end = text.find(separator)) != std::string::npos;) {
    parts.push_back(text.substr(0, end));
    text.erase(0, end + separator.size());
  }
  parts.push_back(text);
  return parts;
}

// The count, address, data and checksum bytes of a valid S-record sum to FF.
bool HasValidChecksum(const std::string& record) {
  unsigned sum = 0;
  // Starts after the "S" and the type digit. For S1030000FC the sum is 03+00+00+FC = FF. A pair
  // that does not start with a number makes stoul throw, which fails the test.
  for (std::size_t i = 2; i + 1 < record.size(); i += 2) sum += std::stoul(record.substr(i, 2), nullptr, 16);
  return record.size() % 2 == 0 && sum % 256 == 0xFF;
}

// Each test gets its own pair of directories: one holds a copy of the tool and receives the log
// and the output, the other holds the image and is where the tool is started. Keeping them apart
// shows which of the two a path was resolved against.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool is copied because it writes beside its own executable; run in place, it would leave
    // its files in the build and tests would see each other's.
    tool_ = tool_directory_ / ToolExecutable().filename();
    fs::copy_file(ToolExecutable(), tool_);
    release_ = ReadBytes(ReferenceRelease());
    WriteBytes(work_directory_ / "release.s", release_);
  }

  ProcessResult Run(const std::vector<fs::path>& arguments, ProcessOptions options = {}) {
    std::vector<fs::path> command{tool_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // A test may choose its own working directory; otherwise it is the image's, not the tool's.
    if (options.working_directory.empty()) options.working_directory = work_directory_.path();
    return RunProcess(command, options);
  }

  fs::path Image() const { return work_directory_ / "release.s"; }
  fs::path Output() const { return tool_directory_ / "Firmware_Gerado.s"; }
  fs::path Log() const { return tool_directory_ / "Process_Log_File.txt"; }

  // Standard output holds the status lines, the date line and the version line,
  // each followed by "<br>"; the log holds the same lines, each ended by CR LF.
  void ExpectReport(const ProcessResult& result, const std::vector<std::string>& status) {
    std::vector<std::string> lines = Split(result.standard_output, "<br>");
    // The 3 are the date line, the version line and the empty part after the last "<br>", so a
    // plain "OK" report splits into 4. The assertion leaves this helper before the indexing below
    // can run past the end.
    ASSERT_EQ(lines.size(), status.size() + 3) << result.standard_output;
    EXPECT_EQ(lines.back(), "") << "nothing may follow the last <br>";
    lines.pop_back();
    for (std::size_t i = 0; i < status.size(); ++i) EXPECT_EQ(lines[i], status[i]);
    const std::string& date_line = lines[status.size()];
    EXPECT_EQ(date_line.rfind("Data: ", 0), 0u) << date_line;
    EXPECT_NE(date_line.find("   Hora:"), std::string::npos) << date_line;
    EXPECT_EQ(lines.back(), kVersionLine);
    std::string log;
    // The expected log is rebuilt from what was printed, so the time need not be known, yet both
    // must show the same one.
    for (const std::string& line : lines) log += line + "\r\n";
    EXPECT_EQ(ReadBytes(Log()), log);
  }

  void ExpectFailure(const ProcessResult& result, const std::string& error) {
    EXPECT_EQ(result.exit_code, 1);
    ExpectReport(result, {"ERRO", error});
    // Also holds for an output left by an earlier run: a failed run must not leave it behind.
    EXPECT_FALSE(fs::exists(Output()));
  }

  // Only the parameter record differs from the release: its serial digits, its
  // timer bytes and its checksum.
  void ExpectPersonalised(const std::string& serial_bytes, const std::string& timer_bytes) {
    const std::vector<std::string> input = Split(release_, "\r\n");
    const std::vector<std::string> output = Split(ReadBytes(Output()), "\r\n");
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (i == kParameterRecordIndex) continue;
      EXPECT_EQ(output[i], input[i]) << "line " << i;
    }
    const std::string& record = output[kParameterRecordIndex];
    std::string expected = input[kParameterRecordIndex];
    // Eight characters are the four serial digits as ASCII codes in hexadecimal: 1234 becomes
    // 31323334.
    expected.replace(88, 8, serial_bytes);
    // Four characters are the two timer bytes, low byte first: 400 is 0x0190 and becomes 9001.
    expected.replace(148, 4, timer_bytes);
    // The last two characters are left out because the checksum changes with the data; it is
    // checked by its sum instead.
    EXPECT_EQ(record.substr(0, record.size() - 2), expected.substr(0, expected.size() - 2));
    EXPECT_TRUE(HasValidChecksum(record)) << record;
  }

  TemporaryDirectory tool_directory_;
  TemporaryDirectory work_directory_;
  fs::path tool_;
  std::string release_;
};

TEST_F(EndToEnd, PersonalisesTheRelease) {
  struct Case {
    const char* name;
    const char* serial;
    const char* timer;
    std::string serial_bytes;  // ASCII digits of the serial, as hex
    std::string timer_bytes;   // the timer value, low byte first
  } cases[] = {
      {"typical", "1234", "400", "31323334", "9001"},
      {"lowest_values", "1001", "300", "31303031", "2C01"},
      {"highest_values", "9999", "500", "39393939", "F401"},
      {"hexadecimal_timer", "5678", "0x12D", "35363738", "2D01"},
  };
  // The cases share one tool directory, so each run after the first must also replace the previous
  // output and log. The hexadecimal row, 0x12D, is 301 and gives 2D01.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = Run({Image(), c.serial, c.timer});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.standard_error, "");
    ExpectReport(result, {"OK"});
    ExpectPersonalised(c.serial_bytes, c.timer_bytes);
  }
}

TEST_F(EndToEnd, ReportsEachFailure) {
  const fs::path directory = work_directory_ / "a-directory";
  fs::create_directory(directory);
  std::string changed = release_;
  // Same length as the release, with a single byte different.
  changed[1000] = static_cast<char>(changed[1000] + 1);
  WriteBytes(work_directory_ / "changed.s", changed);
  // A NUL adds nothing to a sum of bytes, so a check by sum alone would let this copy pass.
  WriteBytes(work_directory_ / "longer.s", release_ + '\0');

  struct Case {
    const char* name;
    fs::path image;
    const char* serial;
    const char* timer;
    std::string error;
  } cases[] = {
      {"missing_image", work_directory_ / "missing.s", "1234", "400", kImageNotAccessible},
      {"directory_as_image", directory, "1234", "400", kImageNotAccessible},
      {"one_byte_changed", work_directory_ / "changed.s", "1234", "400", kImageCorrupt},
      {"extra_nul_byte", work_directory_ / "longer.s", "1234", "400", kImageCorrupt},
      {"serial_1000", Image(), "1000", "400", kInvalidSerial},
      {"serial_five_digits", Image(), "12345", "400", kInvalidSerial},
      {"serial_hexadecimal", Image(), "$7D0", "400", kInvalidSerial},
      // The serial stops the run before the timer is looked at.
      {"serial_and_timer_both_bad", Image(), "12a4", "abc", kInvalidSerial},
      {"timer_299", Image(), "1234", "299", kInvalidTimer},
      {"timer_501", Image(), "1234", "501", kInvalidTimer},
      {"timer_empty", Image(), "1234", "", kInvalidTimer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Run({c.image, c.serial, c.timer}), c.error);
  }
}

TEST_F(EndToEnd, WrongArgumentCountRemovesTheStaleOutputAndShowsUsage) {
  // No arguments, one too few and one too many, around the three that the tool takes.
  const std::vector<std::vector<fs::path>> cases = {
      {}, {Image(), "1234"}, {Image(), "1234", "400", "extra"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    // Written again for every case, since the run before should have removed it.
    WriteBytes(Output(), "from an earlier run");
    const ProcessResult result = Run(arguments);
    ExpectFailure(result, kWrongArgumentCount);
    EXPECT_EQ(result.standard_error,
              "Uso: Tarvex_ZUT_KIMU <arquivo de firmware> <n\xFAmero de s\xE9rie> <ajuste do timer>\n");
  }
}

TEST_F(EndToEnd, RelativeImagePathIsOpenedInTheWorkingDirectory) {
  const ProcessResult result = Run({"release.s", "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
  EXPECT_TRUE(fs::exists(Output()));
  // The working directory decides where the image is found, but not where the output goes.
  EXPECT_FALSE(fs::exists(work_directory_ / "Firmware_Gerado.s"));
}

TEST_F(EndToEnd, ImagePathOutsideTheAnsiCodePageOpens) {
  // Windows-1252 has neither of these two characters, so a path converted to that code page on the
  // way would no longer name the file.
  const fs::path image = work_directory_ / fs::path(u8"imagem-\u03A9-\u4E2D.s");
  fs::copy_file(Image(), image);
  const ProcessResult result = Run({image, "1234", "400"});
  EXPECT_EQ(result.exit_code, 0);
  ExpectReport(result, {"OK"});
}

TEST_F(EndToEnd, EachRunReplacesTheLogAndTheOutput) {
  ASSERT_EQ(Run({Image(), "1234", "400"}).exit_code, 0);
  // 600 is above the timer's upper limit of 500. The failure must also remove the output that the
  // first run made.
  ExpectFailure(Run({Image(), "1234", "600"}), kInvalidTimer);
  const ProcessResult result = Run({Image(), "4321", "300"});
  ExpectReport(result, {"OK"});
  // 4321 becomes 34333231, and 300, which is 0x012C, becomes 2C01.
  ExpectPersonalised("34333231", "2C01");
}

TEST_F(EndToEnd, ImageHeldOpenForWritingIsRefused) {
  // Append mode keeps the contents, so the bytes still match the release and only the open writer
  // can cause the refusal. The stream stays open until the test ends, past the run.
  std::ofstream writer(Image(), std::ios::binary | std::ios::app);
  ASSERT_TRUE(writer.is_open());
  ExpectFailure(Run({Image(), "1234", "400"}), kImageNotAccessible);
}

TEST_F(EndToEnd, OutputNameTakenByADirectoryIsAFailedSave) {
  // A directory under the output's name blocks the save after the image, serial and timer have all
  // been accepted.
  fs::create_directory(Output());
  const ProcessResult result = Run({Image(), "1234", "400"});
  EXPECT_EQ(result.exit_code, 1);
  // ExpectFailure does not fit here, as it requires that nothing exists under the output's name.
  ExpectReport(result, {"ERRO", kOutputNotWritable});
  EXPECT_TRUE(fs::is_directory(Output()));
  // Nothing is left but the tool, the log and the directory in the way.
  EXPECT_EQ(std::distance(fs::directory_iterator(tool_directory_.path()), fs::directory_iterator()), 3);
}

TEST_F(EndToEnd, LogThatCannotBeSavedStillPrintsTheReport) {
  fs::create_directory(Log());
  const ProcessResult result = Run({Image(), "1234", "400"});
  // The status line still says OK, so the exit code and standard error alone tell of the unsaved
  // log.
  EXPECT_EQ(result.exit_code, 1);
  const std::vector<std::string> lines = Split(result.standard_output, "<br>");
  // ExpectReport would read the log, so the printed parts are checked directly: OK, date, version
  // and the empty end.
  ASSERT_EQ(lines.size(), 4u) << result.standard_output;
  EXPECT_EQ(lines[0], "OK");
  EXPECT_EQ(lines[2], kVersionLine);
  EXPECT_EQ(result.standard_error, "N\xE3o foi poss\xEDvel gravar o arquivo de log Process_Log_File.txt.\n");
}

}  // namespace
}  // namespace tarvex::testing
