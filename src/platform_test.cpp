#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "installation.h"
#include "test_support.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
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
using testing::HexDigest;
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

// The running executable is known by its identity, as the process found it at
// its start: this test program in its own folder, never a copy of it, nor a
// name that is gone.
TEST(Platform, TheRunningExecutableIsKnownByItsIdentity) {
#ifdef _WIN32
  platform::InitializeProcess();
  std::wstring module(32768, L'\0');
  module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  const fs::path self = module;
#else
  const fs::path self = fs::read_symlink("/proc/self/exe");
#endif
  const Text name = self.filename().u16string();
  EXPECT_TRUE(Open(self.parent_path())->HoldsRunningExecutable(name));
  TemporaryDirectory directory;
  fs::copy_file(self, directory / self.filename());
  EXPECT_FALSE(Open(directory.path())->HoldsRunningExecutable(name));
  EXPECT_FALSE(Open(directory.path())->HoldsRunningExecutable(u"gone.exe"));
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

TEST(Platform, Sha256OfKnownTexts) {
  // The FIPS 180-2 example "abc", and the empty text.
  EXPECT_EQ(HexDigest(platform::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexDigest(platform::Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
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
TEST(Platform, TheLocaleFormatsAFormatNamesAreFound) {
  struct Case {
    const char* format;
    std::vector<nl_item> named;
  } cases[] = {
      {"%H:%M:%S", {}},
      {"%D %T %R %F", {}},       // fixed formats, not the locale's
      {"%Y\xE5\xB9\xB4%m", {}},  // UTF-8 text beside the conversions
      {"%%X", {}},               // a literal "%X"
      {"%-d/%-m/%Ey %EC", {}},   // an era's year number and name, as Thai dates have
      {"%", {}},
      {"%r", {T_FMT_AMPM}},  // en_US's time format
      {"%c %x %X", {D_T_FMT, D_FMT, T_FMT}},
      {"%H:%-X", {T_FMT}},  // behind a flag
      {"%_10x", {D_FMT}},   // behind a flag and a width
      {"%Ec%Ex%EX", {ERA_D_T_FMT, ERA_D_FMT, ERA_T_FMT}},
      {"%EY", {platform::kEraYearFormat}},
      {"%d.%m.%Y %Ox", {}},  // glibc prints %Oc, %Ox and %OX as written
      {"%Oc%OX", {}},
      {"%Or", {T_FMT_AMPM}},  // the 12-hour time all the same
  };
  for (const Case& c : cases) EXPECT_EQ(platform::NamedFormats(c.format), c.named) << c.format;
}

// Formats that name each other are counted over a table of formats, as glibc's
// strftime expands them, each expansion costing its format's length and one,
// and a named format measured before it is written; each format is read once,
// so formats naming the next one a thousand times, three levels deep, take a
// thousand steps a level, not a thousand to the third power.
TEST(Platform, FormatWorkIsCountedInLinearSteps) {
  using Formats = std::map<nl_item, std::string>;
  // The date format names the date and time format count times, which names the
  // 12-hour time format count times, which names the time format count times.
  const auto fan = [](int count, const char* time_format) {
    Formats formats{{T_FMT, time_format}};
    for (int i = 0; i < count; ++i) {
      formats[D_FMT] += "%c";
      formats[D_T_FMT] += "%r";
      formats[T_FMT_AMPM] += "%X";
    }
    return formats;
  };
  // The first depth formats of the era's date and time, the date and time, the
  // era's time, the time and the 12-hour time, each naming the next count times
  // ("%c", "%X" and "%r" two characters, "%EX" three), the last one "%H:%M"
  // (five).
  const auto chain = [](int depth, int count) {
    const std::pair<nl_item, const char*> links[] = {{ERA_D_T_FMT, "%Ec"},
                                                     {D_T_FMT, "%c"},
                                                     {ERA_T_FMT, "%EX"},
                                                     {T_FMT, "%X"},
                                                     {T_FMT_AMPM, "%r"}};
    Formats formats;
    for (int level = 0; level < depth; ++level) {
      std::string& format = formats[links[level].first];
      for (int i = 0; level + 1 < depth && i < count; ++i) format += links[level + 1].second;
      if (level + 1 == depth) format = "%H:%M";
    }
    return formats;
  };
  // A long format named often costs its length at every mention, however
  // little each expansion prints (an empty AM/PM text prints nothing).
  const auto long_named_often = [](int mentions, int length) {
    Formats formats{{T_FMT, ""}};
    for (int i = 0; i < mentions; ++i) formats[D_FMT] += "%X";
    for (int i = 0; i < length; ++i) formats[T_FMT] += "%p";
    return formats;
  };
  // A format naming a conversion count times, beside the locale's texts.
  const auto naming = [](const char* conversion, int count, Formats texts) {
    for (int i = 0; i < count; ++i) texts[D_FMT] += conversion;
    return texts;
  };
  const std::string long_text(2000, 'x');
  // A few dozen first: a check that is not linear fails there at once, before
  // the thousand would run for hours.
  constexpr int few = 30;
  constexpr int k = 1000;
  constexpr std::size_t more = platform::kFormatWorkLimit + 1;
  struct Case {
    const char* name;
    nl_item item;  // expanded first
    Formats formats;
    std::optional<std::size_t> work;  // nothing where they come back
    std::size_t most_steps;
  } cases[] = {
      {"plain", D_FMT, {{D_FMT, "%d/%m/%Y"}}, 8 + 1, 1},
      {"names_itself", D_FMT, {{D_FMT, "%x"}}, std::nullopt, 2},
      {"through_another", T_FMT, {{T_FMT, "%r"}, {T_FMT_AMPM, "%X"}}, std::nullopt, 4},
      {"through_two_others",
       D_FMT,
       {{D_FMT, "%c"}, {D_T_FMT, "%r"}, {T_FMT_AMPM, "%x"}},
       std::nullopt,
       6},
      // "%r %r", then twice "%I:%M %p", measured and written.
      {"names_another_that_ends",
       T_FMT,
       {{T_FMT, "%r %r"}, {T_FMT_AMPM, "%I:%M %p"}},
       6 + 2 * (9 + 9),
       4},
      {"an_era_year", D_FMT, {{D_FMT, "%EY"}}, std::nullopt, 2},
      {"fan_of_a_few_three_levels_deep", D_FMT, fan(few, "%H:%M"), more, 4 + 3 * few},
      {"fan_three_levels_deep", D_FMT, fan(k, "%H:%M"), more, 4 + 3 * k},
      {"fan_with_a_loop_at_the_bottom", D_FMT, fan(k, "%c"), std::nullopt, 4 + 3 * k},
      // Just below the limit and just past it, two, three and five levels deep,
      // n mentions a level: 14n + 1; 24n^2 + 4n + 1; 38n^4 + 10n^3 + 9n^2 + 4n + 1.
      {"two_levels_below_the_limit", ERA_D_T_FMT, chain(2, 4681), 65535, 2 + 4681},
      {"two_levels_past_the_limit", ERA_D_T_FMT, chain(2, 4682), more, 2 + 4682},
      {"three_levels_below_the_limit", ERA_D_T_FMT, chain(3, 52), 65105, 3 + 2 * 52},
      {"three_levels_past_the_limit", ERA_D_T_FMT, chain(3, 53), more, 3 + 2 * 53},
      {"five_levels_below_the_limit", ERA_D_T_FMT, chain(5, 6), 51757, 5 + 4 * 6},
      {"five_levels_past_the_limit", ERA_D_T_FMT, chain(5, 7), more, 5 + 4 * 7},
      {"five_levels_of_a_thousand", ERA_D_T_FMT, chain(5, k), more, 5 + 4 * k},
      // Two levels, few mentions, but each of a format of a thousand conversions.
      {"a_long_format_named_a_few_times", D_FMT, long_named_often(40, 1000), more, 2 + 40},
      // Each conversion costs the longest text of the locale's it may print.
      // "%d %B %Y" and its longest month name, "setembro".
      {"a_month_name",
       D_FMT,
       {{D_FMT, "%d %B %Y"}, {MON_1, "janeiro"}, {MON_9, "setembro"}},
       9 + 8,
       1},
      // "%p" 40 times: 80 + 1, and 40 times the longer of AM and PM.
      {"a_long_am_text_named_often", D_FMT, naming("%p", 40, {{AM_STR, long_text}}), more, 1},
      {"a_long_pm_text_named_once", D_FMT, naming("%p", 1, {{PM_STR, long_text}}), 2 + 1 + 2000, 1},
      {"a_long_day_name_named_often", D_FMT, naming("%A", 40, {{DAY_7, long_text}}), more, 1},
      {"a_long_abbreviated_month_named_often", D_FMT, naming("%b", 40, {{ABMON_12, long_text}}),
       more, 1},
      // An era's walk through its entries for %EC and %Ey, and the alternative
      // digits' for %Od, cost 1024 each: 64 of them fill the limit with their
      // own 2 or 3 characters.
      {"the_era_year_of_a_thai_date", D_FMT, {{D_FMT, "%-d/%-m/%Ey"}}, 11 + 1 + 1024, 1},
      {"63_era_names", D_FMT, naming("%EC", 63, {}), 63 * 3 + 1 + 63 * 1024, 1},
      {"64_era_names", D_FMT, naming("%EC", 64, {}), more, 1},
      {"64_alternative_days", D_FMT, naming("%Od", 64, {}), more, 1},
      // "%X", then the time format once, measured and written: 2 + 1, then
      // twice 2000 + 1.
      {"a_long_format_named_once", D_FMT, long_named_often(1, 1000), 3 + 2 * 2001, 2 + 1},
  };
  for (const Case& c : cases) {
    std::size_t steps = 0;
    const platform::TimeFormats formats = [&](nl_item item) -> std::string_view {
      const auto format = c.formats.find(item);
      return format == c.formats.end() ? std::string_view() : format->second;
    };
    EXPECT_EQ(platform::FormatWork(c.item, formats, steps), c.work) << c.name;
    ASSERT_LE(steps, c.most_steps) << c.name;
    EXPECT_GT(steps, 0u) << c.name;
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
