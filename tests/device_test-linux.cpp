// A device or a FIFO given as the image is refused without ever being opened:
// opening a device can act on it (a serial port's lines), and an inotify watch
// on the name sees every open the kernel makes of it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using DeviceTest = EndToEnd;

// Whether the inotify descriptor holds an event; it reads them all.
bool HasEvent(int watch_descriptor) {
  alignas(inotify_event) char events[4096];
  return ::read(watch_descriptor, events, sizeof events) > 0;
}

TEST_F(DeviceTest, DevicesAndFifosAsImagesAreNeverOpened) {
  const fs::path fifo = work_directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pseudo-terminal stands in for a serial port.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const fs::path device = ::ptsname(terminal);
  const fs::path link_to_device = work_directory_ / "device.s";
  fs::create_symlink(device, link_to_device);

  const struct {
    const char* name;
    fs::path image;
    fs::path watched;
  } cases[] = {
      {"FIFO", fifo, fifo},
      {"terminal", device, device},
      {"link to a terminal", link_to_device, device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, c.watched.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
    ExpectFailure(Run({c.image, "1234", "400"}), kImageNotAccessible);
    EXPECT_FALSE(HasEvent(watch)) << "the tool opened " << c.watched;
    // The watch does see an open: the check above can fail.
    const int opened = ::open(c.watched.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    ::close(opened);
    EXPECT_TRUE(HasEvent(watch));
    ::close(watch);
  }
  ::close(terminal);
}

}  // namespace
}  // namespace tarvex::testing
