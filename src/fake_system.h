// An operating system in memory for the tests: files by name, failures chosen
// per name, a clock that always reads the same, and captured console streams.
#pragma once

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
  Text LocalTimeText() override { return time; }
  Text LocalDateText() override { return date; }
  void WriteStandardOutput(std::string_view bytes) override { standard_output += bytes; }
  void WriteStandardError(std::string_view bytes) override { standard_error += bytes; }

  std::map<Text, std::string> files;
  std::set<Text> undeletable;       // removing them fails
  std::set<Text> held_for_writing;  // the sharing rule refuses to open them
  std::set<Text> unsavable;         // saving them fails and leaves them as they were
  Text time = u"10:24:10";
  Text date = u"15/12/2026";
  std::string standard_output;
  std::string standard_error;
};

}  // namespace tarvex::testing
