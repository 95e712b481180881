// What the kernel's tables say of a tty: whether a serial port stands behind
// it, its driver, and for a USB adapter which one it is. Read from sysfs, as
// udev does, without opening the device (opening a port raises DTR, which
// resets many boards).
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

// Where the host's sysfs, device nodes and processes are found; tests point
// these at a tree of their own.
struct host_roots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
};

struct tty_identity {
  std::string name;          // the kernel's name: ttyUSB0
  bool serial_port = false;  // a device stands behind it: not a pty, not a virtual console
  bool no_uart = false;      // a UART port the kernel set up, with no chip found at its address
  std::string driver;        // ftdi_sio, cdc_acm, serial8250, ...
  std::string usb_id;        // vendor:product, "0403:6001"; empty when not on USB
  std::string maker, product, serial;  // as the USB device names itself, where it does

  // The same adapter: same driver, same USB vendor, product and serial number.
  bool same_device(const tty_identity& other) const {
    return driver == other.driver && usb_id == other.usb_id && serial == other.serial;
  }
  // "ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial A10K3Q2B"
  std::string description() const;
};

// The tty sysfs lists as `name` (under class/tty). False when there is none.
bool read_tty_identity(const host_roots& roots, const std::string& name, tty_identity& out);
// The tty with the device number `rdev`. False when sysfs knows no tty by it:
// a pty, or a character device that is not a tty.
bool tty_identity_of(const host_roots& roots, dev_t rdev, tty_identity& out);

}  // namespace host
