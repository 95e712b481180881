#include "tests/support/device_speed.h"

// The kernel's termios2, which names any rate; glibc's <termios.h> must stay out.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_support {

uint32_t device_speed(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios2 t{};
  int rc = ioctl(fd, TCGETS2, &t);
  close(fd);
  return rc == 0 ? t.c_ospeed : 0;
}

}  // namespace test_support
