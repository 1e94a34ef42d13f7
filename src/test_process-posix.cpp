/*
 * Runs a program in a child process and returns how it ended and what it wrote. The parent builds
 * paths and arguments, then forks; the child redirects its output into two temporary files,
 * applies the options and executes the program. The parent waits before it reads the files. Files,
 * unlike pipes, cannot fill up and block the child during that wait.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "test_support.h"

namespace tarvex::testing {

ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options) {
  TemporaryDirectory captures;
  const std::string output_path = (captures / "stdout").string();
  const std::string error_path = (captures / "stderr").string();
  // The argument array points into these strings, so they are all in place before a pointer is
  // taken, and before the fork, since allocating after it is not async-signal-safe.
  std::vector<std::string> arguments(command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    // This must follow the redirection, which would open the descriptor again. The capture file
    // already exists, so the parent can still read it.
    if (options.close_standard_output) ::close(STDOUT_FILENO);
    // The limit holds for every file the child writes, the two captures included.
    if (options.file_size_limit) {
      const rlimit limit{*options.file_size_limit, *options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  // Codes 126 and 127 can also come from the child before the program starts: a failed chdir or a
  // failed exec.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.standard_output = ReadBytes(output_path);
  result.standard_error = ReadBytes(error_path);
  return result;
}

}  // namespace tarvex::testing
