// The operating system itself: RealSystem, the run's SystemInterface, with its
// Installation. Each OS's one file defines the members that are its own
// (platform-linux.cpp, platform-win32.cpp), chosen by the build; platform.cpp
// the ones the same everywhere. Failures throw PlatformError, whose text ends
// in the OS's own reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform_error.h"
#include "system_interface.h"
#include "text.h"

#ifdef __linux__
#include <langinfo.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#endif

namespace tarvex::platform {

// How long a run waits for another run's installation lock.
constexpr int kInstallationLockWaitMilliseconds = 60'000;

class RealSystem final : public SystemInterface {
 public:
  std::optional<std::string> ReadSharedFile(const Text& path, std::uint64_t expected_size) override;
  // The lock is the OS's own and makes no file: flock on the folder's
  // descriptor (Linux), which every operation of the run is then relative to;
  // a mutex named after the folder's identity (Windows), with the folder's
  // handle held, sharing no deletion, so that the folder can be neither renamed
  // nor replaced while the run holds it. It goes with the process however that
  // ends.
  std::unique_ptr<Installation> OpenInstallation(const Text& folder) override;
  char16_t PathSeparator() override;
  Text LocalTimeText() override;
  Text LocalDateText() override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WriteErrorLine(std::string_view bytes) override;
  std::uint32_t CurrentProcessId() override;

  int lock_wait_milliseconds = kInstallationLockWaitMilliseconds;
};

#ifdef __linux__
// The date's and the time's formats, made flat before glibc's strftime reads
// them; here for the tests (platform_test.cpp). strftime measures and then
// writes a format another names (%c, %x, %X, %r and the era's) at every
// mention, however small its buffer, so that a format that names itself never
// ends and a few that name each other often take hours; a flat format is read
// once, and ends at the first text that does not fit the buffer.

// The longest flat format, and the longest date or time text kept.
constexpr std::size_t kTimeTextLimit = 255;

// A time locale's formats by item, as nl_langinfo gives them.
using TimeFormats = std::function<std::string_view(nl_item)>;

// The format of the item (D_FMT or T_FMT) with each format it names written
// out in place of its conversion, once, as strftime would expand it; nothing
// where that names a format still, or one written with a flag or a width, or an
// era's year (%EY, whose format nl_langinfo does not give), or is longer than
// kTimeTextLimit.
std::optional<std::string> FlatFormat(nl_item item, const TimeFormats& formats);

// The C locale's format for D_FMT or T_FMT, as POSIX fixes them.
const char* CLocaleFormat(nl_item item);

// The time formatted by the format into a buffer of kTimeTextLimit + 1 bytes,
// or by the fallback where the format's text does not fit it.
std::string FormatTimeWithin(const char* format, const char* fallback, const std::tm& when);
#endif

#ifdef _WIN32
// The name of the mutex that locks the folder against other runs, so that a
// test can hold the lock without holding the folder.
Text InstallationLockName(const Text& folder);
#endif

// Keeps a closed or broken standard stream from killing the process.
void InitializeProcess();

// The executable's full path as the OS reports it, then the arguments after it.
// Where the OS cannot say, the path the program was started by, made absolute
// where the platform allows.
std::vector<Text> CommandLineArguments(int argc, char** argv);

// An open file's or stream's own calls, whatever opened it: a first part of
// the bytes written, at least one; up to size bytes read from the offset, 0
// only at the end.
std::size_t WriteSome(std::intptr_t handle, std::string_view bytes);
std::size_t ReadSomeAt(std::intptr_t handle, char* bytes, std::size_t size, std::uint64_t offset);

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

}  // namespace tarvex::platform
