#include "platform/host/console/key_decoder.h"

#include <string_view>

namespace host {

namespace {

constexpr uint8_t esc = 0x1B;

// US-layout scan codes of the printable characters, indexed by ASCII, built
// from the keyboard's rows: each row's keys unshifted, the same keys shifted,
// and the scan code of the row's first key.
constexpr std::array<uint8_t, 128> make_scan_table() {
  struct row {
    std::string_view plain, shifted;
    uint8_t first;
  };
  constexpr row rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 0x02},  {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E}, {"\\", "|", 0x2B},
      {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},      {" ", " ", 0x39},
  };
  std::array<uint8_t, 128> table{};
  for (const row& r : rows) {
    for (size_t i = 0; i < r.plain.size(); ++i) {
      uint8_t scan = static_cast<uint8_t>(r.first + i);
      table[static_cast<uint8_t>(r.plain[i])] = scan;
      table[static_cast<uint8_t>(r.shifted[i])] = scan;
    }
  }
  return table;
}

constexpr std::array<uint8_t, 128> scan_of = make_scan_table();

constexpr uint16_t word(uint8_t scan, uint8_t ch) {
  return static_cast<uint16_t>(scan << 8 | ch);
}

bool is_control(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

// The PC keys an escape sequence can name.
enum class key : uint8_t { none, up, down, right, left, home, end, ins, del, pgup, pgdn, f1 };
// f1 + 0..9 are F1..F10.
constexpr key fkey(int n) {
  return static_cast<key>(static_cast<int>(key::f1) + n - 1);
}

// The keystroke word for a key with an xterm modifier parameter (1 + Shift 1,
// Alt 2, Ctrl 4); 0 when the PC keyboard has no such keystroke.
uint16_t key_word(key k, int modifier) {
  if (k == key::none) return 0;
  if (k >= key::f1) {
    uint8_t n = static_cast<uint8_t>(static_cast<int>(k) - static_cast<int>(key::f1));
    switch (modifier) {
      case 1:
        return word(static_cast<uint8_t>(0x3B + n), 0);
      case 2:
        return word(static_cast<uint8_t>(0x54 + n), 0);
      case 3:
        return word(static_cast<uint8_t>(0x68 + n), 0);
      case 5:
        return word(static_cast<uint8_t>(0x5E + n), 0);
      default:
        return 0;
    }
  }
  struct scans {
    uint8_t plain, ctrl;  // ctrl 0: no Ctrl keystroke for this key
  };
  static constexpr scans table[] = {
      {0, 0},       {0x48, 0}, {0x50, 0}, {0x4D, 0x74}, {0x4B, 0x73}, {0x47, 0x77},
      {0x4F, 0x75}, {0x52, 0}, {0x53, 0}, {0x49, 0x84}, {0x51, 0x76},
  };
  const scans& s = table[static_cast<int>(k)];
  if (modifier == 1) return word(s.plain, 0);
  if (modifier == 5 && s.ctrl) return word(s.ctrl, 0);
  return 0;
}

// The key a CSI "n ~" sequence names.
key tilde_key(int n) {
  switch (n) {
    case 1:
    case 7:
      return key::home;
    case 2:
      return key::ins;
    case 3:
      return key::del;
    case 4:
    case 8:
      return key::end;
    case 5:
      return key::pgup;
    case 6:
      return key::pgdn;
    default:
      if (n >= 11 && n <= 15) return fkey(n - 10);
      if (n >= 17 && n <= 21) return fkey(n - 11);
      return key::none;
  }
}

// The key a CSI or SS3 sequence ending in a letter names.
key letter_key(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return key::up;
    case 'B':
      return key::down;
    case 'C':
      return key::right;
    case 'D':
      return key::left;
    case 'H':
      return key::home;
    case 'F':
      return key::end;
    case 'P':
      return fkey(1);
    case 'Q':
      return fkey(2);
    case 'R':
      return fkey(3);
    case 'S':
      return fkey(4);
    default:
      return key::none;
  }
}

}  // namespace

key_decoder::key_decoder(uint8_t erase_char)
    : erase_(erase_char != 0 && erase_char != esc && is_control(erase_char) ? erase_char : 0) {}

void key_decoder::expect_position_report(pc::clock::time_point now) {
  if (now >= reports_due_until_) reports_due_ = 0;
  if (reports_due_ < 64) ++reports_due_;  // a far end that asks and asks
  reports_due_until_ = now + report_timeout;
}

void key_decoder::feed(const uint8_t* bytes, size_t n, pc::clock::time_point now) {
  if (n == 0) return;
  now_ = now;
  for (size_t i = 0; i < n; ++i) {
    bytes_ += static_cast<char>(bytes[i]);
    step(bytes[i]);
    if (state_ == state::ground && !bytes_.empty()) drop();  // a sequence of no key ended
  }
  deadline_ = state_ == state::ground ? pc::clock::time_point::max() : now + esc_timeout;
}

void key_decoder::expire(pc::clock::time_point now) {
  if (state_ == state::ground || now < deadline_) return;
  bool bare = seq_len_ == 0;
  switch (state_) {
    case state::escape:
      emit(word(0x01, esc));
      break;
    case state::csi:
      if (bare) emit(word(scan_of['['], 0));  // Alt+[
      break;
    case state::ss3:
      if (bare) emit(word(scan_of['o'], 0));  // Alt+O
      break;
    default:
      break;
  }
  if (!bytes_.empty()) drop();  // a sequence cut short
  state_ = state::ground;
  deadline_ = pc::clock::time_point::max();
}

bool key_decoder::pop(uint16_t& w) {
  while (!out_.empty()) {
    w = out_.front().word;
    out_.pop_front();
    if (w != 0) return true;
  }
  return false;
}

bool key_decoder::pop(uint16_t& w, std::string& bytes) {
  if (out_.empty()) return false;
  w = out_.front().word;
  bytes = std::move(out_.front().bytes);
  out_.pop_front();
  return true;
}

void key_decoder::emit(uint16_t w) {
  out_.push_back({w, std::move(bytes_)});
  bytes_.clear();
}

void key_decoder::anew(uint8_t b, uint16_t before) {
  bytes_.pop_back();
  emit(before);
  bytes_ += static_cast<char>(b);
  plain(b);
}

void key_decoder::step(uint8_t b) {
  switch (state_) {
    case state::ground:
      plain(b);
      return;
    case state::escape:
      after_escape(b);
      return;
    case state::csi:
    case state::ss3:
      in_sequence(b);
      return;
    case state::linux_fkey:
      state_ = state::ground;
      if (b >= 'A' && b <= 'E') {
        emit(key_word(fkey(b - 'A' + 1), 1));
      } else if (b < 0x20 || b > 0x7E) {
        anew(b, 0);  // aborts the sequence; decoded on its own
      }
      return;
    case state::x10_mouse:
      if (--mouse_left_ == 0) state_ = state::ground;
      return;
  }
}

void key_decoder::plain(uint8_t b) {
  if (b == esc) {
    state_ = state::escape;
  } else if (b >= 0x80) {
    emit(word(0, b));
  } else if (b == erase_) {
    emit(word(0x0E, 0x08));
  } else if (b == '\r') {
    emit(word(0x1C, b));
  } else if (b == '\t') {
    emit(word(0x0F, b));
  } else if (b == 0x7F) {
    emit(word(0x0E, b));
  } else if (b < 0x20) {
    emit(word(scan_of[b | 0x40], b));  // Ctrl+@, Ctrl+A..Z, Ctrl+\ ] ^ _
  } else {
    emit(word(scan_of[b], b));
  }
}

void key_decoder::after_escape(uint8_t b) {
  state_ = state::ground;
  if (b == '[') {
    begin_sequence(state::csi);
  } else if (b == 'O') {
    begin_sequence(state::ss3);
  } else if (b >= '1' && b <= '9') {
    emit(word(static_cast<uint8_t>(0x78 + (b - '1')), 0));
  } else if (b == '0') {
    emit(word(0x81, 0));
  } else if (b == '-') {
    emit(word(0x82, 0));
  } else if (b == '=') {
    emit(word(0x83, 0));
  } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
    emit(word(scan_of[b], 0));
  } else {
    anew(b, word(0x01, esc));  // ESC again starts anew
  }
}

void key_decoder::begin_sequence(state s) {
  state_ = s;
  seq_len_ = 0;
  seq_bad_ = false;
}

void key_decoder::in_sequence(uint8_t b) {
  if (b < 0x20 || b > 0x7E) {
    // Not part of any sequence: what came before is dropped (ESC [ or ESC O
    // alone are Alt+[ and Alt+O, as at a timeout), and b is decoded on its own.
    uint16_t before =
        seq_len_ == 0 ? word(state_ == state::csi ? scan_of['['] : scan_of['o'], 0) : 0;
    state_ = state::ground;
    anew(b, before);
    return;
  }
  if (state_ == state::csi && seq_len_ == 0) {
    if (b == '[') {
      state_ = state::linux_fkey;
      return;
    }
    if (b == 'M') {
      state_ = state::x10_mouse;
      mouse_left_ = 3;
      return;
    }
  }
  if (b >= 0x40) {
    dispatch(b);
    state_ = state::ground;
    return;
  }
  // A parameter or intermediate byte.
  if (seq_len_ < seq_.size()) {
    seq_[seq_len_++] = b;
  } else {
    seq_bad_ = true;
  }
}

void key_decoder::dispatch(uint8_t final_byte) {
  // Only plain decimal parameters are key sequences: private markers
  // (< = > ?), sub-parameters (:) and intermediates belong to other things.
  if (seq_bad_) return;
  int params[2] = {0, 0};
  int count = 0;
  for (size_t i = 0; i < seq_len_; ++i) {
    uint8_t b = seq_[i];
    if (count == 0) count = 1;
    if (b >= '0' && b <= '9') {
      int& p = params[count - 1];
      if (p < 1000) p = p * 10 + (b - '0');
    } else if (b == ';' && count < 2) {
      ++count;
    } else {
      return;
    }
  }
  int modifier = count == 2 && params[1] != 0 ? params[1] : 1;

  if (state_ == state::csi && final_byte == 'Z') {  // back tab: the PC's Shift+Tab
    if (count == 0) emit(word(0x0F, 0));
    return;
  }
  key k = key::none;
  if (state_ == state::csi && final_byte == '~') {
    k = tilde_key(params[0]);
  } else if (state_ == state::csi && final_byte == 'R' && count == 2 && reports_due_ > 0 &&
             now_ < reports_due_until_) {
    --reports_due_;  // the terminal's answer to the far end's question
    return;
  } else if (params[0] <= 1) {
    k = letter_key(final_byte);
    // CSI row ; col R is also a cursor-position report; only 1 ; Shift, Alt
    // or Ctrl is read as F3 with that modifier, the way xterm sends it.
    if (state_ == state::csi && final_byte == 'R' && modifier == 1) k = key::none;
  }
  if (uint16_t w = key_word(k, modifier)) emit(w);
}

}  // namespace host
