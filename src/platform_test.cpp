#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "installation.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif
#ifdef __linux__
#include <locale.h>
#endif

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using testing::EntryCount;
using testing::ForEachKindOfSymbolicLink;
using testing::ReadBytes;
using testing::TemporaryDirectory;
using testing::WriteBytes;

// The folder opened and locked, as a run opens it.
std::unique_ptr<Installation> Open(const fs::path& folder) {
  platform::RealSystem system;
  std::unique_ptr<Installation> installation = system.OpenInstallation(folder.u16string());
  if (!installation) throw PlatformError("the folder's lock is held");
  return installation;
}

TEST(Platform, RemovingAFileThatIsAlreadyGoneIsNoFailure) {
  TemporaryDirectory directory;
  WriteBytes(directory / "Firmware_Gerado.s", "x");
  const std::unique_ptr<Installation> installation = Open(directory.path());
  EXPECT_TRUE(installation->FileExists(u"Firmware_Gerado.s"));
  installation->Remove(u"Firmware_Gerado.s");
  EXPECT_FALSE(installation->FileExists(u"Firmware_Gerado.s"));
  // Another run took it first.
  EXPECT_NO_THROW(installation->Remove(u"Firmware_Gerado.s"));
}

TEST(Platform, ADirectoryIsNotAFile) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "Firmware_Gerado.s");
  EXPECT_FALSE(Open(directory.path())->FileExists(u"Firmware_Gerado.s"));
  EXPECT_THROW(platform::SharedReadFile(directory.path().u16string()), PlatformError);
}

#ifndef _WIN32
// A symbolic link is a name of its own: found whatever it points at, even at
// nothing, and removed as a name, so what it points at stays.
TEST(Platform, ASymbolicLinkIsAFileAndRemovingItKeepsItsTarget) {
  TemporaryDirectory directory;
  const fs::path link = directory / "Firmware_Gerado.s";
  const fs::path file = directory / "file";
  WriteBytes(file, "kept");
  const fs::path folder = directory / "folder";
  fs::create_directory(folder);
  const std::unique_ptr<Installation> installation = Open(directory.path());
  ForEachKindOfSymbolicLink(link, file, folder, [&] {
    EXPECT_TRUE(installation->FileExists(u"Firmware_Gerado.s"));
    installation->Remove(u"Firmware_Gerado.s");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  });
  EXPECT_EQ(ReadBytes(file), "kept");
  EXPECT_TRUE(fs::is_directory(folder));
}
#endif

TEST(Platform, SaveReplacesTheWholeFileAndLeavesNothingElse) {
  TemporaryDirectory directory;
  const fs::path file = directory / "Process_Log_File.txt";
  WriteBytes(file, "an older and much longer report\r\n");
  SaveFile(*Open(directory.path()), platform::RealSystem().CurrentProcessId(),
           u"Process_Log_File.txt", "OK\r\n");
  EXPECT_EQ(ReadBytes(file), "OK\r\n");
  EXPECT_EQ(EntryCount(directory.path()), 1u);
}

TEST(Platform, AMissingFolderCannotBeOpened) {
  TemporaryDirectory directory;
  EXPECT_THROW(Open(directory / "missing"), PlatformError);
  EXPECT_EQ(EntryCount(directory.path()), 0u);
}

// The folder a run opened is the one its files go to, whatever is done to its
// path meanwhile. On Linux, moved away and replaced by a fresh folder, it still
// gets the run's files and the fresh one none; on Windows it cannot be moved at
// all while a run holds it, and the run still saves, renames and removes files
// inside it.
TEST(Platform, AFolderMovedAwayKeepsTheRunsFiles) {
  TemporaryDirectory directory;
  const fs::path folder = directory / "installation";
  const fs::path moved = directory / "moved";
  fs::create_directory(folder);
  const std::unique_ptr<Installation> installation = Open(folder);
  std::error_code refused;
  fs::rename(folder, moved, refused);
#ifdef _WIN32
  ASSERT_TRUE(refused) << "the folder was renamed while a run held it";
  const fs::path& runs_folder = folder;
  WriteBytes(folder / "Process_Log_File.txt", "an earlier report\r\n");
#else
  ASSERT_FALSE(refused) << refused.message();
  const fs::path& runs_folder = moved;
  fs::create_directory(folder);
  WriteBytes(folder / "Process_Log_File.txt", "the fresh installation's report\r\n");
#endif
  SaveFile(*installation, 42, u"Process_Log_File.txt", "OK\r\n");
  SaveFile(*installation, 42, u"Firmware_Gerado.s", "S0\r\n");
  installation->Remove(u"Process_Log_File.txt");
  EXPECT_EQ(ReadBytes(runs_folder / "Firmware_Gerado.s"), "S0\r\n");
  EXPECT_EQ(EntryCount(runs_folder), 1u);
#ifdef _WIN32
  EXPECT_FALSE(fs::exists(moved));
#else
  EXPECT_EQ(ReadBytes(folder / "Process_Log_File.txt"), "the fresh installation's report\r\n");
  EXPECT_EQ(EntryCount(folder), 1u);
#endif
}

TEST(Platform, SharedReadFileReadsExactlyItsSize) {
  TemporaryDirectory directory;
  const fs::path file = directory / "image.s";
  WriteBytes(file, std::string("S0\r\n\0\xFF", 6));
  platform::SharedReadFile image(file.u16string());
  EXPECT_EQ(image.Size(), 6u);
  EXPECT_EQ(image.ReadAll(), std::string("S0\r\n\0\xFF", 6));
}

// A lock held elsewhere is waited for as long as asked, then given up while
// still held, then taken once free; every spelling of the folder is the same
// lock. The lock is released only after the first wait returned, so a wait
// that did not end by itself would never return (the test's time-out tells);
// a loaded machine only lengthens it. The waits run in a thread of their own,
// which on Windows is another owner of the mutex; on Linux the thread starts
// with the timer's signal blocked, as a caller may leave it, and must still
// end its wait.
TEST(Platform, InstallationLockWaitsABoundedTimeThenTakesTheFreedLock) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "sub");
  std::unique_ptr<Installation> held = Open(directory.path());
  // The same folder, named through a subfolder and with a final separator.
  const Text other_name = (directory / "sub" / ".." / "").u16string();
#ifndef _WIN32
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &alarm_only, &previous_mask);
#endif
  platform::RealSystem system;
  bool taken_while_held = true;
  std::chrono::steady_clock::duration waited{};
  std::unique_ptr<Installation> once_freed;
  std::thread other_run([&] {
    system.lock_wait_milliseconds = 300;
    const auto start = std::chrono::steady_clock::now();
    taken_while_held = system.OpenInstallation(other_name) != nullptr;
    waited = std::chrono::steady_clock::now() - start;
  });
  other_run.join();
  held.reset();
  std::thread next_run([&] {
    system.lock_wait_milliseconds = 1000;
    once_freed = system.OpenInstallation(other_name);
  });
  next_run.join();
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
#endif
  EXPECT_FALSE(taken_while_held);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_TRUE(once_freed);
}

#ifndef _WIN32
// A caller may hand the tool a non-blocking pipe; a full one must be waited
// for, as a blocking write waits, not taken for a console that refused.
TEST(Platform, WriteWaitsForRoomInAFullNonBlockingPipe) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler(4096, 'x');
  while (::write(ends[1], filler.data(), filler.size()) > 0) {
  }
  std::string drained;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char chunk[4096];
    for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) drained.append(chunk, got);
  });
  const std::string report = "OK<br>Data: 15/12/2026   Hora:10:24:10<br>";
  EXPECT_NO_THROW({
    for (std::string_view rest = report; !rest.empty();) {
      rest.remove_prefix(platform::WriteSome(ends[1], rest));
    }
  });
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(drained.ends_with(report));
}
#endif

#ifdef __linux__
// The format strftime is given is the locale's with each format it names
// written out once: the locales' own formats come through as glibc would
// expand them, and any that would make it expand a format again, or whose flat
// text is longer than the limit, give none, so that the C locale's is used.
TEST(Platform, TheFlatFormatWritesOutEachNamedFormatOnce) {
  using Formats = std::map<nl_item, std::string>;
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  constexpr std::size_t limit = platform::kTimeTextLimit;
  const struct {
    const char* name;
    nl_item item;
    Formats formats;
    std::optional<std::string> flat;
  } cases[] = {
      // The locales' own: pt_BR, de_DE, en_US, ja_JP (UTF-8 text), th_TH (an
      // era's year number); %T and %D are glibc's fixed formats, not the locale's.
      {"pt_BR_date", D_FMT, {{D_FMT, "%d/%m/%Y"}}, "%d/%m/%Y"},
      {"pt_BR_time", T_FMT, {{T_FMT, "%T"}}, "%T"},
      {"en_US_time", T_FMT, {{T_FMT, "%r"}, {T_FMT_AMPM, "%I:%M:%S %p"}}, "%I:%M:%S %p"},
      {"ja_JP_date",
       D_FMT,
       {{D_FMT, "%Y\xE5\xB9\xB4%m\xE6\x9C\x88"}},
       "%Y\xE5\xB9\xB4%m\xE6\x9C\x88"},
      {"th_TH_date", D_FMT, {{D_FMT, "%d/%m/%Ey"}}, "%d/%m/%Ey"},
      {"fixed_formats", D_FMT, {{D_FMT, "%D %T %R %F"}}, "%D %T %R %F"},
      // glibc's own 12-hour format where the locale's is empty.
      {"empty_12_hour_format", T_FMT, {{T_FMT, "%r"}}, "%I:%M:%S %p"},
      // An era's empty format stands for the plain one.
      {"empty_era_format", T_FMT, {{T_FMT, "%Ec"}, {D_T_FMT, "%a %H"}}, "%a %H"},
      {"era_format", T_FMT, {{T_FMT, "%Ex!"}, {ERA_D_FMT, "%e %b %Ey"}}, "%e %b %Ey!"},
      {"several_named",
       D_FMT,
       {{D_FMT, "%c|%X|%Or"}, {D_T_FMT, "a"}, {T_FMT, "b"}, {T_FMT_AMPM, "c"}},
       "a|b|c"},
      // Not conversions that name a format: a literal "%X", and the alternative
      // digits' %Oc, %Ox and %OX, which glibc prints as written.
      {"literal_percent", D_FMT, {{D_FMT, "%%X"}}, "%%X"},
      {"printed_as_written", D_FMT, {{D_FMT, "%Oc%Ox%OX"}}, "%Oc%Ox%OX"},
      {"a_lone_percent_at_the_end", D_FMT, {{D_FMT, "%d%"}}, "%d%"},
      // A format that names itself, or comes back to itself through another,
      // made glibc's strftime call itself until the stack ran out.
      {"names_itself", D_FMT, {{D_FMT, "%x"}}, std::nullopt},
      {"through_another", T_FMT, {{T_FMT, "%r"}, {T_FMT_AMPM, "%X"}}, std::nullopt},
      // Two levels that end are refused all the same: each mention of the second
      // would be measured and written again at every mention of the first.
      {"two_levels", D_FMT, {{D_FMT, "%c"}, {D_T_FMT, "%r"}, {T_FMT_AMPM, "%H"}}, std::nullopt},
      {"an_era_year", D_FMT, {{D_FMT, "%d %EY"}}, std::nullopt},
      // A named format that glibc pads or changes the case of as a whole.
      {"named_behind_a_flag", T_FMT, {{T_FMT, "%-r"}, {T_FMT_AMPM, "%H"}}, std::nullopt},
      {"named_behind_a_width", T_FMT, {{T_FMT, "%_10r"}, {T_FMT_AMPM, "%H"}}, std::nullopt},
      // The flat text's length: "%H" written out for each mention.
      {"written_out_up_to_the_limit",
       D_FMT,
       {{D_FMT, repeated("%c", 1) + std::string(limit - 4, 'x')}, {D_T_FMT, "%Hxx"}},
       "%Hxx" + std::string(limit - 4, 'x')},
      {"written_out_one_past_the_limit",
       D_FMT,
       {{D_FMT, repeated("%c", 1) + std::string(limit - 3, 'x')}, {D_T_FMT, "%Hxx"}},
       std::nullopt},
      {"a_format_named_often",
       D_FMT,
       {{D_FMT, repeated("%c", 200)}, {D_T_FMT, "%H:%M"}},
       std::nullopt},
      {"a_long_named_format",
       D_FMT,
       {{D_FMT, "%X"}, {T_FMT, std::string(limit + 1, 'x')}},
       std::nullopt},
      // A format of megabytes is refused without being read whole.
      {"a_format_of_megabytes",
       D_FMT,
       {{D_FMT, repeated("%c", 1 << 21)}, {D_T_FMT, "%H"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const platform::TimeFormats formats = [&](nl_item item) -> std::string_view {
      const auto format = c.formats.find(item);
      return format == c.formats.end() ? std::string_view() : format->second;
    };
    EXPECT_EQ(platform::FlatFormat(c.item, formats), c.flat) << c.name;
  }
}

// 15 December 2026, 08:30:05: day and month differ, so a date in the wrong
// order shows.
std::tm FifteenthOfDecember() {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 15;
  when.tm_hour = 8;
  when.tm_min = 30;
  when.tm_sec = 5;
  return when;
}

// The formats given in place of a locale's are the C locale's own %x and %X.
TEST(Platform, TheFallbackFormatsAreTheCLocales) {
  const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(c_locale, static_cast<locale_t>(nullptr));
  const std::tm when = FifteenthOfDecember();
  for (const auto& [item, conversion] : {std::pair(D_FMT, "%x"), std::pair(T_FMT, "%X")}) {
    char expected[64];
    const std::size_t length = ::strftime_l(expected, sizeof expected, conversion, &when, c_locale);
    EXPECT_EQ(platform::FormatTimeWithin(platform::CLocaleFormat(item), "", when),
              std::string(expected, length))
        << conversion;
  }
  ::freelocale(c_locale);
}

// A text longer than the date line keeps gives way to the fallback's, as a
// format that names itself does; up to the limit it is kept whole.
TEST(Platform, ATimeTextTooLongGivesTheFallbacksText) {
  const std::tm when = FifteenthOfDecember();
  struct Case {
    const char* name;
    std::string format;
    std::string text;
  } cases[] = {
      {"short", "%d.%m.%Y", "15.12.2026"},
      {"at_the_limit", std::string(platform::kTimeTextLimit, 'x'),
       std::string(platform::kTimeTextLimit, 'x')},
      {"one_past_the_limit", std::string(platform::kTimeTextLimit + 1, 'x'), "12/15/26"},
      {"expanded_past_the_limit", std::string(platform::kTimeTextLimit - 1, 'x') + "%d",
       "12/15/26"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FormatTimeWithin(c.format.c_str(), "%m/%d/%y", when), c.text) << c.name;
  }
}
#endif

}  // namespace
}  // namespace tarvex
