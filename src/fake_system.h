// An operating system in memory for the tests: files by name, failures chosen
// per name, a clock that always reads the same, and captured console streams.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "system_interface.h"

namespace tarvex::testing {

class FakeSystem final : public SystemInterface {
 public:
  std::optional<std::string> ReadSharedFile(const Text& path, std::uint64_t expected_size) override;
  bool FileExists(const Text& path) override;
  void RemoveFile(const Text& path) override;
  void SaveFile(const Text& path, std::string_view bytes) override;
  void RewriteFileInPlace(const Text& path, std::string_view bytes) override;
  void RemoveLeftovers(const Text&) override {}
  // The stations' own separator, whatever OS the tests run on.
  char16_t PathSeparator() override { return u'\\'; }
  Sha256Digest Sha256(std::string_view bytes) override;
  void FlushFolder(const Text&) override { removal_unflushed = false; }
  // Notes what the run did while it held the installation.
  bool LockInstallation(const Text& folder) override;
  void UnlockInstallation() override { locked = false; }
  Text LocalTimeText() override { return time; }
  Text LocalDateText() override { return date; }
  bool WriteStandardOutput(std::string_view bytes) override;
  void WriteErrorLine(std::string_view bytes) override;

  std::map<Text, std::string> files;
  std::set<Text> undeletable;       // removing them fails
  std::set<Text> held_for_writing;  // the sharing rule refuses to open them
  std::set<Text> unsavable;         // saving them fails and leaves them as they were
  std::set<Text> unwritable;        // writing them in place fails and leaves them
  std::set<Text> too_large;         // memory runs out while they are read
  Text time = u"10:24:10";
  Text date = u"15/12/2026";
  bool console_closed = false;  // the console takes nothing
  std::string standard_output;
  std::string standard_error;                 // lines ended by "\n"
  bool installation_held_by_another = false;  // the lock cannot be taken
  Text locked_folder;
  // What each content hashes to; any other content hashes to zeros.
  std::map<std::string, Sha256Digest, std::less<>> digests;
  bool locked = false;
  // Whether each console write and each file change came while it was locked.
  bool all_done_while_locked = true;
  // A removal not yet made durable by a flush of the folder, or by a save
  // (whose rename flushes it); whether every console write came after none.
  bool removal_unflushed = false;
  bool console_after_removals_flushed = true;
  // Whether any file was saved or removed at all.
  bool files_touched = false;
};

}  // namespace tarvex::testing
