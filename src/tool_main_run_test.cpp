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
enum class Image { kRelease, kMissing, kHeldForWriting, kWrongSize, kWrongSum, kWrongDigest };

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

enum class Stale { kAbsent, kDeletable, kUndeletable };
// A held log can be neither replaced nor removed; writable, it can still be
// written in place.
enum class Fault {
  kNone,
  kSaveFails,
  kLogFails,
  kLogHeldWritable,
  kLogHeldUnwritable,
  kConsoleClosed,
  kOutOfMemory,
  kInstallationHeld  // another run holds the installation past the wait
};
// What the output name holds after the run.
enum class Output { kNothing, kStale, kThisRuns };
// What the log name holds after the run: this run's report, nothing, or the
// earlier run's report untouched.
enum class Log { kSaved, kRemoved, kEarlier };

struct RunCase {
  const char* name;
  std::vector<Text> arguments;  // after the executable's path
  Stale stale;
  Image image;
  Fault fault;
  std::vector<std::string> status;  // the report's lines before the date line
  Output output;
  Log log;
  int exit_code;
  std::string error_line;  // on standard error
};

const std::vector<Text> kGood = {kImage, u"1234", u"400"};

// clang-format off
const RunCase kRunCases[] = {
    // Every argument count; the stale output goes whatever the count.
    {"no_arguments", {}, Stale::kDeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, kUsage},
    {"one_argument", {kImage}, Stale::kDeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, kUsage},
    {"two_arguments", {kImage, u"1234"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, kUsage},
    {"three_arguments", kGood, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, ""},
    {"four_arguments", {kImage, u"1234", u"400", u"x"}, Stale::kDeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kNothing, Log::kSaved, 1, kUsage},
    // The stale output crossed with the argument count.
    {"stale_deleted_then_replaced", kGood, Stale::kDeletable, Image::kRelease, Fault::kNone,
     {"OK"}, Output::kThisRuns, Log::kSaved, 0, ""},
    {"stale_undeletable", kGood, Stale::kUndeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kStaleOutputUndeletable}, Output::kStale, Log::kSaved, 1, ""},
    {"stale_undeletable_wrong_count_wins", {kImage, u"1234"}, Stale::kUndeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kStale, Log::kSaved, 1, kUsage},
    {"stale_undeletable_no_arguments", {}, Stale::kUndeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kWrongArgumentCount}, Output::kStale, Log::kSaved, 1, kUsage},
    // The image.
    {"image_missing", kGood, Stale::kDeletable, Image::kMissing, Fault::kNone,
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1, ""},
    {"image_held_for_writing", kGood, Stale::kAbsent, Image::kHeldForWriting, Fault::kNone,
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1, ""},
    {"image_of_another_size", kGood, Stale::kAbsent, Image::kWrongSize, Fault::kNone,
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, ""},
    {"image_of_another_byte_sum", kGood, Stale::kAbsent, Image::kWrongSum, Fault::kNone,
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, ""},
    {"image_of_another_digest", kGood, Stale::kAbsent, Image::kWrongDigest, Fault::kNone,
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, ""},
    {"memory_runs_out_reading_the_image", kGood, Stale::kAbsent, Image::kRelease, Fault::kOutOfMemory,
     {"ERRO", kImageNotAccessible}, Output::kNothing, Log::kSaved, 1, ""},
    {"image_wins_over_serial", {kImage, u"12a4", u"400"}, Stale::kAbsent, Image::kWrongSum, Fault::kNone,
     {"ERRO", kImageCorrupt}, Output::kNothing, Log::kSaved, 1, ""},
    // The values, and which one wins.
    {"serial_1000", {kImage, u"1000", u"400"}, Stale::kDeletable, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, ""},
    {"serial_of_five_digits", {kImage, u"12345", u"400"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, ""},
    {"serial_in_hexadecimal", {kImage, u"$7D0", u"400"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, ""},
    {"timer_below_300", {kImage, u"1234", u"299"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, ""},
    {"timer_above_500", {kImage, u"1234", u"501"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, ""},
    {"timer_empty", {kImage, u"1234", u""}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidTimer}, Output::kNothing, Log::kSaved, 1, ""},
    {"serial_wins_over_timer", {kImage, u"12a4", u"abc"}, Stale::kAbsent, Image::kRelease, Fault::kNone,
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, ""},
    // The saves and the console. A log that cannot be saved takes this run's output
    // and the earlier log with it: nothing is left to be taken for this run's result.
    {"output_save_fails", kGood, Stale::kDeletable, Image::kRelease, Fault::kSaveFails,
     {"ERRO", kOutputNotWritable}, Output::kNothing, Log::kSaved, 1, ""},
    {"log_save_fails", kGood, Stale::kAbsent, Image::kRelease, Fault::kLogFails,
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kRemoved, 1, kLogNotWritable},
    {"log_save_fails_after_a_failure", {kImage, u"1000", u"400"}, Stale::kAbsent, Image::kRelease, Fault::kLogFails,
     {"ERRO", kInvalidSerial}, Output::kNothing, Log::kRemoved, 1, kLogNotWritable},
    {"log_save_fails_stale_undeletable", kGood, Stale::kUndeletable, Image::kRelease, Fault::kLogFails,
     {"ERRO", kStaleOutputUndeletable}, Output::kStale, Log::kRemoved, 1, kLogNotWritable},
    // A held log gets this run's report in place; one that cannot even be written
    // stays, and only the console and the exit code tell.
    {"log_held_writable", kGood, Stale::kAbsent, Image::kRelease, Fault::kLogHeldWritable,
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kSaved, 1, kLogNotWritable},
    {"log_held_writable_after_a_failure", {kImage, u"1000", u"400"}, Stale::kAbsent, Image::kRelease,
     Fault::kLogHeldWritable, {"ERRO", kInvalidSerial}, Output::kNothing, Log::kSaved, 1, kLogNotWritable},
    {"log_held_unwritable", kGood, Stale::kAbsent, Image::kRelease, Fault::kLogHeldUnwritable,
     {"ERRO", kLogNotWritable}, Output::kNothing, Log::kEarlier, 1, kLogNotWritable},
    // Nobody saw the OK: neither the output nor a log saying OK stays.
    {"console_takes_nothing", kGood, Stale::kAbsent, Image::kRelease, Fault::kConsoleClosed,
     {"OK"}, Output::kNothing, Log::kRemoved, 1, ""},
    {"console_takes_nothing_after_a_failure", {kImage, u"1000", u"400"}, Stale::kAbsent,
     Image::kRelease, Fault::kConsoleClosed, {"ERRO", kInvalidSerial}, Output::kNothing,
     Log::kSaved, 1, ""},
    // A run that cannot hold the installation leaves every file as it was,
    // even a stale output it could delete, and tells the console alone.
    {"installation_held_by_another", kGood, Stale::kDeletable, Image::kRelease,
     Fault::kInstallationHeld, {"ERRO", kStaleOutputUndeletable}, Output::kStale, Log::kEarlier, 1, ""},
    {"installation_held_wrong_count", {kImage}, Stale::kAbsent, Image::kRelease,
     Fault::kInstallationHeld, {"ERRO", kStaleOutputUndeletable}, Output::kNothing, Log::kEarlier, 1, ""},
};
// clang-format on

std::string Joined(const std::vector<std::string>& lines, const std::string& after_each) {
  std::string joined;
  for (const std::string& line : lines) joined += line + after_each;
  return joined;
}

TEST(RunTool, EachSituationEndsInItsReport) {
  const std::string release = ImageBytes(Image::kRelease);
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // Only the release hashes to its digest: the real hashing is tested apart.
    system.digests[release] = ExpectedImageSha256;
    if (c.image != Image::kMissing) system.files[kImage] = ImageBytes(c.image);
    if (c.image == Image::kHeldForWriting) system.held_for_writing.insert(kImage);
    if (c.stale != Stale::kAbsent) system.files[kOutput] = kStaleBytes;
    if (c.stale == Stale::kUndeletable) system.undeletable.insert(kOutput);
    if (c.fault == Fault::kSaveFails) system.unsavable.insert(kOutput);
    if (c.fault == Fault::kLogFails || c.fault == Fault::kLogHeldWritable ||
        c.fault == Fault::kLogHeldUnwritable) {
      system.unsavable.insert(kLog);
    }
    if (c.fault == Fault::kLogHeldWritable || c.fault == Fault::kLogHeldUnwritable) {
      system.undeletable.insert(kLog);
    }
    if (c.fault == Fault::kLogHeldUnwritable) system.unwritable.insert(kLog);
    system.console_closed = c.fault == Fault::kConsoleClosed;
    if (c.fault == Fault::kOutOfMemory) system.too_large.insert(kImage);
    system.installation_held_by_another = c.fault == Fault::kInstallationHeld;
    const std::string earlier_log = "OK\r\nan earlier run's report\r\n";
    system.files[kLog] = earlier_log;

    std::vector<Text> arguments{kExecutable};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(RunTool(system, arguments), c.exit_code);

    std::vector<std::string> report = c.status;
    report.push_back(kDateLine);
    report.push_back(kVersionLine);
    if (c.fault != Fault::kConsoleClosed) {
      EXPECT_EQ(system.standard_output, Joined(report, "<br>"));
    }
    EXPECT_EQ(system.standard_error, c.error_line.empty() ? "" : c.error_line + "\n");
    switch (c.log) {
      case Log::kSaved:
        EXPECT_EQ(system.files[kLog], Joined(report, "\r\n"));
        break;
      case Log::kRemoved:
        EXPECT_FALSE(system.files.contains(kLog));
        break;
      case Log::kEarlier:
        EXPECT_EQ(system.files[kLog], earlier_log);
        break;
    }
    // The lock is the folder's, so that every copy of the tool there shares it.
    EXPECT_EQ(system.locked_folder, kToolDirectory);
    // Every change to the installation and the console line came under its
    // lock; without it, nothing changed at all.
    if (c.fault == Fault::kInstallationHeld) {
      EXPECT_FALSE(system.files_touched);
    } else {
      EXPECT_TRUE(system.all_done_while_locked);
    }
    EXPECT_FALSE(system.locked);
    // No removal reached the console before it was made durable.
    EXPECT_TRUE(system.console_after_removals_flushed);
    switch (c.output) {
      case Output::kNothing:
        EXPECT_FALSE(system.files.contains(kOutput));
        break;
      case Output::kStale:
        EXPECT_EQ(system.files[kOutput], kStaleBytes);
        break;
      case Output::kThisRuns:
        // Same size as the release's lines ended in CR LF: one record rewritten in place.
        ASSERT_TRUE(system.files.contains(kOutput));
        EXPECT_EQ(system.files[kOutput].size(), Joined(testing::TextLines(release), "\r\n").size());
        EXPECT_NE(system.files[kOutput], release);
        break;
    }
  }
}

}  // namespace
}  // namespace tarvex
