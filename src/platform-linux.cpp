// The platform layer on Linux: every file operation relative to the
// installation folder's descriptor, which its lock is held on. Paths and
// arguments are byte strings: decoding them as ANSI and encoding them back
// gives the same bytes.
//
// This file's divisions, in order:
//   errors and regular files   ThrowSystemError, OpenRegularFile
//   the kernel's own calls     the running executable, the exec's file name,
//                              the read lease, the time locale's code set
//   the installation           LinuxInstallation, by the folder's descriptor
//   the date and time          the locale's formats made flat, its code set read
//   the process                InitializeProcess, CommandLineArguments
//   the lock                   WaitForLock, RealSystem::OpenInstallation
//   the image and the streams  SharedReadFile, WriteSome, ReadSomeAt
//   the rest of RealSystem     the clock, the console, the process number
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <memory>
#include <optional>

#include "platform.h"

namespace tarvex::platform {

namespace {

std::string NativePath(const Text& path) { return EncodeAnsi(path); }

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw PlatformError(what + ": " + std::strerror(errno));
}

void WriteStream(int fd, std::string_view bytes) {
  while (!bytes.empty()) bytes.remove_prefix(WriteSome(fd, bytes));
}

// Opens a regular file, by its path or by its name in the directory, and
// nothing else, gives its status, and throws PlatformError for anything else.
// It is refused before it is opened, since opening a device can act on it (a
// serial port's lines, a tape's rewind), and again once open, non-blocking, so
// that a FIFO put in its place meanwhile returns at once. With O_NOFOLLOW in
// the flags a link is refused as well.
int OpenRegularFile(int directory, const std::string& path, int flags, struct stat& status) {
  const bool follow = (flags & O_NOFOLLOW) == 0;
  const std::string named_step = follow ? "stat" : "lstat";
  struct stat named {};
  if (::fstatat(directory, path.c_str(), &named, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    ThrowSystemError(named_step);
  }
  if (!S_ISREG(named.st_mode)) throw PlatformError(named_step + ": not a regular file");
  const int fd = ::openat(directory, path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) ThrowSystemError("open");
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    ThrowSystemError("fstat");
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    throw PlatformError("fstat: not a regular file");
  }
  return fd;
}

int AsDescriptor(Installation::Handle file) { return static_cast<int>(file); }

// The running executable's full path as the kernel names it; nothing where
// /proc is not mounted or the path is too long for it to give.
std::optional<std::string> RunningExecutable() {
  std::string executable(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < executable.size()) {
      executable.resize(static_cast<std::size_t>(length));
      return executable;
    }
    executable.resize(executable.size() * 2);
  }
}

// The file name the process's exec was given (the kernel's AT_EXECFN), as the
// caller spelled it, links and all, relative to the working directory where it
// was relative; nothing where the kernel kept none, or for a descriptor's name.
std::optional<std::string> ExecutedFileName() {
  // The kernel hands the name's address over as an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr || *name == '\0') return std::nullopt;
  // A descriptor's name (execveat, fexecve) reaches a folder only this process
  // holds, which says nothing of where the caller looks.
  const std::string_view named(name);
  if (named.starts_with("/dev/fd/") || named.starts_with("/proc/")) return std::nullopt;
  return std::string(name);
}

// A read lease on the open file: the kernel grants it only while nobody has
// the file open for writing, and holds back any writer until it is released.
// False when someone has the file open for writing; true, with no lease, where
// leases are not available (another owner, the file system).
bool TakeReadLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 || errno != EAGAIN; }

void ReleaseReadLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

// The code set the time locale's data were written in (glibc's
// _NL_TIME_CODESET, the LC_TIME part of nl_langinfo's CODESET), whatever the
// locale's name says.
std::string_view TimeLocaleCodeSet() { return ::nl_langinfo(_NL_TIME_CODESET); }

// The folder by the descriptor its lock is held on: every name is looked up in
// the folder the run locked, wherever that folder has been moved since, and a
// folder put at its path meanwhile is never touched.
class LinuxInstallation final : public Installation {
 public:
  LinuxInstallation(int folder, std::string path) : folder_(folder), path_(std::move(path)) {}
  // The lock goes with the descriptor.
  ~LinuxInstallation() override { ::close(folder_); }
  LinuxInstallation(const LinuxInstallation&) = delete;
  LinuxInstallation& operator=(const LinuxInstallation&) = delete;

  bool FileExists(const Text& name) override {
    struct stat status {};
    if (::fstatat(folder_, NativePath(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      return !S_ISDIR(status.st_mode);
    }
    return errno != ENOENT && errno != ENOTDIR;
  }

  std::optional<Handle> CreateExclusive(const Text& name) override {
    const int fd = ::openat(folder_, NativePath(name).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno == EEXIST) return std::nullopt;
    ThrowSystemError("create");
  }

  std::size_t Write(Handle file, std::string_view bytes) override { return WriteSome(file, bytes); }

  void Flush(Handle file) override {
    if (::fsync(AsDescriptor(file)) != 0) ThrowSystemError("fsync");
  }

  std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) override {
    return ReadSomeAt(file, bytes, size, offset);
  }

  void Close(Handle file) override {
    if (::close(AsDescriptor(file)) != 0 && errno != EINTR) ThrowSystemError("close");
  }

  void TakeOwnerAndMode(Handle file, const Text& name) override {
    struct stat replaced {};
    if (::fstatat(folder_, NativePath(name).c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(replaced.st_mode)) {
      return;
    }
    [[maybe_unused]] const int owner_kept =
        ::fchown(AsDescriptor(file), replaced.st_uid, replaced.st_gid);
    if (::fchmod(AsDescriptor(file), replaced.st_mode & 0777) != 0) ThrowSystemError("chmod");
  }

  void Rename(const Text& from, const Text& to) override {
    if (::renameat(folder_, NativePath(from).c_str(), folder_, NativePath(to).c_str()) != 0) {
      ThrowSystemError("rename");
    }
  }

  void Remove(const Text& name) override {
    if (::unlinkat(folder_, NativePath(name).c_str(), 0) != 0 && errno != ENOENT) {
      ThrowSystemError("unlink");
    }
  }

  // Not through a link, and nothing but a regular file is opened at all.
  Handle OpenEmptied(const Text& name) override {
    struct stat status {};
    const int fd = OpenRegularFile(folder_, NativePath(name), O_RDWR | O_NOFOLLOW, status);
    // A second hard link could be another file's name: emptying it would empty that file.
    if (status.st_nlink != 1) {
      ::close(fd);
      throw PlatformError("not emptied: it has a second name (a hard link)");
    }
    if (::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      ThrowSystemError("not emptied: ftruncate");
    }
    return fd;
  }

  std::vector<Text> ListNames() override {
    const int listing = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) ThrowSystemError("open");
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
      ::close(listing);
      ThrowSystemError("opendir");
    }
    std::vector<Text> names;
    while (const dirent* entry = ::readdir(entries)) names.push_back(DecodeAnsi(entry->d_name));
    ::closedir(entries);
    return names;
  }

  // The path is followed, links included, as the caller will follow it.
  bool IsAtItsPath() override {
    struct stat at_path {};
    if (::stat(path_.c_str(), &at_path) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      ThrowSystemError("stat");
    }
    struct stat held {};
    if (::fstat(folder_, &held) != 0) ThrowSystemError("fstat");
    return at_path.st_dev == held.st_dev && at_path.st_ino == held.st_ino;
  }

  // A rename is durable only once its directory is flushed; a failure here
  // leaves the new file in place, so it is not a failed save.
  void FlushFolder() override { ::fsync(folder_); }

 private:
  int folder_;
  std::string path_;
};

// The flags glibc's strftime takes before a conversion's width.
constexpr std::string_view kFlags = "_-0^#";

// The length of the conversion at the format's start, as glibc's strftime
// reads one: "%", flags, a width, an E or O modifier, a letter.
std::size_t ConversionLength(std::string_view format) {
  std::size_t at = 1;
  while (at < format.size() && kFlags.find(format[at]) != std::string_view::npos) ++at;
  while (at < format.size() && format[at] >= '0' && format[at] <= '9') ++at;
  if (at < format.size() && (format[at] == 'E' || format[at] == 'O')) ++at;
  return std::min(at + 1, format.size());
}

// Calls each with the format's pieces in order, each conversion whole and the
// text between conversions, while each returns true; false where one did not.
template <typename Each>
bool EachPiece(std::string_view format, Each each) {
  while (!format.empty()) {
    const std::size_t length = format.front() == '%' ? ConversionLength(format)
                                                     : std::min(format.find('%'), format.size());
    if (!each(format.substr(0, length))) return false;
    format.remove_prefix(length);
  }
  return true;
}

// An era's year (%EY), whose format is the era's own, which nl_langinfo does
// not give.
constexpr nl_item kEraYear = -1;

// The locale's item a piece names, as glibc's strftime expands it: %c, %x, %X
// and the era's %Ec, %Ex, %EX (glibc prints %Oc, %Ox and %OX as written), %r
// (%Or and %Er too), and kEraYear for %EY; nothing for any other piece.
std::optional<nl_item> NamedItem(std::string_view piece) {
  if (piece.size() < 2 || piece.front() != '%') return std::nullopt;
  const char modifier = piece[piece.size() - 2];
  const bool era = modifier == 'E';
  const bool as_written = modifier == 'O';
  switch (piece.back()) {
    case 'c':
      if (as_written) return std::nullopt;
      return era ? ERA_D_T_FMT : D_T_FMT;
    case 'x':
      if (as_written) return std::nullopt;
      return era ? ERA_D_FMT : D_FMT;
    case 'X':
      if (as_written) return std::nullopt;
      return era ? ERA_T_FMT : T_FMT;
    case 'r':
      return T_FMT_AMPM;
    case 'Y':
      if (era) return kEraYear;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The format glibc's strftime expands for a named item: an era's empty format
// stands for the plain one, an empty 12-hour format for glibc's own.
std::string_view ExpandedFormat(nl_item item, const TimeFormats& formats) {
  const std::string_view format = formats(item);
  if (!format.empty()) return format;
  switch (item) {
    case ERA_D_T_FMT:
      return formats(D_T_FMT);
    case ERA_D_FMT:
      return formats(D_FMT);
    case ERA_T_FMT:
      return formats(T_FMT);
    case T_FMT_AMPM:
      return "%I:%M:%S %p";
    default:
      return format;
  }
}

// The locale's own text for the item, read no further than a flat format may
// be long: a text of megabytes is not read whole.
std::string_view LocaleText(nl_item item) {
  const char* text = ::nl_langinfo(item);
  return std::string_view(text, ::strnlen(text, kTimeTextLimit + 1));
}

}  // namespace

std::optional<std::string> FlatFormat(nl_item item, const TimeFormats& formats) {
  std::string flat;
  const bool written_out = EachPiece(formats(item), [&](std::string_view piece) {
    const std::optional<nl_item> named = NamedItem(piece);
    // Only a bare conversion is written out: glibc pads a named format's text
    // to a width, or changes its case, as a whole.
    const bool bare =
        piece.size() == 2 || (piece.size() == 3 && (piece[1] == 'E' || piece[1] == 'O'));
    if (named && (*named == kEraYear || !bare)) return false;
    flat += named ? ExpandedFormat(*named, formats) : piece;
    return flat.size() <= kTimeTextLimit;
  });
  if (!written_out) return std::nullopt;
  const bool names_none =
      EachPiece(flat, [](std::string_view piece) { return !NamedItem(piece).has_value(); });
  if (!names_none) return std::nullopt;
  return flat;
}

const char* CLocaleFormat(nl_item item) { return item == D_FMT ? "%m/%d/%y" : "%H:%M:%S"; }

std::string FormatTimeWithin(const char* format, const char* fallback, const std::tm& when) {
  char buffer[kTimeTextLimit + 1];
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &when);
  if (length == 0) length = std::strftime(buffer, sizeof buffer, fallback, &when);
  return std::string(buffer, length);
}

namespace {

// The locale the date and time are written in; set once at start.
std::string time_locale_name = "C";

// The text's characters, read in the code set the time locale's data were
// written in, whatever the locale's name says. UTF-8 is decoded as the image's
// text is, so a character beyond 16 bits arrives as its two halves; in any other
// code set a byte that does not decode, or a character beyond 16 bits, becomes
// "?". The report's Windows-1252 then gives "?" for every character it lacks.
Text DecodeInTimeLocale(std::string_view bytes) {
  if (TimeLocaleCodeSet() == "UTF-8") return DecodeUtf8(bytes);
  // Any other code set is read through a character type of the same locale,
  // loaded only here: UTF-8 is the usual case. Where that cannot be had, ASCII
  // is all that is sure.
  const locale_t character_type =
      ::newlocale(LC_CTYPE_MASK, time_locale_name.c_str(), static_cast<locale_t>(nullptr));
  if (character_type == static_cast<locale_t>(nullptr)) {
    Text text;
    for (const char byte : bytes) text += static_cast<unsigned char>(byte) < 0x80 ? byte : u'?';
    return text;
  }
  const locale_t previous = ::uselocale(character_type);
  Text text;
  std::mbstate_t state{};
  while (!bytes.empty()) {
    wchar_t character = 0;
    const std::size_t length = std::mbrtowc(&character, bytes.data(), bytes.size(), &state);
    if (length == 0 || length > bytes.size()) {
      // Not a character: the byte alone stands for one unknown character.
      text += u'?';
      bytes.remove_prefix(1);
      state = std::mbstate_t{};
      continue;
    }
    text +=
        static_cast<std::uint32_t>(character) <= 0xFFFF ? static_cast<char16_t>(character) : u'?';
    bytes.remove_prefix(length);
  }
  ::uselocale(previous);
  ::freelocale(character_type);
  return text;
}

// The format is the locale's own (nl_langinfo), not "%x" or "%X": a statically
// linked glibc loads the user's time formats only into a program that asks for
// them so. It is made flat first; where it cannot be, or its text does not fit,
// the C locale's is used.
Text FormatLocalNow(nl_item format_item) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::optional<std::string> flat = FlatFormat(format_item, LocaleText);
  const char* c_locale = CLocaleFormat(format_item);
  return DecodeInTimeLocale(FormatTimeWithin(flat ? flat->c_str() : c_locale, c_locale, local));
}
}  // namespace

void InitializeProcess() {
  // The date and time follow the user's formats (LC_TIME).
  const char* time_locale = std::setlocale(LC_TIME, "");
  if (time_locale != nullptr) time_locale_name = time_locale;
  // Write errors arrive as return values instead: a closed console, a file-size
  // limit, or a lease break while the image is read.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGIO, SIG_IGN);
  // A closed standard stream would hand its number to the next file opened, and
  // the report would then be written into that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

namespace {

// The file name made absolute against the working directory, which is the
// exec's still; left as it is where the result would be too long to use.
// A bare name stays relative then, as ./name, so that it still has a folder.
std::string AbsoluteFileName(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  std::string relative = name.find('/') == std::string::npos ? "./" + name : name;
  const std::unique_ptr<char, decltype(&std::free)> working(::getcwd(nullptr, 0), &std::free);
  if (!working) return relative;
  const std::string absolute = std::string(working.get()) + "/" + name;
  return absolute.size() < PATH_MAX ? absolute : relative;
}

// The exec's file name; through a link to the executable file, the file the
// link leads to, every link resolved, so that the run's folder is the one the
// link leads the caller to. As it is where it is no link: a name gone since the
// exec leads to no folder, which the run then fails to open.
std::string ExecutedFile(const std::string& name) {
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return name;
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : name;
}

}  // namespace

std::vector<Text> CommandLineArguments(int argc, char** argv) {
  // The caller looks for the output beside the file its exec named, through the
  // links to folders on the way, which the kernel's own path has resolved: that
  // name is the run's. Where the exec named a descriptor, the kernel's path of
  // the running file; argv[0], the caller's word, only where neither is known.
  const std::optional<std::string> executed = ExecutedFileName();
  std::optional<std::string> executable =
      executed ? ExecutedFile(AbsoluteFileName(*executed)) : RunningExecutable();
  // A path longer than the system takes back names nothing; the command,
  // relative to the working directory, may still.
  if (!executable || executable->size() >= PATH_MAX) {
    executable = AbsoluteFileName(argc > 0 ? argv[0] : "");
  }
  std::vector<Text> arguments{DecodeAnsi(*executable)};
  for (int i = 1; i < argc; ++i) arguments.push_back(DecodeAnsi(argv[i]));
  return arguments;
}

namespace {

void InterruptLockWait(int) {}

// Whether the lock was taken, or still held by another when the wait ended;
// false with errno set when the system refused it.
enum class LockAttempt { kTaken, kHeldByAnother, kFailed };

// The run waits in the kernel's queue for the lock, where Linux's /proc/locks shows it.
// A timer's ticks interrupt the wait to look at the clock; one that comes just
// before the call is followed by the next.
LockAttempt WaitForLock(int fd, int milliseconds) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kTaken;
  if (errno != EWOULDBLOCK && errno != EINTR) return LockAttempt::kFailed;
  struct sigaction interrupt {};
  interrupt.sa_handler = InterruptLockWait;
  sigemptyset(&interrupt.sa_mask);
  struct sigaction previous {};
  if (::sigaction(SIGALRM, &interrupt, &previous) != 0) return LockAttempt::kFailed;
  // A caller may have left the signal blocked, which would make the wait endless.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t previous_mask;
  ::sigprocmask(SIG_UNBLOCK, &alarm_only, &previous_mask);
  constexpr suseconds_t kTickMicroseconds = 100'000;
  const itimerval ticks{{0, kTickMicroseconds}, {0, kTickMicroseconds}};
  LockAttempt result = LockAttempt::kFailed;
  int error = 0;
  if (::setitimer(ITIMER_REAL, &ticks, nullptr) == 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) {
        result = LockAttempt::kTaken;
        break;
      }
      if (errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        result = LockAttempt::kHeldByAnother;
        break;
      }
    }
    error = errno;
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
  } else {
    error = errno;
  }
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  errno = error;
  return result;
}

}  // namespace

// The installation's lock is an advisory lock on the folder itself: every copy
// of the tool there shares it, whatever its name or mode, and no file is made.
std::unique_ptr<Installation> RealSystem::OpenInstallation(const Text& folder) {
  std::string path = NativePath(folder);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowSystemError("open");
  auto installation = std::make_unique<LinuxInstallation>(fd, std::move(path));
  switch (WaitForLock(fd, lock_wait_milliseconds)) {
    case LockAttempt::kTaken:
      return installation;
    case LockAttempt::kHeldByAnother:
      return nullptr;
    case LockAttempt::kFailed:
      break;
  }
  ThrowSystemError("flock");
}

SharedReadFile::SharedReadFile(const Text& path) {
  struct stat status {};
  const int fd = OpenRegularFile(AT_FDCWD, NativePath(path), O_RDONLY, status);
  // Writers are held back while the file is read.
  if (!TakeReadLease(fd)) {
    ::close(fd);
    throw PlatformError("lease: the file is open for writing");
  }
  handle_ = fd;
  size_ = static_cast<std::uint64_t>(status.st_size);
}

SharedReadFile::~SharedReadFile() {
  const int fd = static_cast<int>(handle_);
  ReleaseReadLease(fd);
  ::close(fd);
}

std::size_t WriteSome(std::intptr_t handle, std::string_view bytes) {
  const int fd = AsDescriptor(handle);
  for (;;) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A caller's pipe may be non-blocking: wait for room, as a blocking
      // write does.
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) ThrowSystemError("poll");
      continue;
    }
    if (written <= 0) ThrowSystemError("write");
    return static_cast<std::size_t>(written);
  }
}

std::size_t ReadSomeAt(std::intptr_t handle, char* bytes, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(AsDescriptor(handle), bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowSystemError("read");
    return static_cast<std::size_t>(got);
  }
}

char16_t RealSystem::PathSeparator() { return u'/'; }

Text RealSystem::LocalTimeText() { return FormatLocalNow(T_FMT); }
Text RealSystem::LocalDateText() { return FormatLocalNow(D_FMT); }

void RealSystem::WriteStandardOutput(std::string_view bytes) { WriteStream(STDOUT_FILENO, bytes); }

// Standard error is the last place left to tell anything.
void RealSystem::WriteErrorLine(std::string_view bytes) {
  try {
    WriteStream(STDERR_FILENO, std::string(bytes) + "\n");
  } catch (const PlatformError&) {
  }
}

std::uint32_t RealSystem::CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tarvex::platform
