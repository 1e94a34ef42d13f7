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
  // Notes what the run did while it held the installation.
  void LockInstallation(const Text&) override { locked = true; }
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
  std::string standard_error;  // lines ended by "\n"
  // What each content hashes to; any other content hashes to zeros.
  std::map<std::string, Sha256Digest, std::less<>> digests;
  bool locked = false;
  // Whether each console write and each file change came while it was locked.
  bool all_done_while_locked = true;
};

}  // namespace tarvex::testing
