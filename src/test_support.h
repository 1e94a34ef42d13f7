// Helpers for the tests: files, temporary directories, and running a program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::testing {

// The built tool and the shipped reference release, as the build names them.
std::filesystem::path ToolExecutable();
std::filesystem::path ReferenceRelease();

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// How many entries the directory holds.
std::size_t EntryCount(const std::filesystem::path& directory);

// The parts of the text between the separators.
std::vector<std::string> Split(std::string text, const std::string& separator);

// The count, address, data and checksum bytes of a valid S-record sum to FF.
bool HasValidChecksum(std::string_view record);

// A fresh directory, removed with everything in it at the end of the test.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ProcessOptions {
  std::filesystem::path working_directory;
  bool close_standard_output = false;            // POSIX only
  std::optional<std::uint64_t> file_size_limit;  // POSIX only
};

struct ProcessResult {
  int exit_code = -1;
  int signal = 0;             // the signal that killed it, or 0
  long max_resident_kib = 0;  // POSIX only
  std::string standard_output;
  std::string standard_error;
};

// Runs the command (program first) to its end, capturing both output streams.
ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options);

}  // namespace tarvex::testing
