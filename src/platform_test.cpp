#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform_primitives.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif
#ifdef __linux__
#include "platform-linux.h"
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

TEST(Platform, RemovingAFileThatIsAlreadyGoneIsNoFailure) {
  TemporaryDirectory directory;
  const fs::path file = directory / "Firmware_Gerado.s";
  WriteBytes(file, "x");
  EXPECT_TRUE(platform::FileExists(file.u16string()));
  platform::NativeFileSystem().Remove(file.u16string());
  EXPECT_FALSE(platform::FileExists(file.u16string()));
  // Another run took it first.
  EXPECT_NO_THROW(platform::NativeFileSystem().Remove(file.u16string()));
}

TEST(Platform, ADirectoryIsNotAFile) {
  TemporaryDirectory directory;
  EXPECT_FALSE(platform::FileExists(directory.path().u16string()));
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
  ForEachKindOfSymbolicLink(link, file, folder, [&] {
    EXPECT_TRUE(platform::FileExists(link.u16string()));
    platform::NativeFileSystem().Remove(link.u16string());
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
  SaveFile(platform::NativeFileSystem(), platform::NativeProcesses(), file.u16string(), "OK\r\n");
  EXPECT_EQ(ReadBytes(file), "OK\r\n");
  EXPECT_EQ(EntryCount(directory.path()), 1u);
}

TEST(Platform, SaveIntoAMissingDirectoryFails) {
  TemporaryDirectory directory;
  const fs::path file = directory / "missing" / "Firmware_Gerado.s";
  EXPECT_THROW(SaveFile(platform::NativeFileSystem(), platform::NativeProcesses(), file.u16string(),
                        "S0\r\n"),
               PlatformError);
  EXPECT_EQ(EntryCount(directory.path()), 0u);
}

TEST(Platform, SharedReadFileReadsExactlyItsSize) {
  TemporaryDirectory directory;
  const fs::path file = directory / "image.s";
  WriteBytes(file, std::string("S0\r\n\0\xFF", 6));
  platform::SharedReadFile image(file.u16string());
  EXPECT_EQ(image.Size(), 6u);
  EXPECT_EQ(image.ReadAll(), std::string("S0\r\n\0\xFF", 6));
}

// A lock held elsewhere is waited for no longer than asked, then taken once
// free; every spelling of the folder is the same lock. The waits run in a
// thread of their own, which on Windows is another owner of the mutex; on
// Linux the thread starts with the timer's signal blocked, as a caller may
// leave it, and must still end its wait.
TEST(Platform, InstallationLockWaitsABoundedTimeThenTakesTheFreedLock) {
  TemporaryDirectory directory;
  fs::create_directory(directory / "sub");
  const std::optional<FileSystem::Handle> held =
      platform::OpenForInstallationLock(directory.path().u16string());
  ASSERT_TRUE(held);
  ASSERT_EQ(platform::WaitForInstallationLock(*held, 0), platform::LockAttempt::kTaken);
  // The same folder, named through a subfolder and with a final separator.
  const fs::path other_name = directory / "sub" / ".." / "";
  const std::optional<FileSystem::Handle> waiting =
      platform::OpenForInstallationLock(other_name.u16string());
  ASSERT_TRUE(waiting);
#ifndef _WIN32
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &alarm_only, &previous_mask);
#endif
  platform::LockAttempt while_held = platform::LockAttempt::kTaken;
  std::chrono::steady_clock::duration waited{};
  platform::LockAttempt once_freed = platform::LockAttempt::kFailed;
  std::thread other_run([&] {
    const auto start = std::chrono::steady_clock::now();
    while_held = platform::WaitForInstallationLock(*waiting, 300);
    waited = std::chrono::steady_clock::now() - start;
  });
  other_run.join();
  platform::ReleaseInstallationLock(*held);
  std::thread next_run([&] { once_freed = platform::WaitForInstallationLock(*waiting, 1000); });
  next_run.join();
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
#endif
  platform::ReleaseInstallationLock(*waiting);
  EXPECT_EQ(while_held, platform::LockAttempt::kHeldByAnother);
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(once_freed, platform::LockAttempt::kTaken);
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
  EXPECT_NO_THROW(WriteAll(platform::NativeFileSystem(), ends[1], report));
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
  };
  for (const Case& c : cases) EXPECT_EQ(platform::NamedFormats(c.format), c.named) << c.format;
}
#endif

}  // namespace
}  // namespace tarvex
