// Plays a port server that says anything at all to the RFC 2217 client,
// while the program sets the UART and sends bytes in between.
//
// The input is a run of records, each led by one byte:
//   00-BF  the next (lead & 0x3F) + 1 bytes come from the server
//   C0-CF  set_frame: divisor latch from the next two bytes (little-endian), data
//          bits 5 + (lead & 3), stop bits one and a half if lead & 8, else
//          two if lead & 4, else one, parity from the byte after (mod 5)
//   D0-DF  set_break(lead & 1), set_modem_control(lead & 2, lead & 4)
//   E0-EF  the next (lead & 0x0F) + 1 bytes go to the far serial line
//   F0-FE  the received bytes are taken
//   FF     a new connection
// After each record the settings are sent, as the line does.
//
// Checked along the way:
// - what the client sends parses as Telnet, and its data is exactly the
//   bytes given to send() since the connection began (IAC doubling);
// - a refusal of COM-PORT-OPTION is told at most once a connection, and no
//   setting goes out after one until the server agrees again;
// - no more bytes come out than came in, and each notice is one line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/lines/telnet_comport.h"
#include "tests/support/telnet_reader.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = "fuzz:2217";
  size_t refusals = 0;  // told on this connection
  host::telnet_comport port(name, [&](const std::string& text) {
    check(text.rfind(name + ": ", 0) == 0 && text.find('\n') == std::string::npos);
    if (text.find("does not offer") != std::string::npos) check(++refusals == 1);
  });
  // Reads what the client sends, as the unit test's server does.
  auto server = std::make_unique<test_support::telnet_reader>();
  std::string sent;  // data given to send() on this connection
  size_t from_server = 0, taken = 0;

  auto take_output = [&] {
    server->feed(port.output());
    port.output().clear();
    check(!server->error && server->data == sent);
  };
  take_output();

  size_t at = 0;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  while (at < size) {
    uint8_t lead = data[at++];
    if (lead < 0xc0) {
      size_t n = std::min<size_t>((lead & 0x3f) + 1, size - at);
      port.receive(data + at, n);
      at += n;
      from_server += n;
    } else if (lead < 0xd0) {
      pc::frame f;
      f.latch = next();
      f.latch = static_cast<uint16_t>(f.latch | next() << 8);
      f.data_bits = static_cast<uint8_t>(5 + (lead & 3));
      f.stop_bits = lead & 8   ? pc::stop_bits::one_and_a_half
                    : lead & 4 ? pc::stop_bits::two
                               : pc::stop_bits::one;
      f.parity = static_cast<pc::parity>(next() % 5);
      port.set_frame(f);
    } else if (lead < 0xe0) {
      port.set_break(lead & 1);
      port.set_modem_control(lead & 2, lead & 4);
    } else if (lead < 0xf0) {
      size_t n = std::min<size_t>((lead & 0x0f) + 1, size - at);
      port.send(data + at, n);
      sent.append(reinterpret_cast<const char*>(data + at), n);
      at += n;
    } else if (lead < 0xff) {
      for (pc::rx_byte b; port.take(b);) ++taken;
    } else {
      port.restart();
      server = std::make_unique<test_support::telnet_reader>();
      sent.clear();
      refusals = 0;
    }
    size_t requests = server->comport.size();
    port.send_settings();
    check(!port.settings_due());
    take_output();
    check(port.comport_on() || server->comport.size() == requests);
  }
  for (pc::rx_byte b; port.take(b);) ++taken;
  check(taken <= from_server);
  return 0;
}
