/*
 * Builds directories, small text files and symlinks under one temporary root, which roots() hands
 * to the code that reads them. usb_serial, usb_acm and uart lay out a device directory with its
 * driver and subsystem links, then pass it to tty(), which adds the tty's own directory, the class
 * and number links leading to it, and its node. unplug follows the class link back to that
 * directory, so the name must have been added before.
 */
#include "tests/support/fake_host.h"

#include <fstream>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// The newline ends the text as in a sysfs attribute; an empty text still makes a file of one
// newline.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A link as sysfs makes them; `target` absolute, inside the tree.
void link(const fs::path& at, const fs::path& target) {
  fs::create_directories(at.parent_path());
  // create_symlink fails on a name that exists, and a second uart makes the same platform links
  // again.
  fs::remove(at);
  // The target need not exist: the driver directories are never made, so those links dangle and
  // only their text can be read.
  fs::create_symlink(fs::relative(target, at.parent_path()), at);
}

}  // namespace

// dir_ is declared before root_, so the directory is there when canonical, which throws on a
// missing path, resolves it.
fake_host::fake_host() : dir_("serterm-host"), root_(fs::canonical(dir_.path())) {
  for (const char* dir : {"sys/devices", "sys/class/tty", "sys/dev/char", "dev", "proc"}) {
    fs::create_directories(root_ / dir);
  }
}

host::host_roots fake_host::roots() const {
  return {(root_ / "sys").string(), (root_ / "dev").string(), (root_ / "proc").string()};
}

// DEVICE/tty/NAME, its class and device-number links, and its node in dev/.
void fake_host::tty(const fs::path& device_dir, const std::string& name,
                    const std::string& number) {
  fs::path dir = device_dir / "tty" / name;
  write(dir / "dev", number);
  link(dir / "subsystem", root_ / "sys/class/tty");
  // A console hangs directly off the virtual directory and gets no device link; that is what sets
  // it apart from a real port.
  if (device_dir != root_ / "sys/devices/virtual") link(dir / "device", device_dir);
  link(root_ / "sys/class/tty" / name, dir);
  link(root_ / "sys/dev/char" / number, dir);
  write(root_ / "dev" / name, "");
}

fs::path fake_host::usb_device(const std::string& usb_port, const usb_names& usb,
                               const std::string& interface_driver) {
  fs::path device = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usb_port;
  write(device / "idVendor", usb.vendor);
  write(device / "idProduct", usb.product_id);
  // An empty name leaves the attribute out altogether, as opposed to an empty file.
  if (!usb.maker.empty()) write(device / "manufacturer", usb.maker);
  if (!usb.product.empty()) write(device / "product", usb.product);
  if (!usb.serial.empty()) write(device / "serial", usb.serial);
  // Port "1-2" gets the interface "1-2:1.0". usb_serial puts a port directory below it, usb_acm
  // the tty itself.
  fs::path interface = device / (usb_port + ":1.0");
  fs::create_directories(interface);
  link(interface / "driver", root_ / "sys/bus/usb/drivers" / interface_driver);
  link(interface / "subsystem", root_ / "sys/bus/usb");
  return interface;
}

void fake_host::usb_serial(const std::string& name, const std::string& number,
                           const std::string& driver, const std::string& usb_port,
                           const usb_names& usb) {
  fs::path port = usb_device(usb_port, usb, driver) / name;
  fs::create_directories(port);
  link(port / "driver", root_ / "sys/bus/usb-serial/drivers" / driver);
  link(port / "subsystem", root_ / "sys/bus/usb-serial");
  tty(port, name, number);
}

void fake_host::usb_acm(const std::string& name, const std::string& number,
                        const std::string& usb_port, const usb_names& usb) {
  tty(usb_device(usb_port, usb, "cdc_acm"), name, number);
}

void fake_host::uart(const std::string& name, const std::string& number, int type) {
  fs::path platform = root_ / "sys/devices/platform/serial8250";
  link(platform / "driver", root_ / "sys/bus/platform/drivers/serial8250");
  link(platform / "subsystem", root_ / "sys/bus/platform");
  fs::path ctrl = platform / "serial8250:0";
  link(ctrl / "driver", root_ / "sys/bus/serial-base/drivers/ctrl");
  link(ctrl / "subsystem", root_ / "sys/bus/serial-base");
  // The port number starts at the first digit of the name: ttyS4 becomes serial8250:0.4. A name
  // without a digit makes substr throw.
  fs::path port = ctrl / ("serial8250:0." + name.substr(name.find_first_of("0123456789")));
  link(port / "driver", root_ / "sys/bus/serial-base/drivers/port");
  link(port / "subsystem", root_ / "sys/bus/serial-base");
  tty(port, name, number);
  write(port / "tty" / name / "type", std::to_string(type));
}

void fake_host::console(const std::string& name, const std::string& number) {
  tty(root_ / "sys/devices/virtual", name, number);
}

void fake_host::unplug(const std::string& name, const std::string& number) {
  // Resolved before the class link is removed, since that link is the way from the name to the
  // directory. The node in dev/ stays.
  fs::path dir = fs::canonical(root_ / "sys/class/tty" / name);
  fs::remove(root_ / "sys/class/tty" / name);
  fs::remove(root_ / "sys/dev/char" / number);
  fs::remove_all(dir);
}

void fake_host::by_id(const std::string& link_name, const std::string& name) {
  fs::path at = root_ / "dev/serial/by-id" / link_name;
  fs::create_directories(at.parent_path());
  // Relative to dev/serial/by-id, so two steps up is dev/. Unlike link(), this throws when the
  // name is taken.
  fs::create_symlink(fs::path("../..") / name, at);
}

void fake_host::process(pid_t pid, const std::string& command, const std::string& path) {
  fs::path dir = root_ / "proc" / std::to_string(pid);
  write(dir / "comm", command);
  fs::create_directories(dir / "fd");
  // The path is stored as given, without root_ put in front.
  fs::create_symlink(path, dir / "fd" / "3");
}

}  // namespace test_support
