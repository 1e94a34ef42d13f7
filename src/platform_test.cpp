#include "platform.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using testing::EntryCount;
using testing::ForEachKindOfSymbolicLink;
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
  SaveFile(platform::NativeFileSystem(), file.u16string(), "OK\r\n");
  EXPECT_EQ(ReadBytes(file), "OK\r\n");
  EXPECT_EQ(EntryCount(directory.path()), 1u);
}

TEST(Platform, SaveIntoAMissingDirectoryFails) {
  TemporaryDirectory directory;
  const fs::path file = directory / "missing" / "Firmware_Gerado.s";
  EXPECT_THROW(SaveFile(platform::NativeFileSystem(), file.u16string(), "S0\r\n"), PlatformError);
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

std::string Hex(const Sha256Digest& digest) {
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

TEST(Platform, Sha256OfKnownTexts) {
  // The FIPS 180-2 example "abc", and the empty text.
  EXPECT_EQ(Hex(platform::Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Hex(platform::Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace tarvex
