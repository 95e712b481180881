// A small tree laid out as sysfs, /dev and /proc are, for the code that reads
// them: the test adds the ports and processes it needs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/host/lines/tty_identity.h"
#include "tests/support/scratch_dir.h"

namespace test_support {

struct usb_names {
  std::string vendor, product_id, maker, product, serial;
};

class fake_host {
 public:
  fake_host();  // an empty tree in a new temporary directory
  fake_host(const fake_host&) = delete;
  fake_host& operator=(const fake_host&) = delete;

  host::host_roots roots() const;
  const std::filesystem::path& root() const { return root_; }

  // `number` is the tty's device number as sysfs writes it, "188:0".
  // A USB serial adapter's port, ttyUSBn, under a usb-serial driver.
  void usb_serial(const std::string& name, const std::string& number, const std::string& driver,
                  const std::string& usb_port, const usb_names& usb);
  // A CDC ACM device, ttyACMn: the tty hangs off the USB interface itself.
  void usb_acm(const std::string& name, const std::string& number, const std::string& usb_port,
               const usb_names& usb);
  // A legacy ttyS port of the 8250 driver with its UART type (0: none
  // found), behind the serial core's own controller and port devices as on
  // current kernels.
  void uart(const std::string& name, const std::string& number, int type);
  // A virtual console: a tty with no device behind it.
  void console(const std::string& name, const std::string& number);
  // Takes away what sysfs had for the tty of this number and name.
  void unplug(const std::string& name, const std::string& number);
  // dev/serial/by-id/LINK -> ../../NAME
  void by_id(const std::string& link, const std::string& name);
  // A process `command` with PID `pid` that has `path` open on fd 3.
  void process(pid_t pid, const std::string& command, const std::string& path);

 private:
  void tty(const std::filesystem::path& device_dir, const std::string& name,
           const std::string& number);
  std::filesystem::path usb_device(const std::string& usb_port, const usb_names& usb,
                                   const std::string& interface_driver);

  scratch_dir dir_;
  std::filesystem::path root_;  // dir_, its links resolved
};

}  // namespace test_support
