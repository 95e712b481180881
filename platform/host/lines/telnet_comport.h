// The client side of Telnet with COM-PORT-OPTION (RFC 2217): the serial
// line's bytes and settings carried over a Telnet stream to a port server.
//
// No socket here: bytes from the server go in through receive(), bytes for
// the server come out in output(), so the protocol can be driven byte by
// byte. Telnet itself (RFC 854/855, option negotiation by the Q method of
// RFC 1143) is libtelnet's; BINARY and SUPPRESS-GO-AHEAD are asked for both
// ways and COM-PORT-OPTION is offered (WILL) as the client.
//
// Nothing here ever waits for the server: settings are sent and forgotten,
// replies are checked when, and if, they come.
//
// Subnegotiations from the server are taken out of the stream here, before
// libtelnet sees it, and only COM-PORT-OPTION's are read: libtelnet keeps at
// most 16 KiB of one and lets the rest of a longer one through as data, and
// acts on some others unasked (COMPRESS2 makes it inflate what follows). One
// longer than sub_limit is discarded up to its end, and told of once; its
// bytes are never data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "platform/host/base/notice.h"
#include "platform/host/lines/host_line.h"
#include "platform/pc/line.h"

struct telnet_t;

namespace host {

class telnet_comport {
 public:
  // The longest subnegotiation from the server that is read (its body, IAC
  // undoubled); COM-PORT-OPTION's are a few bytes.
  static constexpr size_t sub_limit = 4096;

  // `name` (HOST:PORT) starts each notice; `tell` takes them.
  telnet_comport(std::string name, notice_sink tell);
  ~telnet_comport();
  telnet_comport(const telnet_comport&) = delete;
  telnet_comport& operator=(const telnet_comport&) = delete;

  // A new connection: fresh Telnet state, the negotiation queued on output(),
  // every known setting to be sent again once the server agrees. Received
  // bytes not yet taken stay.
  void restart();

  // Bytes as they came from the server, in any fragments.
  void receive(const uint8_t* data, size_t n);
  // Bytes for the far serial line (IAC doubled on output()).
  void send(const uint8_t* data, size_t n);
  // The oldest byte from the far serial line, with its error marks.
  bool take(pc::rx_byte& out);
  size_t waiting() const { return rx_.size(); }

  // What the UART was set to. Recorded only: send_settings() sends it.
  void set_frame(const pc::frame& f);
  void set_break(bool on);
  void set_modem_control(bool dtr, bool rts);
  // Flow control, once asked for: until then the server keeps its own.
  void set_flow(flow f);

  // Queues on output() each setting that differs from what this connection
  // last sent, once the server agreed to COM-PORT-OPTION; before that, and
  // when the server refused it, nothing.
  void send_settings();
  // True when send_settings() has something to send.
  bool settings_due() const;

  // Bytes for the server, in order; the caller sends them and clears it.
  std::string& output() { return out_; }
  // The server agreed to COM-PORT-OPTION on this connection.
  bool comport_on() const { return comport_on_; }
  // DTR and RTS as last asked, and the inputs as the server last told
  // (NOTIFY-MODEMSTATE); false while it has not agreed to COM-PORT-OPTION.
  bool modem_state(modem_lines& out) const;
  // The settings the server last answered with another value than asked,
  // as told ("the server set 1 stop bit instead of 2"); empty: none.
  std::string not_taken() const;

 private:
  friend struct telnet_comport_events;

  // The settings a server is told of, each with its wire value: baud rate,
  // data bits, parity and stop size codes, SET-CONTROL values.
  enum setting : uint8_t {
    baud,
    data_size,
    parity,
    stop_size,
    flow_control,
    brk,
    dtr,
    rts,
    setting_count
  };
  // Requests not answered yet, per setting, oldest first; a server may answer
  // late or never, so only the last few are kept.
  static constexpr size_t asked_kept = 4;

  // Where the bytes from the server are in the Telnet stream.
  enum class rx_state : uint8_t { data, iac, option, sub_option, sub, sub_iac };

  void command(uint8_t byte);  // the byte after an IAC outside a subnegotiation
  void sub_byte(uint8_t byte);
  void end_subnegotiation();
  void parse(const std::string& bytes);  // by libtelnet, both of them
  void on_data(const uint8_t* data, size_t n);
  void on_subnegotiation(const uint8_t* data, size_t n);
  void on_reply(setting s, uint32_t value);
  void request(uint8_t code, uint32_t value, size_t value_bytes);
  void refused();
  void note(const std::string& text) { tell_(name_ + ": " + text); }
  // "19200 baud", "even parity", "DTR on"; without the name: "19200", "even", "on".
  std::string describe(setting s, uint32_t value, bool named = true) const;

  std::string name_;
  notice_sink tell_;
  telnet_t* telnet_ = nullptr;
  // A second libtelnet, parsing only (PROXY), fed the same bytes: it reports
  // every DONT and WONT, where the first reports none that refuses an
  // option offered (RFC 1143 makes that a quiet change of state). Being the
  // same parser, it reads the stream exactly as the first does.
  telnet_t* observer_ = nullptr;

  rx_state rx_state_ = rx_state::data;
  std::string plain_;  // bytes for libtelnet, up to the next subnegotiation's end
  uint8_t sub_option_ = 0;
  std::string sub_;        // the body of the subnegotiation coming in, up to sub_limit
  bool sub_long_ = false;  // it ran past sub_limit: discarded up to its end
  bool sub_long_told_ = false;

  std::string out_;
  std::deque<pc::rx_byte> rx_;
  uint8_t marks_pending_ = 0;           // from NOTIFY-LINESTATE, for the next byte
  std::optional<uint8_t> modem_state_;  // from NOTIFY-MODEMSTATE

  bool comport_on_ = false;
  bool refusal_told_ = false;
  bool mask_sent_ = false;
  std::array<std::optional<uint32_t>, setting_count> want_{}, sent_{};
  std::array<std::deque<uint32_t>, setting_count> asked_{};
  std::array<std::string, setting_count> answered_other_{};
};

}  // namespace host
