// The operating system behind one interface: files, clock, console, process.
// Each OS's files implement it (platform-win32.cpp; platform-posix.cpp with
// platform-linux.cpp), chosen by the build. Failures throw PlatformError.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "platform_error.h"
// Declared apart, so that code needing the digest alone need not see the rest.
#include "sha256.h"
#include "text.h"

namespace tarvex::platform {

// The character that separates directories in the executable's full path.
char16_t PathSeparator();

// Keeps a closed or broken standard stream from killing the process.
void InitializeProcess();

// The executable's full path as the OS reports it, then the arguments after it.
// Where the OS cannot say, the path the program was started by, made absolute
// where the platform allows.
std::vector<Text> CommandLineArguments(int argc, char** argv);

// Holds back every other run whose executable lies in the folder, whatever its
// name, until Unlock, with a lock of the operating system's that creates no
// file. Waits for another run's lock at most kInstallationLockWaitMilliseconds;
// false, with nothing held, when the lock is still taken then or the system
// refuses it.
constexpr int kInstallationLockWaitMilliseconds = 60'000;
bool LockInstallation(const Text& folder);
void UnlockInstallation();

// Makes the removals and renames made in the folder so far durable. Best
// effort: a folder the system will not flush is left as it is.
void FlushFolder(const Text& folder);

// A regular file opened once for reading while others may read but not write it.
// Anything else (missing, a directory, a device, a pipe, a file someone is
// writing) throws PlatformError.
class SharedReadFile {
 public:
  explicit SharedReadFile(const Text& path);
  ~SharedReadFile();
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  std::uint64_t Size() const { return size_; }
  // All Size() bytes; throws when the file ends early.
  std::string ReadAll();

 private:
  std::intptr_t handle_;
  std::uint64_t size_ = 0;
};

// True unless the path names nothing or a real directory. A symbolic link is a
// name of its own, whatever it points at, and a name whose status cannot be
// read counts as present, so that removing it is tried and its failure seen.
bool FileExists(const Text& path);

// This OS's files, for saving and removing them, and its processes, which name
// the temporary files of a save.
FileSystem& NativeFileSystem();
Processes& NativeProcesses();

// The current local time in the user's long time format, and the date in the
// user's short date format; each reads the clock.
Text LocalTimeText();
Text LocalDateText();

// Each writes its bytes in one piece, unbuffered; false when the stream did not
// take them all.
bool WriteStandardOutput(std::string_view bytes);
bool WriteStandardError(std::string_view bytes);

// How this OS ends a line of text on the console.
std::string_view LineEnd();

}  // namespace tarvex::platform
