#include "platform/host/desktop/sound.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "platform/host/desktop/clock.h"
#include "platform/host/desktop/playout.h"
#include "platform/host/desktop/server_latency.h"
#include "platform/speaker_synth.h"

namespace lilypads::desktop {

namespace {

// The synthesiser renders the show's rate whatever device plays it (SDL converts), so a
// replacement device carries on the same stream.
constexpr int sample_rate_hz = show_sample_rate_hz;
// About 85 ms at 48 kHz: the device's thread (and a sound server's client library) wakes only 12
// times a second, which halves the program's CPU time against 21 ms buffers. Any size it grants
// will do: the show runs seconds ahead.
constexpr Uint16 wanted_buffer_samples = 4096;
constexpr MonotonicNs nanoseconds_per_millisecond = 1'000'000;
// How often the sound's own thread looks whether the device is still there (it is also woken
// when SDL reports a device gone, and when the device or the show leaves it more to render) and
// renders the sound on ahead of where it is.
constexpr MonotonicNs look_interval_ns = 100 * nanoseconds_per_millisecond;
// How long the show's start waits for the first attempt to open a device, so that a device that
// opens at once plays the show from its first sample; one that takes longer (a server that does
// not answer) joins later.
constexpr MonotonicNs first_attempt_wait_ns = 250 * nanoseconds_per_millisecond;
// How often a sound server is asked how late the sound is heard: a question costs the server next
// to nothing, and a few answers a second follow a latency that changes within a couple of
// seconds.
constexpr MonotonicNs latency_probe_interval_ns = 250 * nanoseconds_per_millisecond;
// How long the sound thread waits for the server to take its question's connection, and for an
// answer; and how long it leaves a server alone that did not take the connection.
constexpr MonotonicNs latency_probe_connect_ns = 200 * nanoseconds_per_millisecond;
constexpr MonotonicNs latency_probe_answer_ns = 100 * nanoseconds_per_millisecond;
constexpr MonotonicNs latency_probe_retry_ns = 2 * nanoseconds_per_second;
// A device that asks nothing for this long has stalled (it asks at least every buffer, 85 ms, and
// a null sink's bursts leave gaps of a buffer or two): what its server then says of its latency
// is let go for a while.
constexpr MonotonicNs device_stall_ns = 300 * nanoseconds_per_millisecond;
// How long the end waits for the sound's thread to close the device (an open or a close may hang
// on a stopped server; the program then ends without it, leaving the device to the process's
// end).
constexpr MonotonicNs stop_wait_ns = 200 * nanoseconds_per_millisecond;

// The sound thread renders this many samples at a time between looks at the lock, so the device's
// callback never waits for more than a copy of them.
constexpr std::size_t render_block_samples = 4096;

struct Sound {
  // The sound thread's own: only it opens, watches and closes the device while the show runs,
  // and only it renders the sound.
  SDL_AudioDeviceID device = 0;
  MonotonicNs device_opened_ns = 0;
  DeviceAttempts attempts;
  // Whether the device may play through a PulseAudio-protocol server, which can be asked how
  // late it plays; the connection that asks, once made; and when to ask next.
  bool device_on_server = false;
  ServerLatencyProbe* latency_probe = nullptr;
  MonotonicNs next_probe_ns = 0;
  MonotonicNs first_probe_ns = 0;  // the asks follow latency_probe_at_ns from here
  std::int64_t probes = 0;         // asked since then
  Renderer renderer = make_renderer(sample_rate_hz);
  std::array<std::int16_t, render_block_samples> rendered{};

  // Guards the rest, shared by the show's thread, the sound thread and the device's callback,
  // each of which holds it only for a few steps or a copy of samples: nothing renders under it.
  std::mutex mutex;
  std::condition_variable wake;  // the sound thread's sleep; and the show's wait for it
  bool stopping = false;         // the program ends: the sound thread is to finish
  bool thread_done = false;      // it has
  bool first_attempt_done = false;
  // A device opened while the clock ran without one: its first request finds where the sound is.
  bool rejoin_pending = false;
  SoundFormat format;
  HeardLatency latency;             // the device's: told afresh by every new one
  MonotonicNs last_request_ns = 0;  // the device's latest request; 0 before its first
  int devices_opened = 0;
  SoundClock clock = make_monotonic_clock();
  Playout playout = make_playout(sample_rate_hz);
};

// Never destroyed: a sound thread stuck in an open may outlive the end of the program.
Sound& sound = *new Sound;
bool sound_started = false;  // open_sound has run

MonotonicNs monotonic_now_ns() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
}

// ALSA's library prints its complaints (no sound card, no configuration) straight to standard
// error while SDL probes it. Loading it first and giving it a handler that drops them keeps a
// machine without sound quiet; SDL then loads the same copy.
void drop_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void quiet_alsa() {
  using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetErrorHandler = int (*)(ErrorHandler);
  void* alsa = SDL_LoadObject("libasound.so.2");
  if (alsa == nullptr) return;
  auto* set_handler =
      reinterpret_cast<SetErrorHandler>(SDL_LoadFunction(alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) set_handler(drop_alsa_error);
}

// Whether the program runs under Wine, which marks its own ntdll with wine_get_version.
bool under_wine() {
#ifdef _WIN32
  void* ntdll = SDL_LoadObject("ntdll.dll");
  if (ntdll == nullptr) return false;
  const bool wine = SDL_LoadFunction(ntdll, "wine_get_version") != nullptr;
  SDL_UnloadObject(ntdll);
  return wine;
#else
  return false;
#endif
}

// What the show says when it starts without a device. It looks for one for as long as it runs,
// and a device that appears joins. Wine chooses its sound driver once for the whole process:
// without a sound server it takes its ALSA driver where that loads (whatever ALSA reaches, often
// nothing) and keeps it, so a server started later is never heard by this show; with that driver
// turned off it finds the server. The show cannot tell which, so under Wine it says what to do.
const char* no_device_message() {
  return under_wine()
             ? "lilypads: no sound device: the show plays on silently (Wine may not find a "
               "sound server started later: start the show again to hear it)\n"
             : "lilypads: no sound device: the show plays on, and its sound joins it when a "
               "device appears\n";
}

// How long the device's buffer lasts; under the lock.
std::int64_t buffer_ns() {
  if (sound.format.buffer_samples == 0) return 0;
  return ns_in_clocks(clock_of_sample(sound.format.buffer_samples, sound.format.sample_rate_hz));
}

// How long after the sound clock passes a sample it is heard; under the lock.
std::int64_t latency_clocks() {
  if (sound.format.buffer_samples == 0) return 0;
  return clocks_in_ns(heard_latency_ns(sound.latency, buffer_ns()));
}

void fill_sound(void*, Uint8* stream, int length_bytes) {
  const std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(stream),
                                    static_cast<std::size_t>(length_bytes) / sizeof(std::int16_t));
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  const MonotonicNs previous_request_ns = sound.last_request_ns;
  if (previous_request_ns != 0 && now_ns - previous_request_ns > device_stall_ns)
    note_device_unsettled(sound.latency, now_ns);
  sound.last_request_ns = now_ns;
  if (!sound.clock.started) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  const std::int64_t here = read_clock(sound.clock, now_ns);
  if (sound.rejoin_pending || device_lapsed(sound.clock)) {
    if (!device_pulls_steadily(previous_request_ns, now_ns, buffer_ns())) {
      // Not playing yet: what it is given now would be heard out of place, if at all.
      std::fill(out.begin(), out.end(), std::int16_t{0});
      return;
    }
    // The sound joins the show where the clock is now, and the clock follows this device from
    // there: what it is given now is heard the device's latency later, when the picture, which
    // shows the clock less that latency, gets there.
    sound.rejoin_pending = false;
    rejoin_at(sound.playout, sample_at_or_after_clock(here, sample_rate_hz));
    switch_to_device(sound.clock, now_ns, buffer_ns());
    // What the server said of its latency before no longer holds.
    sound.latency = HeardLatency{};
    note_device_unsettled(sound.latency, now_ns);
  } else if (device_ran_dry(previous_request_ns, now_ns, buffer_ns())) {
    // What this request holds would be skipped by the server; the clock waits on meanwhile, and
    // the sound fades in again where it stopped.
    std::fill(out.begin(), out.end(), std::int16_t{0});
    break_sound(sound.playout);
    return;
  }
  fill_request(sound.playout, out);
  note_rendered(sound.clock, rendered_until_clock(sound.playout));
  if (renderer_fallen_short(sound.playout)) sound.wake.notify_all();
}

// Opens the default device, paused. The audio subsystem starts afresh with it, so a sound server
// that restarted (or first started) is found. May block for as long as a sound server takes to
// answer.
SDL_AudioDeviceID open_device(SoundFormat& format) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate_hz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = wanted_buffer_samples;
  wanted.callback = fill_sound;
  SDL_AudioSpec granted{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0 || granted.samples == 0) {
    if (device != 0) SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  format.sample_rate_hz = granted.freq;
  format.buffer_samples = granted.samples;
  return device;
}

void close_device() {
  if (sound.device != 0) SDL_CloseAudioDevice(sound.device);
  sound.device = 0;
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The sound thread, without a device: tries to open one.
void try_device() {
  SoundFormat format;
  const SDL_AudioDeviceID device = open_device(format);
  const MonotonicNs now_ns = monotonic_now_ns();
  if (device == 0) {
    note_attempt_failed(sound.attempts, now_ns);
    return;
  }
  sound.device = device;
  sound.device_opened_ns = now_ns;
  const char* driver = SDL_GetCurrentAudioDriver();
  // Whatever SDL's driver, but for those that write a file or nothing: ALSA's default device
  // plays to the server through its plug-in on most desktops (the plug-in's buffer then holds
  // far more than SDL's), and the server tells of the stream as of any other.
  const std::string_view driver_name = driver != nullptr ? driver : "";
  sound.device_on_server = driver_name != "disk" && driver_name != "dummy";
  sound.next_probe_ns = now_ns;
  sound.first_probe_ns = now_ns;
  sound.probes = 0;
  {
    const std::lock_guard lock(sound.mutex);
    sound.format = format;
    sound.latency = HeardLatency{};
    note_device_unsettled(sound.latency, now_ns);
    sound.last_request_ns = 0;
    ++sound.devices_opened;
    if (sound.clock.started) {
      sound.rejoin_pending = true;
    } else {
      // It carries the show from its first sample.
      sound.clock = make_device_clock(buffer_ns());
    }
  }
  // Until the show starts, the callback plays silence.
  SDL_PauseAudioDevice(device, 0);
}

// The sound thread, with a device: the device went (or stopped by itself), so the show goes on
// without sound, on the monotonic clock, until another is found.
void drop_device() {
  close_server_latency_probe(sound.latency_probe);
  sound.latency_probe = nullptr;
  close_device();
  const MonotonicNs now_ns = monotonic_now_ns();
  {
    const std::lock_guard lock(sound.mutex);
    sound.format = SoundFormat{};  // no device's buffer delays what is heard any more
    sound.latency = HeardLatency{};
    sound.rejoin_pending = false;
    switch_to_monotonic(sound.clock, now_ns);
  }
  note_device_gone(sound.attempts, sound.device_opened_ns, now_ns);
}

// The sound thread, with a device on a server, now and then: asks the server how late it plays.
// A server that does not take the question's connection is left alone for a while; one that
// answers nothing of the stream (PipeWire's says 0) leaves the latency estimated.
void probe_latency(MonotonicNs now_ns) {
  if (!sound.device_on_server || now_ns < sound.next_probe_ns) return;
  sound.next_probe_ns =
      latency_probe_at_ns(sound.first_probe_ns, ++sound.probes, latency_probe_interval_ns);
  if (sound.next_probe_ns <= now_ns) {
    // Fallen behind (a server slow to answer): the asks go on from now, not in a burst.
    sound.first_probe_ns = now_ns;
    sound.probes = 1;
    sound.next_probe_ns = latency_probe_at_ns(now_ns, 1, latency_probe_interval_ns);
  }
  if (sound.latency_probe == nullptr) {
    sound.latency_probe = open_server_latency_probe(latency_probe_connect_ns);
    if (sound.latency_probe == nullptr) {
      sound.next_probe_ns = now_ns + latency_probe_retry_ns;
      sound.first_probe_ns = sound.next_probe_ns;
      sound.probes = 0;
      return;
    }
  }
  const std::optional<std::int64_t> latency_ns =
      probe_stream_latency_ns(*sound.latency_probe, latency_probe_answer_ns);
  if (probe_failed(*sound.latency_probe)) {
    close_server_latency_probe(sound.latency_probe);
    sound.latency_probe = nullptr;
  }
  if (!latency_ns) return;
  const std::lock_guard lock(sound.mutex);
  note_server_latency(sound.latency, *latency_ns, monotonic_now_ns());
}

// The sound thread, with the lock: renders the sound on ahead of where it is: of what the device
// has been handed while one plays, of the clock while none does (so that a device that joins
// finds the show's samples there). The lock is let go while each block renders.
void render_sound(std::unique_lock<std::mutex>& lock) {
  while (!sound.stopping) {
    std::int64_t sound_at = sound.playout.handed_sample;
    if (!sound.clock.capped) {
      const std::int64_t clock = read_clock(sound.clock, monotonic_now_ns());
      sound_at = std::max(sound_at, sample_at_or_after_clock(clock, sample_rate_hz));
    }
    const std::int64_t count =
        plan_render(sound.playout, sound.renderer, sound_at, render_block_samples);
    if (count == 0) return;
    const std::span<std::int16_t> block =
        std::span(sound.rendered).first(static_cast<std::size_t>(count));
    lock.unlock();
    render_next(sound.renderer, block);
    lock.lock();
    store_rendered(sound.playout, block);
  }
}

void keep_sound() {
  std::unique_lock lock(sound.mutex);
  while (!sound.stopping) {
    lock.unlock();
    if (sound.device != 0) {
      if (SDL_GetAudioDeviceStatus(sound.device) == SDL_AUDIO_STOPPED) {
        drop_device();
      } else {
        probe_latency(monotonic_now_ns());
      }
    } else if (monotonic_now_ns() >= sound.attempts.next_attempt_ns) {
      try_device();
      const std::lock_guard first_lock(sound.mutex);
      sound.first_attempt_done = true;
      sound.wake.notify_all();
    }
    lock.lock();
    render_sound(lock);
    const MonotonicNs now_ns = monotonic_now_ns();
    MonotonicNs sleep_ns = look_interval_ns;
    if (sound.device == 0) {
      sleep_ns =
          std::clamp<MonotonicNs>(sound.attempts.next_attempt_ns - now_ns, 0, look_interval_ns);
    } else if (sound.device_on_server) {
      // Woken when the next ask is due, not at the next look: the asks' timing is what spreads
      // them over the rise and fall of the server's answers.
      sleep_ns = std::clamp<MonotonicNs>(sound.next_probe_ns - now_ns, 0, look_interval_ns);
    }
    if (sleep_ns > 0) sound.wake.wait_for(lock, std::chrono::nanoseconds(sleep_ns));
  }
  lock.unlock();
  close_server_latency_probe(sound.latency_probe);
  sound.latency_probe = nullptr;
  // Closing waits for SDL's own thread of the device, which may wait on a server for good; the
  // end does not wait for that (close_sound).
  close_device();
  // SDL keeps state of its own for each thread that calls it (its error message), and lets go of
  // it by itself only for threads it started.
  SDL_TLSCleanup();
  lock.lock();
  sound.thread_done = true;
  sound.wake.notify_all();
}

}  // namespace

void open_sound() {
  if (sound_started) return;
  sound_started = true;
  quiet_alsa();
  std::thread(keep_sound).detach();
  std::unique_lock lock(sound.mutex);
  sound.wake.wait_for(lock, std::chrono::nanoseconds(first_attempt_wait_ns),
                      [] { return sound.first_attempt_done; });
  if (sound.first_attempt_done && sound.devices_opened == 0)
    std::fputs(no_device_message(), stderr);
}

SoundFormat sound_format() {
  const std::lock_guard lock(sound.mutex);
  return sound.format;
}

bool sound_follows_device() {
  const std::lock_guard lock(sound.mutex);
  return sound.clock.capped;
}

int sound_devices_opened() {
  const std::lock_guard lock(sound.mutex);
  return sound.devices_opened;
}

std::int64_t sound_clock_now() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  return read_clock(sound.clock, now_ns);
}

void start_sound_clock() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  start_clock(sound.clock, now_ns);
}

std::int64_t sound_reach_clocks() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  const std::int64_t clock = read_clock(sound.clock, now_ns);
  return sound.clock.capped ? std::max(clock, sound.clock.rendered_until_clock) : clock;
}

void add_tone(const Tone& tone) {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  start_clock(sound.clock, now_ns);
  add_tone(sound.playout, tone);
}

void silence_tones_at(std::int64_t at) {
  const std::lock_guard lock(sound.mutex);
  silence_tones_at(sound.playout, at);
}

void set_timeline_ready(std::int64_t ready_clock) {
  const std::lock_guard lock(sound.mutex);
  set_ready_clock(sound.playout, ready_clock);
  if (renderer_fallen_short(sound.playout)) sound.wake.notify_all();
}

std::int64_t sound_latency_clocks() {
  const std::lock_guard lock(sound.mutex);
  return latency_clocks();
}

std::int64_t sound_stops_short_clocks() {
  return clock_of_sample(speaker_step_half_width_samples + 1, sample_rate_hz) + 1;
}

void handle_sound_event(const SDL_Event& event) {
  // Device numbers are reused once closed, so the event only prompts the sound thread to look.
  if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) sound.wake.notify_all();
}

bool close_sound() {
  if (!sound_started) return true;
  std::unique_lock lock(sound.mutex);
  // Waited for once already, in vain: the end does not wait again.
  if (sound.stopping) return sound.thread_done;
  sound.stopping = true;
  sound.wake.notify_all();
  return sound.wake.wait_for(lock, std::chrono::nanoseconds(stop_wait_ns),
                             [] { return sound.thread_done; });
}

}  // namespace lilypads::desktop
