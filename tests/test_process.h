// Running the built tool, or any program, as its own process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testing {

// The built tool, as the build names it.
inline std::filesystem::path ToolExecutable() { return TARVEX_TOOL_EXECUTABLE; }

struct ProcessOptions {
  // On POSIX it may be longer than PATH_MAX: it is entered a part at a time.
  std::filesystem::path working_directory;
  bool close_standard_output = false;            // POSIX only
  std::optional<std::uint64_t> file_size_limit;  // POSIX only
  std::optional<unsigned> umask;                 // POSIX only
  // The program executed by its name in its folder's descriptor (execveat),
  // which the process keeps open: the kernel then names it /dev/fd/N/name.
  // Linux only.
  bool by_folder_descriptor = false;
  // Set over the inherited environment, name and value. POSIX only.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProcessResult {
  int exit_code = -1;
  int signal = 0;             // the signal that killed it, or 0
  long max_resident_kib = 0;  // POSIX only
  // Bytes the process took from read calls of any kind (files, pipes, devices):
  // what it read, whatever the cache held. Linux only.
  std::optional<std::uint64_t> bytes_read;
  std::string standard_output;
  std::string standard_error;
};

// Whether the tests run as root. POSIX only.
bool IsRoot();

// The command run as the user nobody, for whom files' modes count even when the
// tests run as root. POSIX only.
std::vector<std::filesystem::path> AsNobody(std::vector<std::filesystem::path> command);

// True once some process waits for the installation lock of the folder, within
// seconds. On Linux the kernel's queue of waiters (/proc/locks) is read. A
// Windows mutex's waiters cannot be seen, but its handles can be counted:
// there, a process other than the holder and this one has the lock's mutex
// open, the holder being this process.
bool SomeRunWaitsForTheInstallation(const std::filesystem::path& folder);

// True once some process holds the installation lock of the folder, within
// seconds (/proc/locks). Linux only.
bool SomeRunHoldsTheInstallation(const std::filesystem::path& folder);

// The bytes the process, ended but not yet reaped, took from read calls (its
// rchar in /proc/<pid>/io); nothing where the kernel does not count them.
// Linux only.
std::optional<std::uint64_t> BytesReadByEndedProcess(int process_id);

// Runs the command (program first) to its end, capturing both output streams.
ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options);

}  // namespace tarvex::testing
