// The breakout box on its own: its way for typed bytes, past the program,
// and what it lends the UART of its line's received bytes.
#include "platform/host/lines/breakout_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/base/byte_maps.h"
#include "platform/host/lines/loopback.h"

namespace {

std::string sent_back(host::breakout_box& box) {
  std::string got;
  for (pc::rx_byte b; box.receive(b);) got += static_cast<char>(b.value);
  return got;
}

TEST(breakout_box, typed_bytes_go_after_the_uarts_in_order_mapped_as_its_are) {
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  box.set_omap(host::map_crcrlf);
  std::string echoed;
  box.on_sent([&](const uint8_t* b, size_t n) { echoed.append(b, b + n); });
  box.transmit('a');
  const uint8_t typed[] = {'\r', 'b'};
  EXPECT_TRUE(box.send_typed(typed, sizeof typed));
  box.transmit('c');
  EXPECT_EQ(sent_back(box), "a\r\nbc");
  EXPECT_EQ(echoed, "a\r\nbc");
  // A key longer than there is room for is refused whole.
  std::string huge(host::breakout_box::typed_capacity + 1, 'x');
  EXPECT_FALSE(box.send_typed(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
  EXPECT_EQ(sent_back(box), "");
}

// The output delays hold the user's next byte, typed or sent, and the
// machine is woken when it is due: never before.
TEST(breakout_box, output_delays_hold_the_users_next_byte_until_due) {
  std::string error;
  host::breakout_box box(host::open_loopback(error));
  box.set_output_delays(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
  const uint8_t typed[] = {'a', '\r', 'b'};
  auto start = pc::clock::now();
  EXPECT_TRUE(box.send_typed(typed, sizeof typed));
  EXPECT_EQ(sent_back(box), "a");
  EXPECT_EQ(box.user_bytes_waiting(), 2u);
  EXPECT_FALSE(box.ready_to_send()) << "the UART's next would pass the user's";
  std::string got;
  std::vector<pc::clock::duration> due;
  while (got.size() < 2) {
    pc::io_wait w = box.wait();
    ASSERT_NE(w.deadline, pc::clock::time_point::max());
    std::this_thread::sleep_until(w.deadline);
    box.service(0);
    std::string now = sent_back(box);
    if (!now.empty()) due.push_back(pc::clock::now() - start);
    got += now;
  }
  EXPECT_EQ(got, "\rb");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_GE(due[0], std::chrono::milliseconds(5));
  EXPECT_GE(due[1], std::chrono::milliseconds(5 + 5 + 20));  // after the line end, both
  EXPECT_TRUE(box.ready_to_send());
}

// A line that lends the bytes it holds, as a serial device does; receive()
// counts the times it is asked. Bytes pushed arrive with its next service(),
// which moves what is left to the front, as a device's read does.
class lending_line final : public host::host_line {
 public:
  explicit lending_line(const std::string& bytes) : held_(64) {
    run_ = {held_.data(), held_.data()};
    push(bytes);
    service(0);
    lent_ = &run_;
  }
  void push(const std::string& bytes) { coming_ += bytes; }
  pc::io_wait wait() override { return {}; }
  void service(short) override {
    size_t left = static_cast<size_t>(run_.end - run_.next);
    std::copy(run_.next, run_.end, held_.begin());
    for (char c : coming_) held_[left++] = {static_cast<uint8_t>(c), 0};
    coming_.clear();
    run_ = {held_.data(), held_.data() + left};
  }
  bool receive(pc::rx_byte& out) override {
    ++asked;
    if (run_.next == run_.end) return false;
    out = *run_.next++;
    return true;
  }
  void transmit(uint8_t) override {}
  void set_frame(const pc::frame&) override {}
  void set_break(bool) override {}
  void set_modem_control(bool, bool) override {}
  const char* kind() const override { return "a lending line"; }
  int asked = 0;

 private:
  std::vector<pc::rx_byte> held_;
  std::string coming_;
  pc::rx_run run_;
};

class no_room final : public host::line_taker {
 public:
  bool has_room() const override { return false; }
  void give(uint8_t) override {}
  std::string& output() override { return out_; }
  void cancel() override {}

 private:
  std::string out_;
};

std::string taken(host::breakout_box& box, int n) {
  std::string got;
  for (pc::rx_byte b; n-- > 0 && box.take_received(b);) got += static_cast<char>(b.value);
  return got;
}

// What the box lends goes to the UART without the box's own receive(): so
// it lends only while that would do nothing but take the byte. Whoever is
// told of received bytes hears of those lent in runs, before the box's next
// sleep and before its line reads more; a watch hears of each byte as it
// is taken, and stops the lending; a line handed over is quiet.
TEST(breakout_box, lends_its_lines_bytes_only_while_it_has_nothing_to_do_with_them) {
  auto wired = std::make_unique<lending_line>("abcdefgh");
  lending_line& line = *wired;
  host::breakout_box box(std::move(wired));
  EXPECT_EQ(taken(box, 1), "a");
  EXPECT_EQ(line.asked, 0);

  std::string told;
  box.on_received([&](const uint8_t* bytes, size_t n) {
    told.append(reinterpret_cast<const char*>(bytes), n);
  });
  EXPECT_EQ(taken(box, 2), "bc");
  EXPECT_EQ(line.asked, 0) << "a log keeps the lending";
  box.wait();
  EXPECT_EQ(told, "bc");
  pc::rx_byte b;
  ASSERT_TRUE(box.receive(b));  // taken the long way: told as it is taken
  EXPECT_EQ(b.value, 'd');
  EXPECT_EQ(told, "bcd");
  EXPECT_EQ(taken(box, 1), "e");
  // The line's read moves what is left to the front: what was taken of it
  // is told first, and what moved is not told twice.
  line.push("ij");
  box.service(pc::io_in);
  EXPECT_EQ(told, "bcde");
  EXPECT_EQ(taken(box, 4), "fghi");
  box.on_received(nullptr);  // the one told so far hears of its last run
  EXPECT_EQ(told, "bcdefghi");
  EXPECT_EQ(taken(box, 1), "j");
  box.wait();
  EXPECT_EQ(told, "bcdefghi");
  int asked = line.asked;

  line.push("klmnopqr");
  box.service(pc::io_in);
  no_room taker;
  box.hand_over(&taker);
  EXPECT_EQ(taken(box, 1), "");  // the UART sees a quiet line meanwhile
  box.take_back();
  EXPECT_EQ(taken(box, 2), "kl");
  EXPECT_EQ(line.asked, asked);

  // A watch for a while hears of each byte as it is taken; one more told
  // from now on, in runs; one told of each byte as it is taken.
  std::string watched, also, each;
  box.watch_received([&](const uint8_t* bytes, size_t n) {
    watched.append(reinterpret_cast<const char*>(bytes), n);
  });
  EXPECT_EQ(taken(box, 1), "m");
  EXPECT_EQ(watched, "m");
  box.watch_received(nullptr);
  EXPECT_EQ(taken(box, 1), "n");
  box.also_on_received([&](const uint8_t* bytes, size_t n) {
    also.append(reinterpret_cast<const char*>(bytes), n);
  });
  EXPECT_EQ(taken(box, 2), "op");
  asked = line.asked;
  box.also_on_received(
      [&](const uint8_t* bytes, size_t n) { each.append(reinterpret_cast<const char*>(bytes), n); },
      /*each_as_taken=*/true);
  EXPECT_EQ(also, "op") << "told before one told of each byte joins";
  EXPECT_EQ(taken(box, 1), "q");
  EXPECT_EQ(each, "q");
  EXPECT_GT(line.asked, asked) << "no lending while one is told of each byte";
  EXPECT_EQ(taken(box, 2), "r");
  box.wait();
  EXPECT_EQ(watched, "m");
  EXPECT_EQ(also, "opqr");
  EXPECT_EQ(each, "qr");
}

}  // namespace
