#include "platform/host/desktop/sound.h"

#include <dlfcn.h>

#include <chrono>
#include <mutex>
#include <span>

#include "platform/host/desktop/clock.h"
#include "platform/host/desktop/playout.h"
#include "platform/speaker_synth.h"

namespace lilypads::desktop {

namespace {

// What the show's sound is made in and what the recorder writes: the synthesiser renders this
// rate whatever device plays it (SDL converts), so a replacement device carries on the same
// stream, and a device at this rate plays the recorder's samples.
constexpr int sample_rate_hz = 48'000;
// About 85 ms at 48 kHz: the device's thread (and a sound server's client library) wakes only 12
// times a second, which halves the program's CPU time against 21 ms buffers. Any size it grants
// will do: the show runs seconds ahead.
constexpr Uint16 wanted_buffer_samples = 4096;
// A lost device is replaced within this; if none can be opened (or each one dies at once) by
// then, the show goes on silently.
constexpr MonotonicNs replace_within_ns = nanoseconds_per_second;
// Attempts to open a replacement come this far apart.
constexpr MonotonicNs attempt_interval_ns = nanoseconds_per_second / 4;

struct Sound {
  SDL_AudioDeviceID device = 0;
  SoundFormat format;
  bool opened = false;  // open_sound has run
  int devices_opened = 0;
  MonotonicNs device_opened_ns = 0;
  MonotonicNs lost_since_ns = -1;  // a device went and none has lasted since; -1: none went
  MonotonicNs next_attempt_ns = 0;

  // Shared with the device's callback thread.
  std::mutex mutex;
  SoundClock clock = make_monotonic_clock();
  Playout playout = make_playout(sample_rate_hz);
};

Sound sound;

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
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (alsa == nullptr) return;
  auto* set_handler = reinterpret_cast<SetErrorHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) set_handler(drop_alsa_error);
}

void fill_sound(void*, Uint8* stream, int length_bytes) {
  const std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(stream),
                                    static_cast<std::size_t>(length_bytes) / sizeof(std::int16_t));
  const std::lock_guard lock(sound.mutex);
  if (!sound.clock.started) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  fill_request(sound.playout, out);
  note_rendered(sound.clock, rendered_until_clock(sound.playout));
}

// Opens the default device, paused. The audio subsystem starts afresh with it, so a sound server
// that restarted is found again.
bool open_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate_hz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = wanted_buffer_samples;
  wanted.callback = fill_sound;
  SDL_AudioSpec granted{};
  sound.device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (sound.device == 0 || granted.samples == 0) {
    if (sound.device != 0) SDL_CloseAudioDevice(sound.device);
    sound.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  sound.format.sample_rate_hz = granted.freq;
  sound.format.buffer_samples = granted.samples;
  ++sound.devices_opened;
  sound.device_opened_ns = monotonic_now_ns();
  return true;
}

void close_device() {
  if (sound.device != 0) SDL_CloseAudioDevice(sound.device);
  sound.device = 0;
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void go_silent(MonotonicNs now_ns) {
  sound.lost_since_ns = -1;
  sound.format = SoundFormat{};  // no device's buffer delays what is heard any more
  const std::lock_guard lock(sound.mutex);
  switch_to_monotonic(sound.clock, now_ns);
}

// The device is gone: the sound holds where it stopped until a replacement plays on from there.
void lose_device(MonotonicNs now_ns) {
  close_device();
  if (sound.lost_since_ns < 0) sound.lost_since_ns = now_ns;
  sound.next_attempt_ns = now_ns;
}

void try_replacement(MonotonicNs now_ns) {
  if (now_ns < sound.next_attempt_ns) return;
  if (now_ns - sound.lost_since_ns >= replace_within_ns) {
    go_silent(now_ns);
    return;
  }
  if (!open_device()) {
    sound.next_attempt_ns = now_ns + attempt_interval_ns;
    return;
  }
  {
    const std::lock_guard lock(sound.mutex);
    break_sound(sound.playout);
  }
  SDL_PauseAudioDevice(sound.device, 0);
}

}  // namespace

void open_sound() {
  if (sound.opened) return;
  sound.opened = true;
  quiet_alsa();
  if (!open_device()) return;
  const std::lock_guard lock(sound.mutex);
  sound.clock = make_device_clock();
}

SoundFormat sound_format() {
  return sound.format;
}

bool sound_follows_device() {
  const std::lock_guard lock(sound.mutex);
  return sound.clock.capped;
}

int sound_devices_opened() {
  return sound.devices_opened;
}

std::int64_t sound_clock_now() {
  const MonotonicNs now_ns = monotonic_now_ns();
  bool starting = false;
  std::int64_t clock = 0;
  {
    const std::lock_guard lock(sound.mutex);
    starting = !sound.clock.started;
    start_clock(sound.clock, now_ns);
    clock = read_clock(sound.clock, now_ns);
  }
  // The device's first request must find the clock started, so it starts only now.
  if (starting && sound.device != 0) SDL_PauseAudioDevice(sound.device, 0);
  return clock;
}

std::int64_t sound_reach_clocks() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  const std::int64_t clock = read_clock(sound.clock, now_ns);
  return sound.clock.capped ? std::max(clock, sound.clock.rendered_until_clock) : clock;
}

void add_tone(const Tone& tone) {
  const std::lock_guard lock(sound.mutex);
  add_tone(sound.playout, tone);
}

void silence_tones_at(std::int64_t at) {
  const std::lock_guard lock(sound.mutex);
  silence_tones_at(sound.playout, at);
}

void set_timeline_ready(std::int64_t ready_clock) {
  const std::lock_guard lock(sound.mutex);
  set_ready_clock(sound.playout, ready_clock);
}

std::int64_t sound_latency_clocks() {
  return clock_of_sample(sound.format.buffer_samples, sample_rate_hz);
}

std::int64_t sound_stops_short_clocks() {
  return clock_of_sample(speaker_step_half_width_samples + 1, sample_rate_hz) + 1;
}

void handle_sound_event(const SDL_Event& event) {
  // Device numbers are reused once closed, so the event only prompts a look at the device.
  if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) check_sound_device();
}

void check_sound_device() {
  const MonotonicNs now_ns = monotonic_now_ns();
  if (sound.device != 0) {
    if (SDL_GetAudioDeviceStatus(sound.device) == SDL_AUDIO_STOPPED) {
      lose_device(now_ns);
    } else if (sound.lost_since_ns >= 0 && now_ns - sound.device_opened_ns >= replace_within_ns) {
      sound.lost_since_ns = -1;  // the replacement has lasted
    }
  }
  if (sound.device == 0 && sound.lost_since_ns >= 0) try_replacement(now_ns);
}

void close_sound() {
  close_device();
}

}  // namespace lilypads::desktop
