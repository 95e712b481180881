#include "platform/host/lines/tty_identity.h"

#include <sys/sysmacros.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/host/lines/text_file.h"
#include "platform/host/base/printable.h"

namespace host {
namespace {

// Plain paths and system calls: a tty is looked at on every open, and the
// C++ library's filesystem machinery would cost the program memory for it.

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "";
}

std::string last_part(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// One attribute file, its trailing newline taken off. False when it cannot be read.
bool read_attribute(const std::string& file, std::string& value) {
  if (!read_first_line(file, value)) return false;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return true;
}

// The name a sysfs link points at: `driver` -> .../drivers/ftdi_sio gives ftdi_sio.
std::string link_name(const std::string& link) {
  char target[PATH_MAX];
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  return last_part(std::string(target, static_cast<size_t>(n)));
}

// `tty_dir` is the tty's own directory, .../tty/NAME, with every link resolved.
bool read_at(const std::string& sys, const std::string& tty_dir, tty_identity& out) {
  out = {};
  out.name = last_part(tty_dir);
  if (link_name(tty_dir + "/subsystem") != "tty") return false;
  std::string device = real_path(tty_dir + "/device");
  if (device.empty()) return true;  // virtual: a console, a pty of the old kind
  out.serial_port = true;
  // The serial core's port type, the one TIOCGSERIAL reports: 0 is
  // PORT_UNKNOWN, a port of the legacy ttyS range with no UART found at its
  // address. Other drivers have no such attribute.
  std::string type;
  if (read_attribute(tty_dir + "/type", type) && type == "0") out.no_uart = true;

  // Up from the device: the first driver that is not the serial core's own
  // port and controller devices (serial-base), and a USB device's names.
  std::string devices = real_path(sys + "/devices");
  if (devices.empty()) return true;
  const std::string under = devices + "/";
  for (std::string d = device; d.rfind(under, 0) == 0; d = parent_of(d)) {
    if (out.driver.empty() && link_name(d + "/subsystem") != "serial-base") {
      out.driver = link_name(d + "/driver");
    }
    std::string vendor, product_id;
    if (read_attribute(d + "/idVendor", vendor) && read_attribute(d + "/idProduct", product_id)) {
      out.usb_id = vendor + ":" + product_id;
      read_attribute(d + "/manufacturer", out.maker);
      read_attribute(d + "/product", out.product);
      read_attribute(d + "/serial", out.serial);
      break;
    }
  }
  return true;
}

}  // namespace

std::string tty_identity::description() const {
  // What a USB device says of itself is shown, never obeyed.
  std::string text = driver.empty() ? "unknown driver" : printable(driver);
  if (!usb_id.empty()) text += ", USB " + printable(usb_id);
  if (!maker.empty()) text += ", " + printable(maker);
  if (!product.empty()) text += ", " + printable(product);
  if (!serial.empty()) text += ", serial " + printable(serial);
  return text;
}

bool read_tty_identity(const host_roots& roots, const std::string& name, tty_identity& out) {
  std::string tty_dir = real_path(roots.sys + "/class/tty/" + name);
  return !tty_dir.empty() && read_at(roots.sys, tty_dir, out);
}

bool tty_identity_of(const host_roots& roots, dev_t rdev, tty_identity& out) {
  std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  std::string tty_dir = real_path(roots.sys + "/dev/char/" + number);
  return !tty_dir.empty() && read_at(roots.sys, tty_dir, out);
}

}  // namespace host
