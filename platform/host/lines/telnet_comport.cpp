#include "platform/host/lines/telnet_comport.h"

#include <cstddef>  // libtelnet.h uses size_t without including it

#include <libtelnet.h>

#include <algorithm>
#include <utility>

#include "platform/host/lines/frame_words.h"

namespace host {

namespace {

constexpr uint8_t comport_option = 44;  // COM-PORT-OPTION

// COM-PORT-OPTION commands, client to server; the server answers with +100.
enum : uint8_t {
  set_baudrate = 1,
  set_datasize = 2,
  set_parity = 3,
  set_stopsize = 4,
  set_control = 5,
  set_linestate_mask = 10,
  server_offset = 100,
  notify_linestate = 6,
  notify_modemstate = 7,
};

// SET-STOPSIZE values: 1 one, 2 two, 3 one and a half.
uint32_t stop_size_value(pc::stop_bits s) {
  switch (s) {
    case pc::stop_bits::one:
      return 1;
    case pc::stop_bits::one_and_a_half:
      return 3;
    case pc::stop_bits::two:
      break;
  }
  return 2;
}

// What a server's stop size says; any value but 1 and 3 is told as two.
pc::stop_bits stop_bits_of(uint32_t value) {
  if (value == 1) return pc::stop_bits::one;
  return value == 3 ? pc::stop_bits::one_and_a_half : pc::stop_bits::two;
}

// NOTIFY-MODEMSTATE's bits for the inputs.
constexpr uint8_t modem_cts = 0x10, modem_dsr = 0x20, modem_ri = 0x40, modem_dcd = 0x80;

// SET-CONTROL values.
enum : uint8_t {
  flow_none = 1,
  flow_soft = 2,
  flow_hard = 3,
  break_on = 5,
  break_off = 6,
  dtr_on = 8,
  dtr_off = 9,
  rts_on = 11,
  rts_off = 12,
};

// The line-state bits asked for: overrun, parity, framing, break.
constexpr uint8_t linestate_wanted = pc::rx_overrun | pc::rx_parity | pc::rx_framing | pc::rx_break;

const telnet_telopt_t telopts[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {comport_option, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

struct telnet_comport_events {
  static void handle(telnet_t*, telnet_event_t* ev, void* user) {
    auto& self = *static_cast<telnet_comport*>(user);
    switch (ev->type) {
      case TELNET_EV_SEND:
        self.out_.append(ev->data.buffer, ev->data.size);
        break;
      case TELNET_EV_DATA:
        self.on_data(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
      case TELNET_EV_DO:
        if (ev->neg.telopt == comport_option && !self.comport_on_) {
          // Everything is told to the server anew from here on.
          self.comport_on_ = true;
          self.mask_sent_ = false;
          self.sent_ = {};
          for (auto& q : self.asked_) q.clear();
        }
        break;
      case TELNET_EV_DONT:
        if (ev->neg.telopt == comport_option) self.refused();
        break;
      default:
        // Warnings, errors and other options: nothing the line can use.
        // (Subnegotiations never reach libtelnet: see receive().)
        break;
    }
  }
  static void observe(telnet_t*, telnet_event_t* ev, void* user) {
    auto& self = *static_cast<telnet_comport*>(user);
    if ((ev->type == TELNET_EV_DONT || ev->type == TELNET_EV_WONT) &&
        ev->neg.telopt == comport_option) {
      self.refused();
    }
  }
};

telnet_comport::telnet_comport(std::string name, notice_sink tell)
    : name_(std::move(name)), tell_(std::move(tell)) {
  restart();
}

telnet_comport::~telnet_comport() {
  if (telnet_) telnet_free(telnet_);
  if (observer_) telnet_free(observer_);
}

void telnet_comport::restart() {
  if (telnet_) telnet_free(telnet_);
  if (observer_) telnet_free(observer_);
  telnet_ = telnet_init(telopts, &telnet_comport_events::handle, 0, this);
  observer_ = telnet_init(nullptr, &telnet_comport_events::observe, TELNET_FLAG_PROXY, this);
  out_.clear();
  rx_state_ = rx_state::data;
  plain_.clear();
  sub_.clear();
  sub_long_ = false;
  marks_pending_ = 0;
  modem_state_.reset();
  comport_on_ = false;
  refusal_told_ = false;
  mask_sent_ = false;
  sent_ = {};
  for (auto& q : asked_) q.clear();
  answered_other_ = {};
  if (!telnet_ || !observer_) return;  // out of memory: the line carries nothing
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, comport_option);
}

// Everything but subnegotiations goes on to libtelnet as it came; a
// subnegotiation is gathered here, and read once it ends, after the bytes
// before it were parsed, so that a line-state notice marks the byte after it.
// An IAC is held until the byte after it shows whether a subnegotiation
// begins. It ends, as RFC 855 has it, with IAC SE; IAC and any other command
// inside one ends it too, and is that command, as libtelnet reads it.
void telnet_comport::receive(const uint8_t* data, size_t n) {
  if (!telnet_ || !observer_) return;
  for (size_t i = 0; i < n; ++i) {
    uint8_t byte = data[i];
    switch (rx_state_) {
      case rx_state::data:
        if (byte == TELNET_IAC) {
          rx_state_ = rx_state::iac;
        } else {
          plain_ += static_cast<char>(byte);
        }
        break;
      case rx_state::iac:
        command(byte);
        break;
      case rx_state::option:  // of WILL, WONT, DO or DONT
        plain_ += static_cast<char>(byte);
        rx_state_ = rx_state::data;
        break;
      case rx_state::sub_option:
        sub_option_ = byte;
        sub_.clear();
        sub_long_ = false;
        rx_state_ = rx_state::sub;
        break;
      case rx_state::sub:
        if (byte == TELNET_IAC) {
          rx_state_ = rx_state::sub_iac;
        } else {
          sub_byte(byte);
        }
        break;
      case rx_state::sub_iac:
        if (byte == TELNET_IAC) {  // a doubled one: 0xFF in the body
          sub_byte(byte);
          rx_state_ = rx_state::sub;
          break;
        }
        end_subnegotiation();
        rx_state_ = rx_state::data;
        if (byte != TELNET_SE) command(byte);
        break;
    }
  }
  parse(plain_);
  plain_.clear();
}

void telnet_comport::command(uint8_t byte) {
  if (byte == TELNET_SB) {
    rx_state_ = rx_state::sub_option;
    return;
  }
  plain_ += static_cast<char>(TELNET_IAC);
  plain_ += static_cast<char>(byte);
  bool negotiation =
      byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT;
  rx_state_ = negotiation ? rx_state::option : rx_state::data;
}

void telnet_comport::sub_byte(uint8_t byte) {
  if (sub_.size() < sub_limit) {
    sub_ += static_cast<char>(byte);
    return;
  }
  if (sub_long_) return;
  sub_long_ = true;
  if (!sub_long_told_) {
    sub_long_told_ = true;
    note("the server sent a subnegotiation of more than " + std::to_string(sub_limit) +
         " bytes; discarded");
  }
}

void telnet_comport::end_subnegotiation() {
  parse(plain_);  // what came before it, first
  plain_.clear();
  if (!sub_long_ && sub_option_ == comport_option && comport_on_) {
    on_subnegotiation(reinterpret_cast<const uint8_t*>(sub_.data()), sub_.size());
  }
  sub_.clear();
  sub_long_ = false;
}

void telnet_comport::parse(const std::string& bytes) {
  if (bytes.empty()) return;
  // A refusal seen by the observer is acted on before the first parser gets
  // the same bytes, so that a DO later in them still counts.
  telnet_recv(observer_, bytes.data(), bytes.size());
  telnet_recv(telnet_, bytes.data(), bytes.size());
}

void telnet_comport::send(const uint8_t* data, size_t n) {
  if (telnet_ && n > 0) telnet_send(telnet_, reinterpret_cast<const char*>(data), n);
}

bool telnet_comport::take(pc::rx_byte& out) {
  if (rx_.empty()) return false;
  out = rx_.front();
  rx_.pop_front();
  return true;
}

void telnet_comport::set_frame(const pc::frame& f) {
  want_[baud] = f.baud();  // never 0, which would ask the server for its rate
  want_[data_size] = f.data_bits;
  want_[parity] = static_cast<uint32_t>(f.parity) + 1;  // none 1, odd 2, even 3, mark 4, space 5
  want_[stop_size] = stop_size_value(f.stop_bits);
}

void telnet_comport::set_flow(flow f) {
  want_[flow_control] = f == flow::hard ? flow_hard : f == flow::soft ? flow_soft : flow_none;
}

void telnet_comport::set_break(bool on) {
  want_[brk] = on ? break_on : break_off;
}

void telnet_comport::set_modem_control(bool dtr_up, bool rts_up) {
  want_[dtr] = dtr_up ? dtr_on : dtr_off;
  want_[rts] = rts_up ? rts_on : rts_off;
}

bool telnet_comport::settings_due() const {
  if (!comport_on_) return false;
  if (!mask_sent_) return true;
  for (size_t s = 0; s < setting_count; ++s) {
    if (want_[s] && want_[s] != sent_[s]) return true;
  }
  return false;
}

void telnet_comport::send_settings() {
  if (!telnet_ || !comport_on_) return;
  if (!mask_sent_) {
    request(set_linestate_mask, linestate_wanted, 1);
    mask_sent_ = true;
  }
  static constexpr uint8_t codes[setting_count] = {set_baudrate, set_datasize, set_parity,
                                                   set_stopsize, set_control,  set_control,
                                                   set_control,  set_control};
  for (size_t s = 0; s < setting_count; ++s) {
    if (!want_[s] || want_[s] == sent_[s]) continue;
    request(codes[s], *want_[s], s == baud ? 4 : 1);
    sent_[s] = want_[s];
    auto& q = asked_[s];
    q.push_back(*want_[s]);
    if (q.size() > asked_kept) q.pop_front();
  }
}

void telnet_comport::request(uint8_t code, uint32_t value, size_t value_bytes) {
  uint8_t body[5] = {code};
  for (size_t i = 0; i < value_bytes; ++i) {
    body[1 + i] = static_cast<uint8_t>(value >> (8 * (value_bytes - 1 - i)));  // big-endian
  }
  telnet_subnegotiation(telnet_, comport_option, reinterpret_cast<const char*>(body),
                        1 + value_bytes);
}

void telnet_comport::on_data(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    rx_.push_back({data[i], marks_pending_});
    marks_pending_ = 0;
  }
}

void telnet_comport::on_subnegotiation(const uint8_t* data, size_t n) {
  if (n < 2) return;
  uint8_t value = data[1];
  switch (data[0]) {
    case server_offset + set_baudrate:
      if (n >= 5) {
        on_reply(baud, uint32_t{data[1]} << 24 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 8 |
                           data[4]);
      }
      break;
    case server_offset + set_datasize:
      on_reply(data_size, value);
      break;
    case server_offset + set_parity:
      on_reply(parity, value);
      break;
    case server_offset + set_stopsize:
      on_reply(stop_size, value);
      break;
    case server_offset + set_control:
      // Break replies are not checked: ser2net 4.3 answers every break
      // request, on and off alike, with "on".
      if (value >= flow_none && value <= flow_hard) on_reply(flow_control, value);
      if (value == dtr_on || value == dtr_off) on_reply(dtr, value);
      if (value == rts_on || value == rts_off) on_reply(rts, value);
      break;
    case server_offset + notify_linestate:
      marks_pending_ |= value & (pc::rx_overrun | pc::rx_parity | pc::rx_framing);
      if (value & pc::rx_break) {
        rx_.push_back({0, static_cast<uint8_t>(pc::rx_break | marks_pending_)});
        marks_pending_ = 0;
      }
      break;
    case server_offset + notify_modemstate:
      modem_state_ = value;
      break;
    default:
      // SIGNATURE, flow control and the rest: unused.
      break;
  }
}

bool telnet_comport::modem_state(modem_lines& out) const {
  if (!comport_on_) return false;
  out = {};
  out.dtr = want_[dtr] == dtr_on;
  out.rts = want_[rts] == rts_on;
  out.inputs_known = modem_state_.has_value();
  uint8_t m = modem_state_.value_or(0);
  out.cts = m & modem_cts;
  out.dsr = m & modem_dsr;
  out.ri = m & modem_ri;
  out.dcd = m & modem_dcd;
  return true;
}

void telnet_comport::on_reply(setting s, uint32_t value) {
  auto& q = asked_[s];
  if (q.empty()) return;  // not asked for, or asked too long ago
  auto match = std::find(q.begin(), q.end(), value);
  if (match != q.end()) {
    // Replies come in order: the ones before this will not come now.
    q.erase(q.begin(), match + 1);
    answered_other_[s].clear();
    return;
  }
  // Not a value asked for: told against the latest request, the setting the
  // program wants now (an earlier request may simply have gone unanswered).
  answered_other_[s] =
      "the server set " + describe(s, value) + " instead of " + describe(s, q.back(), false);
  note(answered_other_[s]);
  q.pop_front();
}

std::string telnet_comport::not_taken() const {
  std::string text;
  for (const std::string& answer : answered_other_) {
    if (!answer.empty()) text += (text.empty() ? "" : ", ") + answer;
  }
  return text;
}

void telnet_comport::refused() {
  comport_on_ = false;
  if (refusal_told_) return;
  refusal_told_ = true;
  note("the server does not offer COM-PORT-OPTION; settings stay local");
}

std::string telnet_comport::describe(setting s, uint32_t value, bool named) const {
  std::string v = std::to_string(value);
  switch (s) {
    case baud:
      return baud_words(value, named);
    case data_size:
      return data_bits_words(value, named);
    case parity:  // none 1, odd 2, even 3, mark 4, space 5 on the wire
      if (value >= 1 && value <= 5) return parity_words(static_cast<pc::parity>(value - 1), named);
      return named ? "parity code " + v : "code " + v;
    case stop_size:
      return stop_bits_words(stop_bits_of(value), named);
    case flow_control:
      if (value == flow_none) return flow_words(flow::none, named);
      if (value == flow_soft) return flow_words(flow::soft, named);
      if (value == flow_hard) return flow_words(flow::hard, named);
      return named ? "flow code " + v : "code " + v;
    case brk:
      v = value == break_on ? "on" : "off";
      return named ? "break " + v : v;
    case dtr:
      v = value == dtr_on ? "on" : "off";
      return named ? "DTR " + v : v;
    case rts:
      v = value == rts_on ? "on" : "off";
      return named ? "RTS " + v : v;
    case setting_count:
      break;
  }
  return v;
}

}  // namespace host
