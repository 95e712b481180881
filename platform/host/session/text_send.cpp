#include "platform/host/session/text_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/base/byte_maps.h"
#include "platform/host/base/notice.h"
#include "platform/host/console/menu.h"

namespace host {

namespace {

double seconds(pc::clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

text_send::text_send(parts p) : parts_(std::move(p)) {
  // The prompt's failure function (Knuth, Morris and Pratt): a prompt that
  // arrives split over reads, or after a partial likeness, is still found.
  const std::string& prompt = parts_.with.prompt;
  fail_.assign(prompt.size() + 1, 0);
  for (size_t i = 1, k = 0; i < prompt.size(); ++i) {
    while (k > 0 && prompt[i] != prompt[k]) k = fail_[k];
    if (prompt[i] == prompt[k]) ++k;
    fail_[i + 1] = k;
  }
}

text_send::~text_send() {
  if (file_) fclose(file_);
}

void text_send::ask() {
  if (running()) return notice("text send: one runs already");
  if (parts_.line_taken()) return notice("text send: a transfer or a command has the line");
  parts_.prompt("text send, file: ", [this](const std::string& typed) {
    if (typed.empty()) return notice("text send: no file named; nothing sent");
    start(typed);
  });
}

// A regular file only: a FIFO or a device could hold the machine up in a
// read, and opening a FIFO nobody writes to would wait for one.
void text_send::start(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    int why = errno;
    if (fd >= 0) close(fd);
    return notice("text send: %s: %s; nothing sent", path.c_str(), strerror(why));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return notice("text send: %s: not a regular file; nothing sent", path.c_str());
  }
  file_ = fdopen(fd, "rb");
  if (!file_) {
    close(fd);
    return notice("text send: %s: %s; nothing sent", path.c_str(), strerror(errno));
  }
  name_ = path;
  lines_ = 0;
  bytes_ = 0;
  started_at_ = pc::clock::now();
  parts_.box.watch_received([this](const uint8_t* bytes, size_t n) { received(bytes, n); });
  parts_.keys.hold_keys([this] {
    parts_.box.forget_user_bytes();  // the rest of the line goes no further
    finish("stopped by Ctrl+C");
  });
  if (parts_.traced_event) parts_.traced_event("menu: text send: " + path);
  notice("text send: %s, a line at a time once the far end %s; Ctrl+C stops it", path.c_str(),
         parts_.with.prompt.empty() ? "is quiet" : "prompts");
  send_next_line();
}

// One line of the file, its line end (CR, LF or CR LF) with it, as the
// UART's bytes would go: through the output map.
void text_send::send_next_line() {
  std::string wire;
  auto put = [&](uint8_t byte) {
    uint8_t mapped[2] = {byte, 0};
    size_t n = parts_.with.omap ? map_byte(parts_.with.omap, byte, mapped) : 1;
    wire.append(reinterpret_cast<const char*>(mapped), n);
  };
  int c;
  while ((c = getc(file_)) != EOF) {
    put(static_cast<uint8_t>(c));
    if (c == '\n') break;
    if (c == '\r') {
      int next = getc(file_);
      if (next == '\n') {
        put('\n');
      } else if (next != EOF) {
        ungetc(next, file_);
      }
      break;
    }
  }
  bool read_fault = ferror(file_);
  if (c == EOF && wire.empty()) {
    return finish(read_fault ? std::string("the file cannot be read: ") + strerror(errno) : "done");
  }
  ++lines_;
  bytes_ += wire.size();
  parts_.box.send_for_user(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
  // A last line without a line end asks for nothing more.
  line_out_ = false;
  prompt_seen_ = false;
  matched_ = 0;
  if (c == EOF) {
    if (read_fault) return finish(std::string("the file cannot be read: ") + strerror(errno));
    prompt_seen_ = true;  // nothing to wait for but the wire
  }
}

void text_send::received(const uint8_t* bytes, size_t n) {
  last_received_ = pc::clock::now();
  const std::string& prompt = parts_.with.prompt;
  if (prompt.empty() || prompt_seen_) return;
  for (size_t i = 0; i < n; ++i) {
    char c = static_cast<char>(bytes[i]);
    while (matched_ > 0 && prompt[matched_] != c) matched_ = fail_[matched_];
    if (prompt[matched_] == c) ++matched_;
    if (matched_ == prompt.size()) {
      prompt_seen_ = true;
      return;
    }
  }
}

// When the next line may go: the prompt seen, or the line quiet.
pc::clock::time_point text_send::ready_at() const {
  if (!line_out_) return pc::clock::time_point::max();
  if (prompt_seen_) return line_sent_at_;
  if (!parts_.with.prompt.empty()) return pc::clock::time_point::max();
  return std::max(line_sent_at_, last_received_) + parts_.with.quiet_time;
}

// The far end's time to answer starts once the line's last byte is on the
// wire; what is due then is done after the sleep, whose end this sets.
pc::clock::time_point text_send::before_sleep(std::vector<pc::wait_slot>&) {
  if (!running()) return pc::clock::time_point::max();
  if (!line_out_ && parts_.box.user_bytes_waiting() == 0) {
    line_out_ = true;
    line_sent_at_ = pc::clock::now();
  }
  if (!line_out_) return pc::clock::time_point::max();
  return std::min(ready_at(), line_sent_at_ + parts_.with.prompt_timeout);
}

void text_send::after_sleep(const pc::wait_slot*, size_t, pc::clock::time_point now) {
  advance(now);
}

void text_send::advance(pc::clock::time_point now) {
  if (!running() || !line_out_) return;
  if (now >= ready_at()) {
    if (feof(file_)) return finish("done");
    return send_next_line();
  }
  if (now >= line_sent_at_ + parts_.with.prompt_timeout) {
    finish(std::string(parts_.with.prompt.empty() ? "the line was not quiet" : "no prompt") +
           " within " + notice_text("%g", seconds(parts_.with.prompt_timeout)) + " s after line " +
           std::to_string(lines_) + "; stopped");
  }
}

void text_send::finish(const std::string& how) {
  fclose(file_);
  file_ = nullptr;
  parts_.box.watch_received(nullptr);
  parts_.keys.let_keys_go();  // what was typed meanwhile is read now
  std::string text = "text send: " + name_ + ": " + how + "; " + std::to_string(lines_) +
                     (lines_ == 1 ? " line, " : " lines, ") + std::to_string(bytes_) +
                     (bytes_ == 1 ? " byte in " : " bytes in ") +
                     notice_text("%.1f", seconds(pc::clock::now() - started_at_)) + " s";
  if (parts_.traced_event) parts_.traced_event(text);
  notice("%s", text.c_str());
}

}  // namespace host
