/*
 * Parses the alert's name and carries it out when the line changes. A bell is one write; a flash
 * stays on until its deadline, which the sleep hooks hand to the machine and check on waking.
 */
#include "platform/host/console/alert.h"

namespace host {

bool parse_alert(const std::string& word, alert_kind& kind) {
  if (word == "none") return kind = alert_kind::none, true;
  if (word == "bell") return kind = alert_kind::bell, true;
  if (word == "blink") return kind = alert_kind::blink, true;
  return false;
}

void line_alert::line_changed() {
  switch (kind_) {
    case alert_kind::none:
      return;
    case alert_kind::bell:
      write_("\a");
      return;
    case alert_kind::blink:
      // A loss and a return close together make one flash, a little longer.
      if (!flashing_) write_(flash_on);
      flashing_ = true;
      // A change 100 ms into a flash moves its end from 150 to 250 ms.
      flash_ends_ = pc::clock::now() + flash_length;
      return;
  }
}

void line_alert::finish() {
  if (!flashing_) return;
  flashing_ = false;
  write_(flash_off);
}

pc::clock::time_point line_alert::before_sleep(std::vector<pc::wait_slot>&) {
  return flash_ends_;
}

void line_alert::after_sleep(const pc::wait_slot*, size_t, pc::clock::time_point now) {
  // Something else may have ended the sleep early.
  if (now >= flash_ends_) finish();
}

}  // namespace host
