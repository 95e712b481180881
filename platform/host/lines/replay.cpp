/*
 * Plays a recorded trace back as a line, and checks what the program sends against it. open_replay
 * reads the whole file and trace_reader sorts its lines into two lists: events to bring in by the
 * clock, and bytes the program is expected to send. From then on wait gives the time of the next
 * event, service moves what is due into a queue, and receive empties that queue. The sending side
 * has no timing: program_sent only collects bytes, and matched and verdict compare them with the
 * expected list.
 */
#include "platform/host/lines/replay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace host {

namespace {

// What the line brings, and when: a byte with its error marks, or the line
// going or coming back.
struct event {
  // In microseconds, on the trace's own clock; due turns it into a time on this machine.
  int64_t us;  // the trace's time
  enum kind_t : uint8_t { byte, lost, back } kind;
  pc::rx_byte b;
};

// The bytes the program should send: each with the trace's line.
struct expected_byte {
  uint8_t value;
  // Kept so that verdict can point at the place in the file.
  size_t line;
};

// Returns -1 for anything but a lowercase hex digit, capitals included, which is how bytes_of
// finds the end of the pairs.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// For verdict: 0x41 gives "0x41 'A'", while 0x0a, which does not print, gives "0x0a" alone.
std::string byte_words(uint8_t b) {
  char text[16];
  if (b >= 0x20 && b <= 0x7E) {
    snprintf(text, sizeof text, "0x%02x '%c'", b, b);
  } else {
    snprintf(text, sizeof text, "0x%02x", b);
  }
  return text;
}

// A trace read line by line, in the grammar line_trace writes.
class trace_reader {
 public:
  // Both are held by reference, so the path and the error string must outlive the reader.
  trace_reader(const std::string& path, std::string& error) : path_(path), error_(error) {}

  bool read(std::string_view text, std::vector<event>& events,
            std::vector<expected_byte>& expected) {
    if (text.empty()) return fail(0, "empty: not a trace");
    size_t line_no = 0;
    // Outlives the loop's turns because the byte it belongs to is on a later line.
    uint8_t marks = 0;  // of a `!` line, for the next byte received
    for (size_t at = 0; at < text.size();) {
      ++line_no;
      size_t end = text.find('\n', at);
      // Each line must end in a newline, the last one too, so a file that stops in the middle of a
      // line is refused.
      if (end == std::string_view::npos) return fail(line_no, "the line is cut short");
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      int64_t us;
      if (!time_of(line, us)) return fail(line_no, "not a trace line (no time)");
      // time_of has let only digits and the point stand before its space, so the first space is
      // the one after the time.
      size_t space = line.find(' ');
      std::string_view rest = line.substr(space + 1);
      if (rest.size() < 2 || rest[1] != ' ') return fail(line_no, "not a trace line (no mark)");
      char mark = rest[0];
      std::string_view what = rest.substr(2);
      // Received, sent and host lines each keep a clock of their own. A line may be earlier than
      // the one above it if that one is of another group, but within a group time must not go
      // back; equal times are fine.
      int64_t* clock = mark == '<' || mark == '!' ? &received_at_
                       : mark == '>'              ? &sent_at_
                                                  : &host_at_;
      if (mark != '<' && mark != '>' && mark != '!' && mark != '=' && mark != '#') {
        return fail(line_no, std::string("not a trace line (mark '") + mark + "')");
      }
      if (us < *clock) return fail(line_no, "the time goes back");
      *clock = us;
      // The time of the file's first line, whatever its mark, is where the replay starts. Times
      // are never negative, so -1 can stand for none yet.
      if (first_us_ < 0) first_us_ = us;
      switch (mark) {
        case '<':
        case '>': {
          std::string bytes;
          if (!bytes_of(what, bytes)) return fail(line_no, "not a line of bytes");
          for (char c : bytes) {
            uint8_t b = static_cast<uint8_t>(c);
            if (mark == '>') {
              expected.push_back({b, line_no});
            } else {
              // All bytes of a line share its time, but the marks go to the first alone: after "!
              // parity", a line with 41 42 gives 0x41 with the parity mark and 0x42 with none.
              events.push_back({us, event::byte, {b, marks}});
              marks = 0;
            }
          }
          break;
        }
        case '!':
          if (!marks_of(what, marks)) return fail(line_no, "not a line error");
          break;
        case '#':
          // Notices are told apart by their wording, so these texts must stay in step with what
          // the trace records. Any other notice is passed over.
          if (what.find(": line lost") != std::string_view::npos ||
              what.find(": line gone") != std::string_view::npos) {
            events.push_back({us, event::lost, {}});
          } else if (what.find(": line is back") != std::string_view::npos) {
            events.push_back({us, event::back, {}});
          }
          break;
        default:
          break;  // a setting: the program sets its own
      }
    }
    return true;
  }

  int64_t first_us() const { return first_us_; }

 private:
  bool fail(size_t line, const std::string& what) {
    error_ = path_ + (line ? ":" + std::to_string(line) : std::string()) + ": " + what;
    return false;
  }

  // "12.345678 " at the start.
  static bool time_of(std::string_view line, int64_t& us) {
    size_t point = line.find('.');
    // With at most 12 digits of seconds, the sum in microseconds stays below 10^18 and fits an
    // int64_t.
    if (point == 0 || point == std::string_view::npos || point > 12) return false;
    // Exactly six decimals and a space: in "12.345678 " the point is at 2 and the space at 9.
    if (line.size() < point + 8 || line[point + 7] != ' ') return false;
    int64_t seconds = 0, micros = 0;
    for (size_t i = 0; i < point; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      seconds = seconds * 10 + (line[i] - '0');
    }
    for (size_t i = point + 1; i < point + 7; ++i) {
      if (line[i] < '0' || line[i] > '9') return false;
      micros = micros * 10 + (line[i] - '0');
    }
    us = seconds * 1'000'000 + micros;
    return true;
  }

  // "68 65 6c  ...  "hel"": the pairs, then the same bytes as text.
  static bool bytes_of(std::string_view what, std::string& bytes) {
    size_t i = 0;
    while (i + 1 < what.size() && hex_digit(what[i]) >= 0 && hex_digit(what[i + 1]) >= 0) {
      bytes += static_cast<char>(hex_digit(what[i]) << 4 | hex_digit(what[i + 1]));
      i += 2;
      // Skips one space only, so the double space after the last pair stops the loop at its second
      // space.
      if (i < what.size() && what[i] == ' ') ++i;
    }
    if (bytes.empty() || bytes.size() > 16) return false;
    while (i < what.size() && what[i] == ' ') ++i;
    std::string_view text = what.substr(i);
    // The text must be as long as the bytes and two quotes, and agree with them byte for byte, so
    // a line damaged in either half is refused. Going by length lets a quote among the bytes stand
    // as itself.
    if (text.size() != bytes.size() + 2 || text.front() != '"' || text.back() != '"') return false;
    for (size_t k = 0; k < bytes.size(); ++k) {
      uint8_t b = static_cast<uint8_t>(bytes[k]);
      char shown = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
      if (text[k + 1] != shown) return false;
    }
    return true;
  }

  // "parity, framing, overrun, break", any of them, in that order.
  static bool marks_of(std::string_view what, uint8_t& marks) {
    static const struct {
      const char* name;
      uint8_t mark;
    } names[] = {{"parity", pc::rx_parity},
                 {"framing", pc::rx_framing},
                 {"overrun", pc::rx_overrun},
                 {"break", pc::rx_break}};
    marks = 0;
    // The bound includes the end, so that an empty text or one ending in ", " yields an empty
    // name, which is unknown and refused.
    for (size_t at = 0; at <= what.size();) {
      size_t comma = what.find(", ", at);
      std::string_view name =
          what.substr(at, comma == std::string_view::npos ? what.npos : comma - at);
      bool known = false;
      for (const auto& n : names) {
        if (name == n.name) {
          marks |= n.mark;
          known = true;
        }
      }
      if (!known) return false;
      if (comma == std::string_view::npos) break;
      at = comma + 2;
    }
    // An overrun is the UART's own: the far end sent the byte without it.
    marks &= static_cast<uint8_t>(~pc::rx_overrun);
    return true;
  }

  const std::string& path_;
  std::string& error_;
  int64_t first_us_ = -1;
  int64_t received_at_ = 0, sent_at_ = 0, host_at_ = 0;
};

// Holds the events still to come, the bytes due but not yet taken, and all that the program has
// sent. The line has no descriptor and goes by time alone, so events only move when service is
// called.
class replay final : public replay_line {
 public:
  replay(std::string name, std::string path, double speed, std::vector<event> events,
         std::vector<expected_byte> expected, int64_t first_us, const notice_sink& tell)
      : name_(std::move(name)),
        path_(std::move(path)),
        speed_(speed),
        events_(std::move(events)),
        expected_(std::move(expected)),
        first_us_(first_us),
        begin_(pc::clock::now()),
        tell_(tell) {
    // Received bytes and host notices run on separate clocks, so the file's order need not be time
    // order, and service stops at the first event not yet due. The sort is stable to keep events
    // of the same time as the trace has them. Marks are already on their bytes and move with them.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const event& a, const event& b) { return a.us < b.us; });
  }

  pc::io_wait wait() override {
    // No descriptor to poll, only a deadline; after the last event there is none.
    return {-1, 0, next_ < events_.size() ? due(next_) : pc::clock::time_point::max()};
  }

  void service(short) override {
    pc::clock::time_point now = pc::clock::now();
    // Takes everything due by now, so a late call catches up in one go and in order.
    for (; next_ < events_.size() && due(next_) <= now; ++next_) {
      const event& e = events_[next_];
      switch (e.kind) {
        case event::byte:
          ready_.push_back(e.b);
          break;
        case event::lost:
          // A second loss in a row changes nothing and tells nothing; the same holds for a return
          // while the line is up.
          if (!up_) break;
          up_ = false;
          tell_(name_ + ": line lost");
          break;
        case event::back:
          if (up_) break;
          up_ = true;
          tell_(line_back_text(name_, 0));
          break;
      }
    }
  }

  bool receive(pc::rx_byte& out) override {
    if (ready_.empty()) return false;
    out = ready_.front();
    ready_.pop_front();
    return true;
  }

  // Each byte comes at its time, as off a wire.
  pc::clock::duration transit() const override { return pc::clock::duration::zero(); }
  // Bytes already due but not yet received count too, or the end would be reported before they
  // were read.
  bool more_to_come() const override { return next_ < events_.size() || !ready_.empty(); }
  void transmit(uint8_t) override {}  // the far end is a recording: it takes everything
  // The comparison rests on this record, not on transmit, which drops its byte.
  void program_sent(uint8_t byte) override { sent_ += static_cast<char>(byte); }
  void set_frame(const pc::frame&) override {}
  void set_break(bool) override {}
  void set_modem_control(bool, bool) override {}
  const char* kind() const override { return "replay://"; }
  bool up() const override { return up_; }

  bool matched() const override {
    // The sizes come first because std::equal walks the expected bytes for as long as sent_ runs.
    return sent_.size() == expected_.size() &&
           std::equal(
               sent_.begin(), sent_.end(), expected_.begin(),
               [](char c, const expected_byte& e) { return static_cast<uint8_t>(c) == e.value; });
  }

  std::string verdict() const override {
    // Ends as the length of the common start, which is also the index of the first byte that
    // differs, is missing or is too many.
    size_t i = 0;
    while (i < sent_.size() && i < expected_.size() &&
           static_cast<uint8_t>(sent_[i]) == expected_[i].value) {
      ++i;
    }
    std::string where = name_ + ": ";
    if (i == sent_.size() && i == expected_.size()) {
      return where + "what was sent matches the trace (" + std::to_string(i) +
             (i == 1 ? " byte)" : " bytes)");
    }
    // Counted from 1 for the reader. If the trace has 3 bytes and only the first 2 were sent, i is
    // 2 and the text says byte 3 was not sent.
    std::string at = "byte " + std::to_string(i + 1);
    if (i < sent_.size() && i < expected_.size()) {
      return where + "what was sent differs from the trace at " + at + " (" + path_ + ":" +
             std::to_string(expected_[i].line) +
             "): " + byte_words(static_cast<uint8_t>(sent_[i])) + " where the trace has " +
             byte_words(expected_[i].value);
    }
    if (i < expected_.size()) {
      return where + "sent " + std::to_string(sent_.size()) + " of the trace's " +
             std::to_string(expected_.size()) + " bytes: " + at + " (" + path_ + ":" +
             std::to_string(expected_[i].line) + "), " + byte_words(expected_[i].value) +
             ", was not sent";
    }
    // What is left is a program that sent the whole trace and went on; the extra byte has no trace
    // line to name.
    return where + "sent " + std::to_string(sent_.size()) + " bytes, the trace has " +
           std::to_string(expected_.size()) + ": " + at + ", " +
           byte_words(static_cast<uint8_t>(sent_[i])) + ", is more than the trace sent";
  }

 private:
  pc::clock::time_point due(size_t i) const {
    // With the first line at 2 s, an event at 5 s and speed 2, this is 1.5 s after begin_. An
    // event earlier than the first line gives a negative offset and is due at once. The speed must
    // be above 0.
    double ns = static_cast<double>(events_[i].us - first_us_) * 1000.0 / speed_;
    return begin_ + std::chrono::nanoseconds(static_cast<int64_t>(ns));
  }

  std::string name_, path_;
  double speed_;
  std::vector<event> events_;
  std::vector<expected_byte> expected_;
  int64_t first_us_;
  // Taken when the line is built, after the file is parsed, so reading a long trace uses up none
  // of its time.
  pc::clock::time_point begin_;
  notice_sink tell_;
  size_t next_ = 0;
  // Filled by service and emptied by receive, whether the line is up or lost.
  std::deque<pc::rx_byte> ready_;
  std::string sent_;
  bool up_ = true;
};

}  // namespace

std::unique_ptr<replay_line> open_replay(const std::string& path, double speed, std::string& error,
                                         bool& not_a_trace, const notice_sink& tell) {
  // Stays false when the file cannot be opened or read; only a text the reader refuses sets it.
  not_a_trace = false;
  const std::string name = "replay://" + path;
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) {
    error = name + ": " + strerror(errno);
    return nullptr;
  }
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  bool failed = ferror(f);
  // Saved before fclose, which may change errno.
  int read_error = errno;
  fclose(f);
  if (failed) {
    error = name + ": " + strerror(read_error);
    return nullptr;
  }
  std::vector<event> events;
  std::vector<expected_byte> expected;
  // The reader writes its own message into error, with the path and line, so nothing is added on
  // failure.
  trace_reader reader(path, error);
  if (!reader.read(text, events, expected)) {
    not_a_trace = true;
    return nullptr;
  }
  return std::make_unique<replay>(name, path, speed, std::move(events), std::move(expected),
                                  reader.first_us(), tell);
}

}  // namespace host
