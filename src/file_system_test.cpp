#include "file_system.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "platform_error.h"

namespace tarvex {
namespace {

// Files in memory, with the faults a disk or a driver can show.
class FakeFileSystem final : public FileSystem {
 public:
  enum class Fault {
    kNone,
    kWriteInPieces,          // every write takes at most three bytes
    kWriteDropsItsLastByte,  // reports every byte written, stores one less
    kWriteStoresOtherBytes,  // reports the bytes written, stores one of them changed
    kWriteStoresAByteMore,   // reports the bytes written, stores one more after them
    kCreateFails,            // or, in place, the open
    kFlushFails,
    kReplaceFails,
    kShortenRefused,  // in place, the file keeps its length, every byte a space
    kShortenIgnored,  // in place, the file keeps its old bytes
  };

  explicit FakeFileSystem(Fault fault) : fault_(fault) {}

  std::optional<Handle> CreateExclusive(const Text& path) override {
    // Thrown, not returned as nothing: SaveFile would take nothing for a name in use and go on to
    // the next attempt.
    if (fault_ == Fault::kCreateFails) throw PlatformError("access denied");
    created.push_back(path);
    if (files.contains(path)) return std::nullopt;
    files[path];
    open_[next_handle_] = path;
    return next_handle_++;
  }

  // At the handle's position, over what is there.
  std::size_t Write(Handle file, std::string_view bytes) override {
    if (fault_ == Fault::kWriteInPieces) bytes = bytes.substr(0, 3);
    std::string& stored = files.at(open_.at(file));
    std::size_t& at = position_[file];
    stored.replace(at, bytes.size(), bytes);
    at += bytes.size();
    if (fault_ == Fault::kWriteDropsItsLastByte) stored.erase(--at, 1);
    if (fault_ == Fault::kWriteStoresOtherBytes) stored[at - 1] ^= 1;
    if (fault_ == Fault::kWriteStoresAByteMore) stored.insert(at++, 1, '\0');
    return bytes.size();
  }

  void Flush(Handle) override {
    if (fault_ == Fault::kFlushFails) throw PlatformError("I/O error");
  }

  std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) override {
    const std::string& stored = files.at(open_.at(file));
    // Past the end std::string::copy would throw std::out_of_range, while callers rely on 0 to
    // mean the end of the file.
    if (offset >= stored.size()) return 0;
    return stored.copy(bytes, size, offset);
  }

  void Close(Handle file) override {
    open_.erase(file);
    position_.erase(file);
  }

  void Replace(const Text& from, const Text& to) override {
    // Fails before either name changes, so SaveFile still has a temporary file to remove and the
    // old content stays under the final name.
    if (fault_ == Fault::kReplaceFails) throw PlatformError("access denied");
    files[to] = files.at(from);
    files.erase(from);
  }

  void Remove(const Text& path) override { files.erase(path); }

  Handle OpenEmptied(const Text& path) override {
    if (fault_ == Fault::kCreateFails || !files.contains(path)) throw PlatformError("not found");
    std::string& stored = files[path];
    if (fault_ == Fault::kShortenRefused) stored.assign(stored.size(), ' ');
    if (fault_ != Fault::kShortenRefused && fault_ != Fault::kShortenIgnored) stored.clear();
    open_[next_handle_] = path;
    return next_handle_++;
  }

  // Matches by prefix, so the directory must come with its separator: "tool/" turns "tool/log"
  // into "log". The names are copies, which lets the clean-up remove files while it goes through
  // them.
  std::vector<Text> ListDirectory(const Text& directory) override {
    std::vector<Text> names;
    for (const auto& [path, bytes] : files) {
      if (path.starts_with(directory)) names.push_back(path.substr(directory.size()));
    }
    return names;
  }

  bool AllClosed() const { return open_.empty(); }

  std::map<Text, std::string> files;
  std::vector<Text> created;  // every name a file was created under, or tried

 private:
  Fault fault_;
  std::map<Handle, Text> open_;
  std::map<Handle, std::size_t> position_;
  // Only goes up, so a handle used after its close is not found instead of reaching a file opened
  // later.
  Handle next_handle_ = 3;
};

// This process is number 42; the others named are alive when listed.
class FakeProcesses final : public Processes {
 public:
  std::uint32_t CurrentId() override { return 42; }
  // This process counts as alive too, so leftovers with its number go only because the clean-up
  // compares with its own number before asking here.
  bool IsAlive(std::uint32_t process_id) override {
    return process_id == 42 || live.contains(process_id);
  }

  std::set<std::uint32_t> live;
};

using Fault = FakeFileSystem::Fault;

// The old file is there in every case, so a failed save must leave its bytes untouched and a good
// one must replace them.
TEST(SaveFile, EndsWithAllTheNewBytesOrTheOldFileAndNothingElse) {
  const Text path = u"tool/Firmware_Gerado.s";
  const std::string old_bytes = "S0 old\r\n";
  const std::string new_bytes = "S1 new and longer\r\n";
  struct Case {
    const char* name;
    Fault fault;
    bool saved;
  } cases[] = {
      {"saved", Fault::kNone, true},
      {"partial_writes_are_continued", Fault::kWriteInPieces, true},
      // Only the read-back can tell these two from a good write.
      {"write_reports_a_byte_it_did_not_store", Fault::kWriteDropsItsLastByte, false},
      {"write_stores_a_changed_byte", Fault::kWriteStoresOtherBytes, false},
      {"write_stores_a_byte_more", Fault::kWriteStoresAByteMore, false},
      {"create_fails", Fault::kCreateFails, false},
      {"flush_fails", Fault::kFlushFails, false},
      {"replace_fails", Fault::kReplaceFails, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem files(c.fault);
    FakeProcesses processes;
    files.files[path] = old_bytes;
    if (c.saved) {
      EXPECT_NO_THROW(SaveFile(files, processes, path, new_bytes));
    } else {
      EXPECT_THROW(SaveFile(files, processes, path, new_bytes), PlatformError);
    }
    const std::map<Text, std::string> expected{{path, c.saved ? new_bytes : old_bytes}};
    EXPECT_EQ(files.files, expected);
    EXPECT_TRUE(files.AllClosed());
    // Beside the final name and no longer: a save fits wherever its result fits.
    for (const Text& temporary : files.created) {
      EXPECT_TRUE(temporary.starts_with(u"tool/")) << testing::PrintToString(temporary);
      // With the folder, the temporary path has 20 characters and the final one 22. When the
      // create fails nothing was recorded, and this loop checks nothing.
      EXPECT_LE(temporary.size(), path.size());
    }
  }
}

// Attempt 0 is refused, so the save goes through "~0000002A01.tmp", which the rename then takes
// away. Neither the other run's file nor that second name may be changed or left over.
TEST(SaveFile, TemporaryNameTakenByAnotherRunIsLeftAlone) {
  FakeFileSystem files(Fault::kNone);
  FakeProcesses processes;
  // "~", process 42 in eight hexadecimal digits, attempt 0 in two.
  const Text taken = u"tool/~0000002A00.tmp";
  files.files[taken] = "another run's";
  SaveFile(files, processes, u"tool/Process_Log_File.txt", "OK\r\n");
  const std::map<Text, std::string> expected{{taken, "another run's"},
                                             {u"tool/Process_Log_File.txt", "OK\r\n"}};
  EXPECT_EQ(files.files, expected);
}

// No write is made at all: the read-back only checks that there is no byte at offset 0. The path
// has no separator either, so the temporary name gets an empty directory prefix.
TEST(SaveFile, EmptyContentIsSaved) {
  FakeFileSystem files(Fault::kNone);
  FakeProcesses processes;
  SaveFile(files, processes, u"log", "");
  EXPECT_EQ(files.files, (std::map<Text, std::string>{{u"log", ""}}));
}

TEST(RewriteInPlace, WritesTheWholeNewContentOrFails) {
  const Text path = u"tool/Process_Log_File.txt";
  const std::string old_bytes = "OK\r\nan earlier run's report\r\n";
  const std::string new_bytes = "ERRO\r\n";
  struct Case {
    const char* name;
    Fault fault;
    bool exists;
    bool written;
    std::size_t spaces_after;  // of a written file
  } cases[] = {
      // Shorter than the old content: nothing of it may stay after the new.
      {"written", Fault::kNone, true, true, 0},
      {"partial_writes_are_continued", Fault::kWriteInPieces, true, true, 0},
      {"not_shortened_but_blanked", Fault::kShortenRefused, true, true,
       old_bytes.size() - new_bytes.size()},
      {"old_bytes_left_after_the_new", Fault::kShortenIgnored, true, false, 0},
      {"write_reports_a_byte_it_did_not_store", Fault::kWriteDropsItsLastByte, true, false, 0},
      {"write_stores_a_changed_byte", Fault::kWriteStoresOtherBytes, true, false, 0},
      {"open_fails", Fault::kCreateFails, true, false, 0},
      {"flush_fails", Fault::kFlushFails, true, false, 0},
      {"missing_file_is_not_created", Fault::kNone, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileSystem files(c.fault);
    if (c.exists) files.files[path] = old_bytes;
    if (c.written) {
      EXPECT_NO_THROW(RewriteInPlace(files, path, new_bytes));
      EXPECT_EQ(files.files[path], new_bytes + std::string(c.spaces_after, ' '));
    } else {
      EXPECT_THROW(RewriteInPlace(files, path, new_bytes), PlatformError);
    }
    EXPECT_EQ(files.files.contains(path), c.exists);
    EXPECT_EQ(files.files.size(), c.exists ? 1u : 0u);
    EXPECT_TRUE(files.AllClosed());
  }
}

// A process that always has the same number (pid 1 of a container) and was
// killed in every save leaves names for every attempt: the next run clears them
// all and saves.
TEST(RemoveLeftoverTemporaryFiles, EveryNameOfThisProcessNumberTakenStillLetsTheRunSave) {
  FakeFileSystem files(Fault::kNone);
  FakeProcesses processes;
  const std::u16string_view digits = u"0123456789ABCDEF";
  // Must match the save's limit of 100 attempts: with a higher limit the first save below would
  // find a free name and not fail. The last attempt, 99, gives 99 / 16 = 6 and 99 % 16 = 3, so
  // "63".
  for (int attempt = 0; attempt < 100; ++attempt) {
    files.files[Text(u"tool/~0000002A") + digits[attempt / 16] + digits[attempt % 16] + u".tmp"] =
        "S0\r\n";
  }
  // Shows that the leftovers really block a save, so the later success is owed to the clean-up.
  EXPECT_THROW(SaveFile(files, processes, u"tool/Firmware_Gerado.s", "S1\r\n"), PlatformError);
  RemoveLeftoverTemporaryFiles(files, processes, u"tool/Firmware_Gerado.s");
  SaveFile(files, processes, u"tool/Firmware_Gerado.s", "S1\r\n");
  EXPECT_EQ(files.files, (std::map<Text, std::string>{{u"tool/Firmware_Gerado.s", "S1\r\n"}}));
}

TEST(RemoveLeftoverTemporaryFiles, RemovesOnlyThoseOfRunsThatEnded) {
  FakeFileSystem files(Fault::kNone);
  FakeProcesses processes;
  // Process 7 is left out and so counts as ended. The names that must stay, apart from process
  // 8's, are therefore kept by their spelling alone: 0x63 is attempt 99, the last one, and 0x64 is
  // already 100.
  processes.live = {8};
  struct Case {
    const char* name;
    Text file;
    bool removed;
  } cases[] = {
      {"run_that_ended", u"~0000000700.tmp", true},
      {"run_that_ended_later_attempt", u"~0000000763.tmp", true},
      {"run_still_going", u"~0000000800.tmp", false},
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
  // All names lie in one folder and go through a single clean-up, so each case's name must be
  // different.
  for (const Case& c : cases) files.files[u"tool/" + c.file] = "S0\r\n";
  RemoveLeftoverTemporaryFiles(files, processes, u"tool/Firmware_Gerado.s");
  for (const Case& c : cases) {
    EXPECT_EQ(files.files.contains(u"tool/" + c.file), !c.removed) << c.name;
  }
}

}  // namespace
}  // namespace tarvex
