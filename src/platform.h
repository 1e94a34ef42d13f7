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
  Sha256Digest Sha256(std::string_view bytes) override;
  Text LocalTimeText() override;
  Text LocalDateText() override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WriteErrorLine(std::string_view bytes) override;
  std::uint32_t CurrentProcessId() override;
  bool IsProcessAlive(std::uint32_t process_id) override;

  int lock_wait_milliseconds = kInstallationLockWaitMilliseconds;
};

#ifdef __linux__
// The date's and the time's formats, checked before glibc's strftime expands
// them; here for the tests (platform_test.cpp).

// The locale formats a date or time format names, as nl_langinfo's items: %c,
// %x, %X, %r and the era's %Ec, %Ex, %EX; an era's year format (%EY), which
// nl_langinfo does not give, as kEraYearFormat. A format that comes back to
// itself through them makes glibc's strftime call itself until the stack runs out.
constexpr nl_item kEraYearFormat = -1;
std::vector<nl_item> NamedFormats(std::string_view format);

// The formats and the other texts of a time locale by item, as nl_langinfo
// gives them.
using TimeFormats = std::function<std::string_view(nl_item)>;

// The most work one date or time may cost glibc's strftime, in characters of
// format read. It expands a format again at every mention, reading it whole
// each time, so its work grows as the mentions a level to the power of the
// depth, times the formats' length; the locales' own formats cost a few dozen.
constexpr std::size_t kFormatWorkLimit = 65536;

// What a conversion that walks a list of the locale's (an era's entries, the
// alternative digits) is counted as: at most 64 of them fit in the limit.
constexpr std::size_t kListWalkWork = 1024;

// The work glibc's strftime does to write the item: each expansion of a
// format, the item's own included, costs its length, one more for the
// expansion itself, and for each conversion the longest text of the locale's
// it may print, or kListWalkWork for one that walks a list; a format it names
// it first measures (expanding it whole, writing nothing, its own named
// formats measured once) and then writes.
// Counted up to kFormatWorkLimit + 1, which stands for more; nothing where
// expanding it could come back to a format already being expanded. An era's
// year format is not known here and counts as coming back. Each format is read
// once here, so the count's own work (added to steps: a step for each format
// read and each format it names) grows with the formats' length alone.
std::optional<std::size_t> FormatWork(nl_item item, const TimeFormats& formats, std::size_t& steps);

// The C locale's format for D_FMT or T_FMT, as POSIX fixes them.
const char* CLocaleFormat(nl_item item);

// The longest date or time text kept; strftime gives nothing for a longer one.
constexpr std::size_t kTimeTextLimit = 255;

// The time formatted by the format, or by the fallback where the format's text
// would be longer than kTimeTextLimit.
std::string FormatTimeWithin(const char* format, const char* fallback, const std::tm& when);

// The time in the locale's format for D_FMT or T_FMT, or in the C locale's
// where expanding the locale's could come back to itself, costs more than
// kFormatWorkLimit or gives a text longer than kTimeTextLimit.
std::string FormatTime(nl_item item, const std::tm& when);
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
