#include "platform/host/lines/tty_identity.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace host {
namespace {

namespace fs = std::filesystem;

// One attribute file, its trailing newline taken off. False when it cannot be read.
bool read_attribute(const fs::path& file, std::string& value) {
  std::ifstream in(file);
  if (!in || !std::getline(in, value)) return false;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return true;
}

// The name a sysfs link points at: `driver` -> .../drivers/ftdi_sio gives ftdi_sio.
std::string link_name(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  return ec ? "" : target.filename().string();
}

// `tty_dir` is the tty's own directory, .../tty/NAME, with every link resolved.
bool read_at(const fs::path& sys, const fs::path& tty_dir, tty_identity& out) {
  std::error_code ec;
  out = {};
  out.name = tty_dir.filename().string();
  if (link_name(tty_dir / "subsystem") != "tty") return false;
  fs::path device = fs::canonical(tty_dir / "device", ec);
  if (ec) return true;  // virtual: a console, a pty of the old kind
  out.serial_port = true;
  // The serial core's port type, the one TIOCGSERIAL reports: 0 is
  // PORT_UNKNOWN, a port of the legacy ttyS range with no UART found at its
  // address. Other drivers have no such attribute.
  std::string type;
  if (read_attribute(tty_dir / "type", type) && type == "0") out.no_uart = true;

  // Up from the device: the first driver that is not the serial core's own
  // port and controller devices (serial-base), and a USB device's names.
  fs::path devices = fs::canonical(sys / "devices", ec);
  if (ec) return true;
  const std::string under = devices.string() + "/";
  for (fs::path d = device; d.string().rfind(under, 0) == 0; d = d.parent_path()) {
    if (out.driver.empty() && link_name(d / "subsystem") != "serial-base") {
      out.driver = link_name(d / "driver");
    }
    std::string vendor, product_id;
    if (read_attribute(d / "idVendor", vendor) && read_attribute(d / "idProduct", product_id)) {
      out.usb_id = vendor + ":" + product_id;
      read_attribute(d / "manufacturer", out.maker);
      read_attribute(d / "product", out.product);
      read_attribute(d / "serial", out.serial);
      break;
    }
  }
  return true;
}

}  // namespace

std::string tty_identity::description() const {
  std::string text = driver.empty() ? "unknown driver" : driver;
  if (!usb_id.empty()) text += ", USB " + usb_id;
  if (!maker.empty()) text += ", " + maker;
  if (!product.empty()) text += ", " + product;
  if (!serial.empty()) text += ", serial " + serial;
  return text;
}

bool read_tty_identity(const host_roots& roots, const std::string& name, tty_identity& out) {
  std::error_code ec;
  fs::path tty_dir = fs::canonical(fs::path(roots.sys) / "class" / "tty" / name, ec);
  return !ec && read_at(roots.sys, tty_dir, out);
}

bool tty_identity_of(const host_roots& roots, dev_t rdev, tty_identity& out) {
  std::error_code ec;
  std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  fs::path tty_dir = fs::canonical(fs::path(roots.sys) / "dev" / "char" / number, ec);
  return !ec && read_at(roots.sys, tty_dir, out);
}

}  // namespace host
