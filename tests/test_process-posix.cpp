/*
 * Forks and executes a command with its two output streams sent to files in a temporary directory,
 * waits for it, then reads the files back. The strings and the argument array are built before the
 * fork, so the child only redirects, applies options and executes. With files instead of pipes, a
 * child that writes a lot cannot block while the parent waits.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "test_process.h"
#include "test_support.h"

namespace tarvex::testing {

ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options) {
  TemporaryDirectory captures;
  const std::string output_path = (captures / "stdout").string();
  const std::string error_path = (captures / "stderr").string();
  std::vector<std::string> arguments(command.begin(), command.end());
  // Points into the strings of arguments, which must stay unchanged until execv.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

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
    // The ignored SIGXFSZ survives execv, so a write past the limit fails with EFBIG instead of
    // killing the program.
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A failure here or in execv reaches the caller as exit code 126 or 127, not as an exception.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(output);
  ::close(error);
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait, which is then begun again.
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  ProcessResult result;
  result.max_resident_kib = usage.ru_maxrss;
  // For a killed process exit_code keeps its -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.standard_output = ReadBytes(output_path);
  result.standard_error = ReadBytes(error_path);
  return result;
}

}  // namespace tarvex::testing
