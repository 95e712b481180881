// The PC the program runs on: I/O bus, UARTs, interrupt controller, the CPU's
// interrupt flag and vector table, the BIOS keyboard queue and the poll clock.
//
// Two threads meet here. The foreground runs the program. The machine thread
// serves the lines behind the UARTs, keeps their time, and takes interrupts:
// it runs the handler the vector names, never while the foreground has
// interrupts off and never twice at once.
#pragma once

#include <poll.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/line.h"
#include "platform/pc/pic.h"
#include "platform/pc/uart.h"
#include "platform/platform.h"

namespace pc {

// One poll of a counted wait, as long as a polling loop took on a PC/XT.
constexpr std::chrono::microseconds poll_time{20};

struct io_event {
  bool write;
  uint16_t port;
  uint8_t value;
  bool operator==(const io_event&) const = default;
};

class machine {
 public:
  explicit machine(console* keyboard_source = nullptr);
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // Wiring, before start(): a UART at `base` on `irq`, with `l` behind it.
  void attach_uart(uint16_t base, int irq, line* l);
  void start();
  void stop();  // ends the machine thread; the foreground must be done with it

  // The services of platform.h.
  uint8_t port_in(uint16_t port);
  void port_out(uint16_t port, uint8_t value);
  void interrupts_off();
  void interrupts_on();
  isr_t vector_get(uint8_t n) const { return vectors_[n].load(); }
  void vector_set(uint8_t n, isr_t handler) { vectors_[n].store(handler); }
  uint16_t kbd_peek();
  uint16_t kbd_get();
  uint32_t poll_wait(uint32_t polls);

  // A request from outside to end the program (a signal). Safe in a signal
  // handler. The foreground's next wait hands it to the stop handler.
  void request_stop(int signal);
  void set_stop_handler(void (*handler)(int signal)) { stop_handler_ = handler; }
  // Called on the foreground just before it goes to sleep in a wait.
  void set_sleep_hook(void (*hook)()) { sleep_hook_ = hook; }
  // Called on the foreground before and after every wait, with the time; it
  // returns when it must be called again, and no wait sleeps past that
  // (time_point::max(): the next wait is soon enough). The host's file
  // buffers are handed to their files from here.
  void set_wait_hook(clock::time_point (*hook)(clock::time_point now)) { wait_hook_ = hook; }
  int stop_requested() const { return stop_signal_.load(); }

  // For the console's line input: waits for the next keystroke. Returns false,
  // with no key taken, when a stop was requested or the console ended.
  bool wait_key(uint16_t& word);

  // Observation for tests.
  void trace_io(std::vector<io_event>* trace);
  uint64_t polls_waited() const { return polls_waited_.load(); }
  uint64_t interrupts_taken() const { return interrupts_taken_.load(); }

 private:
  struct slot {
    uint16_t base;
    int irq;
    line* wire;
    std::unique_ptr<pc::uart> chip;
  };
  enum class key_wait_mode { idle_peek, get, line_input };

  void run();
  bool advance_devices(clock::time_point now);  // device lock held
  void update_irq_lines();                      // device lock held
  void after_foreground_access();               // device lock held
  void kick();
  bool take_interrupts();
  void signal_change();
  void foreground_wait(pollfd* fds, nfds_t n, clock::time_point deadline);
  void foreground_wait(clock::time_point deadline);
  void check_stop();
  bool fill_keyboard(short revents);
  int wait_for_key(key_wait_mode mode);

  std::mutex device_lock_;  // bus, chips, lines
  std::mutex cpu_flag_;     // held while interrupts are off or a handler runs
  std::vector<slot> slots_;
  pic pic_;
  std::array<std::atomic<isr_t>, 256> vectors_;
  std::vector<io_event>* trace_ = nullptr;

  console* console_;
  std::deque<uint16_t> keys_;  // the BIOS keyboard buffer: foreground only

  int wake_fd_ = -1;    // the machine thread's doorbell
  int change_fd_ = -1;  // the foreground's: an interrupt was taken or a status changed
  int stop_fd_ = -1;
  std::atomic<bool> kicked_{false};
  std::atomic<bool> interrupt_pending_{false};  // the PIC would interrupt the CPU now
  // Every change the foreground may wait for counts here (a futex word).
  std::atomic<uint32_t> change_seq_{0};
  uint32_t change_seq_seen_ = 0;  // by the foreground, when its last wait ended
  enum : int { not_waiting, waiting_on_seq, waiting_on_fds };
  std::atomic<int> foreground_waiting_{not_waiting};
  std::atomic<clock::rep> sleeping_until_{clock::time_point::max().time_since_epoch().count()};
  std::atomic<int> stop_signal_{0};
  void (*stop_handler_)(int) = nullptr;
  void (*sleep_hook_)() = nullptr;
  clock::time_point (*wait_hook_)(clock::time_point now) = nullptr;
  clock::time_point call_wait_hook();
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  std::atomic<uint64_t> interrupts_taken_{0};
  uint64_t interrupts_seen_ = 0;  // by the foreground, when its last wait ended
  std::atomic<uint64_t> polls_waited_{0};
};

// The machine that the free functions of platform.h act on.
void install(machine* m);
machine* installed();

}  // namespace pc
