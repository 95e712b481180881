// The kernel's own termios2, as serial_device.cpp has it: glibc's
// <termios.h> must stay out of this file.
#include <asm/termbits.h>

#include "platform/host/lines/tty_open.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/lines/tty_holders.h"

namespace host {
namespace {

std::string busy(const std::string& path, const host_roots& roots, bool explain) {
  return path + ": " + std::strerror(EBUSY) + " (" +
         (explain ? tty_busy_detail(roots, path) : "in use by another program") + ")";
}

bool has_group(gid_t gid) {
  if (getegid() == gid) return true;
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
  n = getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// What helps with a device that refused this user: where it is the dialout
// group's, and this session is not in that group, how to get in.
std::string permission_hint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return "";
  const group* g = getgrgid(st.st_gid);
  if (!g || std::strcmp(g->gr_name, "dialout") != 0 || has_group(st.st_gid)) return "";
  std::vector<std::string> members;
  for (char** m = g->gr_mem; m && *m; ++m) members.emplace_back(*m);
  const passwd* user = getpwuid(geteuid());
  bool joined = user && (user->pw_gid == st.st_gid ||
                         std::find(members.begin(), members.end(), user->pw_name) != members.end());
  return joined ? " (you were added to the dialout group after this session began: log in again, "
                  "or run `newgrp dialout`)"
                : " (the device is the dialout group's: `sudo usermod -aG dialout $USER`, then "
                  "log in again)";
}

}  // namespace

bool open_tty(const std::string& path, const host_roots& roots, bool serial_only, bool explain,
              opened_tty& out, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EBUSY) {  // TIOCEXCL, set by another program
      error = busy(path, roots, explain);
    } else {
      error = path + ": " + std::strerror(err);
      if (err == EACCES && explain) error += permission_hint(path);
    }
    return false;
  }
  struct stat st;
  out.rdev = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
  out.known = out.rdev != 0 && tty_identity_of(roots, out.rdev, out.identity);
  if (serial_only && !(out.known && out.identity.serial_port)) {
    ::close(fd);
    error = path + ": not a serial port";
    return false;
  }
  if (ioctl(fd, TCGETS2, &out.found) != 0) {
    int err = errno;
    ::close(fd);
    error =
        path + ": " + (err == ENOTTY || err == EINVAL ? "not a serial device" : std::strerror(err));
    return false;
  }
  if (out.known && out.identity.no_uart) {
    ::close(fd);
    error = path + ": no UART behind this port (the kernel set up " + out.identity.name +
            " but found no serial chip at its address)";
    return false;
  }
  // A program that holds the device has it locked, or exclusive: the latter
  // does not keep out root, so it is asked for as well.
  int exclusive = 0;
  if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
      (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)) {
    ::close(fd);
    error = busy(path, roots, explain);
    return false;
  }
  // Exclusive: no other open of the device while it is ours (short of root).
  if (ioctl(fd, TIOCEXCL) != 0) {
    int err = errno;
    ::close(fd);
    error = path + ": cannot be had for this program alone: " + std::strerror(err);
    return false;
  }
  out.fd = fd;
  return true;
}

}  // namespace host
