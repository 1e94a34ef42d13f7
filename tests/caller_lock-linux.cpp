// A caller's lock on a file: flock, which holds between open file descriptions,
// so each caller opens the file for itself.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "caller_lock.h"

namespace tarvex::testing {

// Close-on-exec: a run started meanwhile by another caller does not inherit it.
CallerLock::CallerLock(const std::filesystem::path& file)
    : handle_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (handle_ < 0) throw std::runtime_error("cannot open " + file.string());
}

CallerLock::~CallerLock() { ::close(static_cast<int>(handle_)); }

bool CallerLock::Take() {
  const int fd = static_cast<int>(handle_);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  if (errno != EWOULDBLOCK) throw std::runtime_error("flock failed");
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) throw std::runtime_error("flock failed");
  }
  return true;
}

// Released on the open file description itself, whatever copies of the
// descriptor a run started meanwhile holds until its exec.
void CallerLock::Release() { ::flock(static_cast<int>(handle_), LOCK_UN); }

}  // namespace tarvex::testing
