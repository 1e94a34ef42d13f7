#include "installation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "fake_system.h"
#include "platform_error.h"

namespace tarvex {
namespace {

using testing::FakeSystem;
using testing::Fault;
using Call = Fault::Call;
using How = Fault::How;

// The fake folder's path; the files' names are inside it.
const Text kFolder = u"tool\\";

// A fake system with the folder opened on it.
struct Folder {
  explicit Folder(std::vector<Fault> faults = {}) {
    system.faults = std::move(faults);
    installation = system.OpenInstallation(kFolder);
  }

  // The folder's files by name.
  std::map<Text, std::string> Files() const {
    std::map<Text, std::string> files;
    for (const auto& [path, bytes] : system.files) files[path.substr(kFolder.size())] = bytes;
    return files;
  }

  FakeSystem system;
  std::unique_ptr<Installation> installation;
};

TEST(SaveFile, EndsWithAllTheNewBytesOrTheOldFileAndNothingElse) {
  const Text name = u"Firmware_Gerado.s";
  const std::string old_bytes = "S0 old\r\n";
  const std::string new_bytes = "S1 new and longer\r\n";
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    bool saved;
  } cases[] = {
      {"saved", {}, true},
      {"partial_writes_are_continued", {{Call::kWrite, {}, How::kInPieces}}, true},
      // Only the read-back can tell these two from a good write.
      {"write_reports_a_byte_it_did_not_store",
       {{Call::kWrite, {}, How::kDropsItsLastByte}},
       false},
      {"write_stores_a_changed_byte", {{Call::kWrite, {}, How::kStoresOtherBytes}}, false},
      {"write_stores_a_byte_more", {{Call::kWrite, {}, How::kStoresAByteMore}}, false},
      {"create_fails", {{Call::kCreate}}, false},
      {"write_fails", {{Call::kWrite}}, false},
      {"flush_fails", {{Call::kFlush}}, false},
      {"rename_fails", {{Call::kRename}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.faults);
    folder.system.files[kFolder + name] = old_bytes;
    if (c.saved) {
      EXPECT_NO_THROW(SaveFile(*folder.installation, 42, name, new_bytes));
    } else {
      EXPECT_THROW(SaveFile(*folder.installation, 42, name, new_bytes), PlatformError);
    }
    const std::map<Text, std::string> expected{{name, c.saved ? new_bytes : old_bytes}};
    EXPECT_EQ(folder.Files(), expected);
    EXPECT_EQ(folder.system.open_files, 0u);
    // The rename made durable before the save returns.
    EXPECT_FALSE(c.saved && folder.system.change_unflushed);
    // No longer than the final name: a save fits wherever its result fits.
    for (const Text& temporary : folder.system.created) EXPECT_LE(temporary.size(), name.size());
  }
}

TEST(SaveFile, TemporaryNameTakenByAnotherRunIsLeftAlone) {
  Folder folder;
  // "~", process 42 in eight hexadecimal digits, attempt 0 in two.
  const Text taken = u"~0000002A00.tmp";
  folder.system.files[kFolder + taken] = "another run's";
  SaveFile(*folder.installation, 42, u"Process_Log_File.txt", "OK\r\n");
  const std::map<Text, std::string> expected{{taken, "another run's"},
                                             {u"Process_Log_File.txt", "OK\r\n"}};
  EXPECT_EQ(folder.Files(), expected);
}

TEST(SaveFile, EmptyContentIsSaved) {
  Folder folder;
  SaveFile(*folder.installation, 42, u"log", "");
  EXPECT_EQ(folder.Files(), (std::map<Text, std::string>{{u"log", ""}}));
}

TEST(RewriteInPlace, WritesTheWholeNewContentOrFails) {
  const Text name = u"Process_Log_File.txt";
  const std::string old_bytes = "OK\r\nan earlier run's report\r\n";
  const std::string new_bytes = "ERRO\r\n";
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    bool exists;
    bool written;
    std::size_t spaces_after;  // of a written file
  } cases[] = {
      // Shorter than the old content: nothing of it may stay after the new.
      {"written", {}, true, true, 0},
      {"partial_writes_are_continued", {{Call::kWrite, {}, How::kInPieces}}, true, true, 0},
      {"not_shortened_but_blanked",
       {{Call::kOpenEmptied, {}, How::kShortenRefused}},
       true,
       true,
       old_bytes.size() - new_bytes.size()},
      {"old_bytes_left_after_the_new",
       {{Call::kOpenEmptied, {}, How::kShortenIgnored}},
       true,
       false,
       0},
      {"write_reports_a_byte_it_did_not_store",
       {{Call::kWrite, {}, How::kDropsItsLastByte}},
       true,
       false,
       0},
      {"write_stores_a_changed_byte", {{Call::kWrite, {}, How::kStoresOtherBytes}}, true, false, 0},
      {"open_fails", {{Call::kOpenEmptied}}, true, false, 0},
      {"flush_fails", {{Call::kFlush}}, true, false, 0},
      {"missing_file_is_not_created", {}, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.faults);
    if (c.exists) folder.system.files[kFolder + name] = old_bytes;
    if (c.written) {
      EXPECT_NO_THROW(RewriteInPlace(*folder.installation, name, new_bytes));
      EXPECT_EQ(folder.system.files[kFolder + name], new_bytes + std::string(c.spaces_after, ' '));
    } else {
      EXPECT_THROW(RewriteInPlace(*folder.installation, name, new_bytes), PlatformError);
    }
    EXPECT_EQ(folder.system.files.contains(kFolder + name), c.exists);
    EXPECT_EQ(folder.system.files.size(), c.exists ? 1u : 0u);
    EXPECT_EQ(folder.system.open_files, 0u);
  }
}

// A process that always has the same number (pid 1 of a container) and was
// killed in every save leaves names for every attempt: the next run clears them
// all and saves.
TEST(RemoveLeftoverTemporaryFiles, EveryNameOfThisProcessNumberTakenStillLetsTheRunSave) {
  Folder folder;
  const std::u16string_view digits = u"0123456789ABCDEF";
  for (int attempt = 0; attempt < 100; ++attempt) {
    folder.system
        .files[kFolder + u"~0000002A" + digits[attempt / 16] + digits[attempt % 16] + u".tmp"] =
        "S0\r\n";
  }
  Installation& installation = *folder.installation;
  EXPECT_THROW(SaveFile(installation, 42, u"Firmware_Gerado.s", "S1\r\n"), PlatformError);
  RemoveLeftoverTemporaryFiles(installation);
  SaveFile(installation, 42, u"Firmware_Gerado.s", "S1\r\n");
  EXPECT_EQ(folder.Files(), (std::map<Text, std::string>{{u"Firmware_Gerado.s", "S1\r\n"}}));
}

// The run holds the installation's lock: every name spelt as a save's
// temporary name is a killed run's, whatever process number it holds, and
// every other name may be someone's file.
TEST(RemoveLeftoverTemporaryFiles, RemovesEveryTemporaryNameAndNoOther) {
  Folder folder;
  struct Case {
    const char* name;
    Text file;
    bool removed;
  } cases[] = {
      {"another_process_number", u"~0000000700.tmp", true},
      {"another_process_number_later_attempt", u"~0000000763.tmp", true},
      // An earlier process with this one's number: pid 1 of a container.
      {"this_process_number", u"~0000002A00.tmp", true},
      {"this_process_number_last_attempt", u"~0000002A63.tmp", true},
      {"lower_case_digits_are_not_ours", u"~0000000a00.tmp", false},
      {"attempt_beyond_the_last_is_not_ours", u"~0000000764.tmp", false},
      {"attempt_FF_is_not_ours", u"~00000007FF.tmp", false},
      {"too_short", u"~00000700.tmp", false},
      {"other_first_character", u"_0000000700.tmp", false},
      {"other_extension", u"~0000000700.tmx", false},
      {"the_output", u"Firmware_Gerado.s", false},
  };
  for (const Case& c : cases) folder.system.files[kFolder + c.file] = "S0\r\n";
  RemoveLeftoverTemporaryFiles(*folder.installation);
  for (const Case& c : cases) {
    EXPECT_EQ(folder.system.files.contains(kFolder + c.file), !c.removed) << c.name;
  }
}

}  // namespace
}  // namespace tarvex
