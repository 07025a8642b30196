/*
 * Each failure in a row lengthens the wait before the next attempt; a device that lasted long
 * enough clears the count.
 */
#include "platform/host/desktop/device_attempts.h"

#include <algorithm>

namespace lilypads::desktop {

void note_attempt_failed(DeviceAttempts& attempts, MonotonicNs now_ns) {
  ++attempts.failures;
  MonotonicNs interval = first_retry_ns;
  // Stopping at the cap keeps many failures from overflowing: 100, 200, 400, then 800 cut to 500
  // ms.
  for (int i = 1; i < attempts.failures && interval < longest_retry_ns; ++i)
    interval *= 2;
  attempts.next_attempt_ns = now_ns + std::min(interval, longest_retry_ns);
}

void note_device_gone(DeviceAttempts& attempts, MonotonicNs opened_ns, MonotonicNs now_ns) {
  if (now_ns - opened_ns >= device_worked_ns) {
    attempts.failures = 0;
    attempts.next_attempt_ns = now_ns;
  } else {
    // The count carries on, so repeated early deaths wait longer each time, up to the cap.
    note_attempt_failed(attempts, now_ns);
  }
}

}  // namespace lilypads::desktop
