// `serterm --list` against a small fake of sysfs, /dev and /proc.
#include "platform/host/lines/port_list.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_host.h"

namespace {

using test_support::fake_host;

TEST(port_list, shows_each_serial_port_with_what_is_known_of_it) {
  // The ports are added out of order, and the listing has to sort them: ttyACM0, ttyS0, ttyUSB2,
  // ttyUSB10. Comparing the names as plain text would put ttyUSB10 before ttyUSB2.
  fake_host host;
  host.usb_serial("ttyUSB2", "188:2", "ftdi_sio", "1-1",
                  {"0403", "6001", "FTDI", "FT232R USB UART", "A10K3Q2B"});
  // The empty maker and serial number must leave no gap in the output, neither a stray comma nor a
  // bare "serial". This port has no by-id link and no process either, so its entry ends after the
  // product.
  host.usb_serial("ttyUSB10", "188:10", "ch341", "1-3", {"1a86", "7523", "", "USB Serial", ""});
  host.usb_acm("ttyACM0", "166:0", "1-2",
               {"2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno", "7583033323835"});
  host.uart("ttyS0", "4:64", 4);  // a 16550A
  host.uart("ttyS1", "4:65", 0);  // no UART at its address: left out
  host.console("tty1", "4:1");    // not a serial port: left out
  host.by_id("usb-FTDI_FT232R_USB_UART_A10K3Q2B-if00-port0", "ttyUSB2");
  host.by_id("usb-Arduino__www.arduino.cc__Arduino_Uno_7583033323835-if00", "ttyACM0");
  const std::string dev = host.roots().dev;
  host.process(812, "ModemManager", dev + "/ttyACM0");
  // Holds a console that is not listed, so this process must not show up anywhere.
  host.process(901, "bash", dev + "/tty1");

  std::string out, err;
  EXPECT_EQ(host::list_ports(host.roots(), out, err), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, dev +
                     "/ttyACM0  cdc_acm, USB 2341:0043, Arduino (www.arduino.cc), Arduino Uno, "
                     "serial 7583033323835  " +
                     dev +
                     "/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_7583033323835-if00  "
                     "in use by PID 812 (ModemManager)\n" +
                     dev + "/ttyS0  serial8250\n" +  //
                     dev +
                     "/ttyUSB2  ftdi_sio, USB 0403:6001, FTDI, FT232R USB UART, serial A10K3Q2B  " +
                     dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3Q2B-if00-port0\n" +  //
                     dev + "/ttyUSB10  ch341, USB 1a86:7523, USB Serial\n");
}

// What a device and a process say of themselves is shown, never obeyed; a
// name no number type could hold still sorts by its number.
TEST(port_list, strangers_text_is_escaped_and_any_number_sorts) {
  fake_host host;
  // The number has 30 digits, more than 64 bits can hold, yet the port must still come after
  // ttyUSB9. Its maker, product and serial number carry control bytes: ESC, BEL and a lone 0x9b.
  host.usb_serial("ttyUSB123456789012345678901234567890", "188:3", "ftdi_sio", "1-1",
                  {"0403", "6001", "\x1b]52;c;cm0gLXJmIH4=\x07", "UART\x1b[2J",
                   "A1\x9b"
                   "1m"});
  // The accented letter is valid UTF-8 and is shown as it is, while the lone 0x9b of the other
  // port comes out as \x9b.
  host.usb_serial("ttyUSB9", "188:9", "ftdi_sio", "1-2", {"0403", "6001", "", "caf\xc3\xa9", ""});
  const std::string dev = host.roots().dev;
  // A process name is text from elsewhere too, and gets the same escapes as the USB strings.
  host.process(77, "\x1b]0;owned\x07", dev + "/ttyUSB9");
  std::string out, err;
  EXPECT_EQ(host::list_ports(host.roots(), out, err), 0);
  EXPECT_EQ(out, dev +
                     "/ttyUSB9  ftdi_sio, USB 0403:6001, caf\xc3\xa9  in use by PID 77 "
                     "(\\x1b]0;owned\\x07)\n" +
                     dev +
                     "/ttyUSB123456789012345678901234567890  ftdi_sio, USB 0403:6001, "
                     "\\x1b]52;c;cm0gLXJmIH4=\\x07, UART\\x1b[2J, serial A1\\x9b1m\n");
}

TEST(port_list, with_no_serial_port_says_so_and_where_to_look) {
  fake_host host;
  // Both entries exist in the fake host but neither counts as a serial port, so this tests a list
  // that is empty after filtering, not an empty directory.
  host.uart("ttyS1", "4:65", 0);
  host.console("tty1", "4:1");
  std::string out, err;
  // An empty list returns 1 and puts its message in err, so out stays empty for whoever reads the
  // list from it.
  EXPECT_EQ(host::list_ports(host.roots(), out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "serterm: no serial port found in " + host.roots().sys +
                     "/class/tty: plug the adapter in and see `dmesg` for the name it was given "
                     "(ttyUSB0, ttyACM0), and check its cable: some USB cables carry power only\n");
}

}  // namespace
