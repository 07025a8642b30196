// When the desktop's sound thread tries to open a sound device again, while it has none. Pure:
// every call is told the monotonic time.
#pragma once

#include "platform/host/desktop/clock.h"

namespace lilypads::desktop {

// When to try to open a device next, while there is none. Attempts follow each other
// first_retry_ns apart at first, twice as far after each failure, up to longest_retry_ns: a device
// that appears is found within about half a second (plus what opening it takes), while a machine
// with none spends next to nothing looking. A device that went after working at least
// device_worked_ns is looked for again at once; one that died sooner counts as a failure, so a
// device that dies whenever it opens is not reopened at once again and again.
struct DeviceAttempts {
  int failures = 0;  // attempts (or devices that died young) in a row that did not work
  MonotonicNs next_attempt_ns = 0;
};
inline constexpr std::int64_t first_retry_ns = 100'000'000;
inline constexpr std::int64_t longest_retry_ns = 500'000'000;
inline constexpr std::int64_t device_worked_ns = nanoseconds_per_second;

// An attempt at now_ns found no device.
void note_attempt_failed(DeviceAttempts& attempts, MonotonicNs now_ns);
// The device opened at opened_ns went at now_ns.
void note_device_gone(DeviceAttempts& attempts, MonotonicNs opened_ns, MonotonicNs now_ns);

}  // namespace lilypads::desktop
