// The run's rules in process: every row starts RunTool on a fake operating
// system with a fixed clock and expects the whole console, the whole log, the
// files left behind and the exit code.
#include <gtest/gtest.h>

#include <utility>

#include "fake_system.h"
#include "test_support.h"
#include "tool_main.h"

namespace tarvex {
namespace {

using testing::FakeSystem;
using testing::kImageCorrupt;
using testing::kImageNotAccessible;
using testing::kInvalidSerial;
using testing::kInvalidTimer;
using testing::kLogNotWritable;
using testing::kOutputNotWritable;
using testing::kStaleOutputUndeletable;
using testing::kUsage;
using testing::kVersionLine;
using testing::kWrongArgumentCount;

// The fake clock's reading, as the date line shows it.
const std::string kDateLine = "Data: 15/12/2026   Hora:10:24:10";
const std::string kStaleBytes = "from an earlier run\r\n";

// The fake separates directories with "\\", as the stations do.
const Text kToolDirectory = u"C:\\esta\u00E7\u00E3o\\";
const Text kExecutable = kToolDirectory + u"Tarvex_ZUT_KIMU.exe";
const Text kOutput = kToolDirectory + u"Firmware_Gerado.s";
const Text kLog = kToolDirectory + u"Process_Log_File.txt";
const Text kImage = u"firmware.s";

// The reference release, and images that differ from it in one property each.
enum class Image { kRelease, kMissing, kWrongSize, kWrongSum, kWrongDigest };

std::string ImageBytes(Image image) {
  std::string bytes = testing::ReadBytes(testing::ReferenceRelease());
  // Past the first line, inside the data records.
  const std::size_t inside = bytes.find('\n') + 10;
  switch (image) {
    case Image::kWrongSize:
      return bytes + '\0';
    case Image::kWrongSum:
      ++bytes[inside];
      return bytes;
    case Image::kWrongDigest: {
      // Two different neighbours swapped: same size, same byte sum.
      std::size_t at = inside;
      while (bytes[at] == bytes[at + 1]) ++at;
      std::swap(bytes[at], bytes[at + 1]);
      return bytes;
    }
    default:
      return bytes;
  }
}

using Call = testing::Fault::Call;
using How = testing::Fault::How;

// The folder's two names, as the stations spell the folder.
const std::string kOutputPath = "C:\\esta\xE7\xE3o\\Firmware_Gerado.s";
const std::string kLogPath = "C:\\esta\xE7\xE3o\\Process_Log_File.txt";

// What the folder holds before the run: an earlier run's log, with or without
// its output, or nothing, as on a station's first run.
enum class Earlier { kLog, kLogAndOutput, kNothing };
// What the output name holds after the run.
enum class Output { kNothing, kStale, kThisRuns };
// What the log name holds after the run: this run's report, nothing, or the
// earlier run's report untouched.
enum class Log { kSaved, kNothing, kEarlier };

// One row of kRunCases, one named test: RunTool runs once on the fake, and the
// whole console, log and standard error, the exit code and what the output name
// holds are compared; every row also checks that the console line came under
// the lock, that no rename or removal reached the console unflushed and that no
// file stayed open (the patched bytes are the patch table's, tool_main_test.cpp).
// A fault is a testing::Fault (fake_system.h lists the calls and the ways they
// go wrong; the folder's flush has none, being best effort); a new combination
// is a new list of them, with no change to the fake, and a new kind of image a
// value in Image with its bytes in ImageBytes.
// Add a row to the group it belongs to, then run it alone:
//   cmake --build --preset dev && ctest --preset dev -R 'RunTool.*/<row name>( |$)'
// (the ending keeps a row whose name begins others' from running them too).
struct RunCase {
  const char* name;
  std::vector<Text> arguments;  // after the executable's path
  Earlier earlier;
  Image image;
  std::vector<testing::Fault> faults;
  std::vector<std::string> status;  // the report's lines before the date line
  Output output;
  Log log;
  int exit_code;
  std::vector<std::string> error_lines;  // on standard error
};

// A row is named by its name in gtest's messages.
void PrintTo(const RunCase& row, std::ostream* out) { *out << row.name; }

const std::vector<Text> kGood = {kImage, u"1234", u"400"};

// A held log can be neither replaced nor removed; writable, it can still be
// written in place.
const testing::Fault kLogNotRenamed{Call::kRename, u"Process_Log_File.txt"};
const testing::Fault kLogNotRemoved{Call::kRemove, u"Process_Log_File.txt"};
const testing::Fault kStaleNotRemoved{Call::kRemove, u"Firmware_Gerado.s"};
const std::string kLogRenameDenied = kLogPath + ": rename: access denied";
const std::string kLogRemoveDenied = kLogPath + ": remove: access denied";
const std::string kStaleDenied = kOutputPath + ": remove: access denied";
const testing::Fault kConsoleFull{Call::kConsole, {}, How::kFails, "no space left"};
const std::string kConsoleFullLine = "standard output: console: no space left";
const std::string kMovedOrReplaced =
    "C:\\esta\xE7\xE3o\\: the installation was moved or replaced during the run";
const std::string kHeldForTheWholeWait =
    "C:\\esta\xE7\xE3o\\: another run held the installation for the whole wait";

// clang-format off
const RunCase kRunCases[] = {
    // Every argument count; the stale output goes whatever the count.
    {"no_arguments", {}, Earlier::kLogAndOutput, Image::kRelease, {},
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, {kUsage}},
    {"one_argument", {kImage}, Earlier::kLogAndOutput, Image::kRelease, {},
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, {kUsage}},
    {"two_arguments", {kImage, u"1234"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, {kUsage}},
    {"three_arguments", kGood, Earlier::kLog, Image::kRelease, {},
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, {}},
    {"four_arguments", {kImage, u"1234", u"400", u"x"}, Earlier::kLogAndOutput, Image::kRelease, {},
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, {kUsage}},
    // The stale output crossed with the argument count.
    {"stale_output_deleted_then_replaced", kGood, Earlier::kLogAndOutput, Image::kRelease, {},
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, {}},
    {"stale_output_undeletable", kGood, Earlier::kLogAndOutput, Image::kRelease, {kStaleNotRemoved},
     {"ERRO", kStaleOutputUndeletable}, Output::kStale, Log::kSaved, 1, {kStaleDenied}},
    {"stale_output_undeletable_wrong_count_wins", {kImage, u"1234"}, Earlier::kLogAndOutput,
     Image::kRelease, {kStaleNotRemoved}, {"ERRO", kWrongArgumentCount}, Output::kStale,
     Log::kSaved, 1, {kStaleDenied, kUsage}},
    {"stale_output_undeletable_no_arguments", {}, Earlier::kLogAndOutput, Image::kRelease,
     {kStaleNotRemoved}, {"ERRO", kWrongArgumentCount}, Output::kStale, Log::kSaved, 1,
     {kStaleDenied, kUsage}},
    // A folder that cannot be listed keeps its leftovers: the run goes on.
    {"folder_cannot_be_listed", kGood, Earlier::kLogAndOutput, Image::kRelease, {{Call::kList}},
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, {}},
    // The image.
    {"image_missing", kGood, Earlier::kLogAndOutput, Image::kMissing, {},
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1,
     {"firmware.s: read: no such file"}},
    {"image_held_for_writing", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kReadImage, kImage, How::kFails, "the file is open for writing"}},
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1,
     {"firmware.s: read: the file is open for writing"}},
    {"image_of_another_size", kGood, Earlier::kLog, Image::kWrongSize, {},
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, {}},
    {"image_of_another_byte_sum", kGood, Earlier::kLog, Image::kWrongSum, {},
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, {}},
    {"image_of_another_digest", kGood, Earlier::kLog, Image::kWrongDigest, {},
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, {}},
    // Memory is no OS failure: no reason to tell.
    {"memory_runs_out_reading_the_image", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kReadImage, kImage, How::kOutOfMemory}},
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1, {}},
    {"image_wins_over_serial", {kImage, u"12a4", u"400"}, Earlier::kLog, Image::kWrongSum, {},
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, {}},
    // The values, and which one wins.
    {"serial_1000", {kImage, u"1000", u"400"}, Earlier::kLogAndOutput, Image::kRelease, {},
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, {}},
    {"serial_of_five_digits", {kImage, u"12345", u"400"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, {}},
    {"serial_in_hexadecimal", {kImage, u"$7D0", u"400"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, {}},
    {"timer_below_300", {kImage, u"1234", u"299"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, {}},
    {"timer_above_500", {kImage, u"1234", u"501"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, {}},
    {"timer_empty", {kImage, u"1234", u""}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, {}},
    {"serial_wins_over_timer", {kImage, u"12a4", u"abc"}, Earlier::kLog, Image::kRelease, {},
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, {}},
    // The folder moved away, or another put at its path, once the output was
    // saved: the output is out of the caller's reach, and goes.
    {"installation_moved_during_the_run", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kAtItsPath, {}, How::kNotItself}}, {"ERRO", kOutputNotWritable}, Output::kNothing,
     Log::kSaved, 1, {kMovedOrReplaced}},
    {"installation_path_unreadable", kGood, Earlier::kLog, Image::kRelease, {{Call::kAtItsPath}},
     {"ERRO", kOutputNotWritable}, Output::kNothing, Log::kSaved, 1,
     {"C:\\esta\xE7\xE3o\\: at its path: access denied"}},
    {"memory_runs_out_checking_the_path", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kAtItsPath, {}, How::kOutOfMemory}}, {"ERRO", kOutputNotWritable}, Output::kNothing,
     Log::kSaved, 1, {}},
    // Its output left where it cannot be removed, beside the log that says ERRO.
    {"installation_moved_output_unremovable", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kAtItsPath, {}, How::kNotItself}, {Call::kRemove, u"Firmware_Gerado.s"}},
     {"ERRO", kOutputNotWritable}, Output::kThisRuns, Log::kSaved, 1,
     {kMovedOrReplaced, kOutputPath + ": remove: access denied"}},
    {"installation_moved_log_save_fails", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kAtItsPath, {}, How::kNotItself}, kLogNotRenamed}, {"ERRO", kOutputNotWritable},
     Output::kNothing, Log::kNothing, 1, {kMovedOrReplaced, kLogRenameDenied, kLogNotWritable}},
    // A run that failed before has no output to lose: its path is not looked at.
    {"installation_moved_after_a_failure", {kImage, u"1000", u"400"}, Earlier::kLog,
     Image::kRelease, {{Call::kAtItsPath}}, {"ERRO", kInvalidSerial}, Output::kNothing,
     Log::kSaved, 1, {}},
    // A station's first run: no earlier log to take for this run's, or to remove.
    {"first_run", kGood, Earlier::kNothing, Image::kRelease, {},
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, {}},
    {"log_save_fails_on_a_first_run", kGood, Earlier::kNothing, Image::kRelease, {kLogNotRenamed},
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kNothing, 1,
     {kLogRenameDenied, kLogNotWritable}},
    // The saves and the console. A log that cannot be saved takes this run's output
    // and the earlier log with it: nothing is left to be taken for this run's result.
    {"output_save_fails", kGood, Earlier::kLogAndOutput, Image::kRelease,
     {{Call::kRename, u"Firmware_Gerado.s", How::kFails, "no space left"}},
     {"ERRO", kOutputNotWritable}, Output::kNothing, Log::kSaved, 1,
     {kOutputPath + ": rename: no space left"}},
    // A disk that fails every flush fails both saves: the earlier log goes too.
    {"disk_fails_every_flush", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kFlush, {}, How::kFails, "I/O error"}}, {"ERRO", kOutputNotWritable}, Output::kNothing,
     Log::kNothing, 1,
     {kOutputPath + ": flush: I/O error", kLogPath + ": flush: I/O error", kLogNotWritable}},
    // So does one whose every read-back fails, or every close.
    {"disk_fails_every_read_back", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kReadBack, {}, How::kFails, "I/O error"}}, {"ERRO", kOutputNotWritable},
     Output::kNothing, Log::kNothing, 1,
     {kOutputPath + ": read back: I/O error", kLogPath + ": read back: I/O error",
      kLogNotWritable}},
    {"disk_fails_every_close", kGood, Earlier::kLog, Image::kRelease,
     {{Call::kClose, {}, How::kFails, "I/O error"}}, {"ERRO", kOutputNotWritable}, Output::kNothing,
     Log::kNothing, 1,
     {kOutputPath + ": close: I/O error", kLogPath + ": close: I/O error", kLogNotWritable}},
    {"log_save_fails", kGood, Earlier::kLog, Image::kRelease, {kLogNotRenamed},
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kNothing, 1,
     {kLogRenameDenied, kLogNotWritable}},
    {"log_save_fails_after_a_failure", {kImage, u"1000", u"400"}, Earlier::kLog, Image::kRelease,
     {kLogNotRenamed}, {"ERRO", kInvalidSerial}, Output::kNothing, Log::kNothing, 1,
     {kLogRenameDenied, kLogNotWritable}},
    {"log_save_fails_stale_output_undeletable", kGood, Earlier::kLogAndOutput, Image::kRelease,
     {kLogNotRenamed, kStaleNotRemoved}, {"ERRO", kStaleOutputUndeletable}, Output::kStale,
     Log::kNothing, 1, {kStaleDenied, kLogRenameDenied, kLogNotWritable}},
    // A held log gets this run's report in place; one that cannot even be written
    // stays, and only the console and the exit code tell.
    {"log_held_writable", kGood, Earlier::kLog, Image::kRelease, {kLogNotRenamed, kLogNotRemoved},
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kSaved, 1,
     {kLogRenameDenied, kLogRemoveDenied, kLogNotWritable}},
    {"log_held_writable_after_a_failure", {kImage, u"1000", u"400"}, Earlier::kLog, Image::kRelease,
     {kLogNotRenamed, kLogNotRemoved}, {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1,
     {kLogRenameDenied, kLogRemoveDenied, kLogNotWritable}},
    {"log_held_unwritable", kGood, Earlier::kLog, Image::kRelease,
     {kLogNotRenamed, kLogNotRemoved, {Call::kOpenEmptied, u"Process_Log_File.txt"}},
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kEarlier, 1,
     {kLogRenameDenied, kLogRemoveDenied, kLogPath + ": open emptied: access denied",
      kLogNotWritable}},
    // Nobody saw the OK: neither the output nor a log saying OK stays.
    {"console_takes_nothing", kGood, Earlier::kLog, Image::kRelease, {kConsoleFull},
     {"OK"}, Output::kNothing, Log::kNothing, 1, {kConsoleFullLine}},
    {"console_takes_nothing_after_a_failure", {kImage, u"1000", u"400"}, Earlier::kLog,
     Image::kRelease, {kConsoleFull}, {"ERRO", kInvalidSerial}, Output::kNothing,
     Log::kSaved, 1, {kConsoleFullLine}},
    {"console_takes_nothing_on_a_first_run", kGood, Earlier::kNothing, Image::kRelease,
     {kConsoleFull}, {"OK"}, Output::kNothing, Log::kNothing, 1, {kConsoleFullLine}},
    {"console_takes_nothing_installation_held", kGood, Earlier::kLogAndOutput, Image::kRelease,
     {{Call::kLock, {}, How::kHeldByAnother}, kConsoleFull}, {"ERRO", kStaleOutputUndeletable},
     Output::kStale, Log::kEarlier, 1, {kHeldForTheWholeWait, kConsoleFullLine}},
    // A run that cannot hold the installation leaves every file as it was,
    // even a stale output it could delete, and tells the console alone, and
    // standard error why.
    {"installation_held_by_another", kGood, Earlier::kLogAndOutput, Image::kRelease,
     {{Call::kLock, {}, How::kHeldByAnother}}, {"ERRO", kStaleOutputUndeletable}, Output::kStale,
     Log::kEarlier, 1, {kHeldForTheWholeWait}},
    {"installation_held_wrong_count", {kImage}, Earlier::kLog, Image::kRelease,
     {{Call::kLock, {}, How::kHeldByAnother}}, {"ERRO", kStaleOutputUndeletable}, Output::kNothing,
     Log::kEarlier, 1, {kHeldForTheWholeWait}},
    {"installation_lock_refused", kGood, Earlier::kLogAndOutput, Image::kRelease,
     {{Call::kLock, {}, How::kFails, "no locks available"}}, {"ERRO", kStaleOutputUndeletable},
     Output::kStale, Log::kEarlier, 1, {"C:\\esta\xE7\xE3o\\: lock: no locks available"}},
};
// clang-format on

std::string Joined(const std::vector<std::string>& lines, const std::string& after_each) {
  std::string joined;
  for (const std::string& line : lines) joined += line + after_each;
  return joined;
}

class RunTool : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTool, EndsInItsReport) {
  const RunCase& c = GetParam();
  const std::string release = ImageBytes(Image::kRelease);
  FakeSystem system;
  if (c.image != Image::kMissing) system.files[kImage] = ImageBytes(c.image);
  if (c.earlier == Earlier::kLogAndOutput) system.files[kOutput] = kStaleBytes;
  system.faults = c.faults;
  const std::string earlier_log = "OK\r\nan earlier run's report\r\n";
  if (c.earlier != Earlier::kNothing) system.files[kLog] = earlier_log;

  std::vector<Text> arguments{kExecutable};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  EXPECT_EQ(tarvex::RunTool(system, arguments), c.exit_code);

  std::vector<std::string> report = c.status;
  report.push_back(kDateLine);
  report.push_back(kVersionLine);
  // A console that refuses the report was still offered all of it.
  EXPECT_EQ(system.offered_to_standard_output, Joined(report, "<br>"));
  if (system.FaultFor(Call::kConsole, Text()) == nullptr) {
    EXPECT_EQ(system.standard_output, system.offered_to_standard_output);
  }
  EXPECT_EQ(system.standard_error, Joined(c.error_lines, "\n"));
  switch (c.log) {
    case Log::kSaved:
      ASSERT_TRUE(system.files.contains(kLog)) << "no log";
      EXPECT_EQ(system.files[kLog], Joined(report, "\r\n"));
      break;
    case Log::kNothing:
      EXPECT_FALSE(system.files.contains(kLog));
      break;
    case Log::kEarlier:
      EXPECT_EQ(system.files[kLog], earlier_log);
      break;
  }
  // The lock is the folder's, so that every copy of the tool there shares it.
  EXPECT_EQ(system.locked_folder, kToolDirectory);
  // The console line came under the lock; without it, nothing changed at all.
  if (system.FaultFor(Call::kLock, kToolDirectory) != nullptr) {
    EXPECT_FALSE(system.files_touched);
  } else {
    EXPECT_TRUE(system.console_while_locked);
  }
  EXPECT_FALSE(system.locked);
  EXPECT_EQ(system.open_files, 0u);
  // No rename or removal reached the console before it was made durable.
  EXPECT_TRUE(system.console_after_changes_flushed);
  switch (c.output) {
    case Output::kNothing:
      EXPECT_FALSE(system.files.contains(kOutput));
      break;
    case Output::kStale:
      EXPECT_EQ(system.files[kOutput], kStaleBytes);
      break;
    case Output::kThisRuns:
      // Same size as the release's lines ended in CR LF: records rewritten in place.
      ASSERT_TRUE(system.files.contains(kOutput));
      EXPECT_EQ(system.files[kOutput].size(), Joined(testing::TextLines(release), "\r\n").size());
      EXPECT_NE(system.files[kOutput], release);
      break;
  }
  // Nothing but the log, the output, the image and the earlier log's name:
  // no temporary file stays.
  for (const auto& [path, bytes] : system.files) {
    EXPECT_TRUE(path == kLog || path == kOutput || path == kImage)
        << ::testing::PrintToString(path);
  }
}

INSTANTIATE_TEST_SUITE_P(, RunTool, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tarvex
