// Runs a program as its own process for the end-to-end tests on Linux, and
// reads what only the kernel shows of another process: its queue of waiters
// for a lock (/proc/locks) and the bytes a process read (/proc/<pid>/io).
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_process.h"
#include "test_support.h"

extern char** environ;

namespace tarvex::testing {

namespace {

// The working directory in parts that each fit in PATH_MAX, split at
// separators, so that a directory deeper than that can still be entered.
std::vector<std::string> DirectorySteps(const std::string& directory) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.size();
    if (end - start >= PATH_MAX) {
      end = directory.rfind('/', start + PATH_MAX - 1);
      if (end == std::string::npos || end <= start) throw std::runtime_error("a name too long");
    }
    steps.push_back(directory.substr(start, end - start));
    start = end;
    // The next part starts after the separator, relative to this one.
    while (start < directory.size() && directory[start] == '/') ++start;
  }
  return steps;
}

// The inherited environment with the given variables set over it.
std::vector<std::string> Environment(
    const std::vector<std::pair<std::string, std::string>>& variables) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    bool overridden = false;
    for (const auto& [set_name, value] : variables) overridden = overridden || set_name == name;
    if (!overridden) environment.push_back(variable);
  }
  for (const auto& [name, value] : variables)
    environment.emplace_back(name).append("=").append(value);
  return environment;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& string : strings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  return pointers;
}

// True once /proc/locks shows a line for the folder's lock holding the marker,
// within seconds.
bool LockShown(const std::filesystem::path& folder, const std::string& marker) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return false;
  // "1: -> FLOCK  ADVISORY  WRITE 4242 00:1f:131077 0 EOF" is a process queued
  // for the lock on inode 131077; "1: FLOCK ..." the one that holds it.
  // Appended to a string of its own: GCC 12 warns on ":" + a temporary (-Wrestrict).
  const std::string inode = std::string(":").append(std::to_string(status.st_ino)).append(" ");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find(marker) != std::string::npos && line.find(inode) != std::string::npos) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

bool IsRoot() { return ::geteuid() == 0; }

std::vector<std::filesystem::path> AsNobody(std::vector<std::filesystem::path> command) {
  command.insert(command.begin(),
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return command;
}

ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options) {
  TemporaryDirectory captures;
  const std::string output_path = (captures / "stdout").string();
  const std::string error_path = (captures / "stderr").string();
  std::vector<std::string> arguments(command.begin(), command.end());
  const std::vector<char*> argv = NullTerminated(arguments);
  std::vector<std::string> environment = Environment(options.environment);
  const std::vector<char*> envp = NullTerminated(environment);
  const std::vector<std::string> directory_steps =
      DirectorySteps(options.working_directory.string());
  const std::string program_folder = command.front().parent_path().string();
  const std::string program_name = command.front().filename().string();

  // Close-on-exec, so that runs started at once from other threads do not
  // inherit each other's capture files.
  const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int error = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0 || error < 0) throw std::runtime_error("cannot create the capture files");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    if (options.close_standard_output) ::close(STDOUT_FILENO);
    ::signal(SIGXFSZ, SIG_IGN);
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.umask) ::umask(static_cast<mode_t>(*options.umask));
    // Opened before the working directory changes, which a relative path needs.
    const int folder =
        options.by_folder_descriptor ? ::open(program_folder.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    for (const std::string& step : directory_steps) {
      if (::chdir(step.c_str()) != 0) ::_exit(126);
    }
    if (options.by_folder_descriptor) {
      ::execveat(folder, program_name.c_str(), argv.data(), envp.data(), 0);
    } else {
      ::execve(argv[0], argv.data(), envp.data());
    }
    ::_exit(127);
  }
  ::close(output);
  ::close(error);
  // Ended but not reaped, so that its counters can still be read.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0) {
  }
  ProcessResult result;
  result.bytes_read = BytesReadByEndedProcess(pid);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  result.max_resident_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.standard_output = ReadBytes(output_path);
  result.standard_error = ReadBytes(error_path);
  return result;
}

bool SomeRunWaitsForTheInstallation(const std::filesystem::path& folder) {
  return LockShown(folder, "-> FLOCK");
}

bool SomeRunHoldsTheInstallation(const std::filesystem::path& folder) {
  return LockShown(folder, ": FLOCK");
}

std::optional<std::uint64_t> BytesReadByEndedProcess(int process_id) {
  std::ifstream io("/proc/" + std::to_string(process_id) + "/io");
  for (std::string line; std::getline(io, line);) {
    // "rchar: 4242"
    if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
  }
  return std::nullopt;
}

}  // namespace tarvex::testing
