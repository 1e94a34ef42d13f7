// The platform layer's Linux-only calls, beside the POSIX ones of platform-posix.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>

#include "platform-linux.h"

namespace tarvex::platform {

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

bool TakeReadLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 || errno != EAGAIN; }

void ReleaseReadLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

std::string_view TimeLocaleCodeSet() { return ::nl_langinfo(_NL_TIME_CODESET); }

}  // namespace tarvex::platform
