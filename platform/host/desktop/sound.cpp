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

#include "platform/host/desktop/device_life.h"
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
// How long the sound thread waits for the server to take its question's connection, and for an
// answer.
constexpr MonotonicNs latency_probe_connect_ns = 200 * nanoseconds_per_millisecond;
constexpr MonotonicNs latency_probe_answer_ns = 100 * nanoseconds_per_millisecond;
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
  // Whether the device may play through a PulseAudio-protocol server, which can be asked how
  // late it plays; the connection that asks, once made; and when to ask next.
  bool device_on_server = false;
  ServerLatencyProbe* latency_probe = nullptr;
  Renderer renderer = make_renderer(sample_rate_hz);
  std::array<std::int16_t, render_block_samples> rendered{};

  // Guards the rest, shared by the show's thread, the sound thread and the device's callback,
  // each of which holds it only for a few steps or a copy of samples: nothing renders under it.
  std::mutex mutex;
  std::condition_variable wake;  // the sound thread's sleep; and the show's wait for it
  bool stopping = false;         // the program ends: the sound thread is to finish
  bool thread_done = false;      // it has
  bool first_attempt_done = false;
  DeviceLife life;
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

void fill_sound(void*, Uint8* stream, int length_bytes) {
  const std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(stream),
                                    static_cast<std::size_t>(length_bytes) / sizeof(std::int16_t));
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  const RequestAction action = note_device_request(sound.life, now_ns);
  switch (action.kind) {
    case RequestAction::Kind::silence:
      std::fill(out.begin(), out.end(), std::int16_t{0});
      return;
    case RequestAction::Kind::ran_dry:
      // The sound fades in again where it stopped.
      std::fill(out.begin(), out.end(), std::int16_t{0});
      break_sound(sound.playout);
      return;
    case RequestAction::Kind::join_and_play:
      rejoin_at(sound.playout, action.join_sample);
      break;
    case RequestAction::Kind::play:
      break;
  }
  fill_request(sound.playout, out);
  note_samples_handed(sound.life, rendered_until_clock(sound.playout));
  if (renderer_fallen_short(sound.playout)) sound.wake.notify_all();
}

// Whether SDL may start its PulseAudio driver: no driver is named (it comes first), or one of
// those named is it (SDL takes "pulse" for it too).
bool pulseaudio_driver_allowed() {
  const char* named = SDL_GetHint(SDL_HINT_AUDIODRIVER);
  if (named == nullptr || *named == '\0') return true;
  std::string_view drivers = named;
  while (!drivers.empty()) {
    const std::size_t comma = std::min(drivers.find(','), drivers.size());
    const std::string_view driver = drivers.substr(0, comma);
    for (const std::string_view pulseaudio : {"pulseaudio", "pulse"}) {
      if (driver.size() == pulseaudio.size() &&
          SDL_strncasecmp(driver.data(), pulseaudio.data(), driver.size()) == 0)
        return true;
    }
    drivers.remove_prefix(std::min(comma + 1, drivers.size()));
  }
  return false;
}

// Whether starting SDL's sound now would bring the program down: SDL 2.26's PulseAudio driver,
// as it starts, copies the names of the server's default sink and source without looking, and
// dies on a server that has none (its only sink unloaded, a card unplugged). Such a server has
// nothing to play to anyway: the attempt fails, and a later one finds the sink that comes.
bool sound_start_would_crash() {
  return pulseaudio_driver_allowed() &&
         server_lacks_default_device(latency_probe_connect_ns + latency_probe_answer_ns);
}

// Opens the default device, paused. The audio subsystem starts afresh with it, so a sound server
// that restarted (or first started) is found. May block for as long as a sound server takes to
// answer.
SDL_AudioDeviceID open_device(SoundFormat& format) {
  if (sound_start_would_crash()) return 0;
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

// When the sound thread, without a device, tries to open one next.
MonotonicNs next_attempt_ns() {
  const std::lock_guard lock(sound.mutex);
  return sound.life.attempts.next_attempt_ns;
}

// The sound thread, without a device: tries to open one.
void try_device() {
  SoundFormat format;
  const SDL_AudioDeviceID device = open_device(format);
  const MonotonicNs now_ns = monotonic_now_ns();
  if (device == 0) {
    const std::lock_guard lock(sound.mutex);
    note_device_open_failed(sound.life, now_ns);
    return;
  }
  sound.device = device;
  const char* driver = SDL_GetCurrentAudioDriver();
  // Whatever SDL's driver, but for those that write a file or nothing: ALSA's default device
  // plays to the server through its plug-in on most desktops (the plug-in's buffer then holds
  // far more than SDL's), and the server tells of the stream as of any other.
  const std::string_view driver_name = driver != nullptr ? driver : "";
  sound.device_on_server = driver_name != "disk" && driver_name != "dummy";
  {
    const std::lock_guard lock(sound.mutex);
    note_device_opened(sound.life, now_ns, format.sample_rate_hz, format.buffer_samples);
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
  const std::lock_guard lock(sound.mutex);
  note_device_went(sound.life, now_ns);
}

// The sound thread, with a device on a server, now and then: asks the server how late it plays.
// A server that does not take the question's connection is left alone for a while; one that
// answers nothing of the stream (PipeWire's says 0) leaves the latency estimated.
void probe_latency(MonotonicNs now_ns) {
  {
    const std::lock_guard lock(sound.mutex);
    if (!sound.device_on_server || !latency_probe_due(sound.life.probes, now_ns)) return;
    note_latency_probe_made(sound.life.probes, now_ns);
  }
  if (sound.latency_probe == nullptr) {
    sound.latency_probe = open_server_latency_probe(latency_probe_connect_ns);
    if (sound.latency_probe == nullptr) {
      const std::lock_guard lock(sound.mutex);
      note_latency_probe_unreachable(sound.life.probes, now_ns);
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
  note_latency_answer(sound.life, *latency_ns, monotonic_now_ns());
}

// The sound thread, with the lock: renders the sound on ahead of where it is: of what the device
// has been handed while one plays, of the clock while none does (so that a device that joins
// finds the show's samples there). The lock is let go while each block renders.
void render_sound(std::unique_lock<std::mutex>& lock) {
  while (!sound.stopping) {
    std::int64_t sound_at = sound.playout.handed_sample;
    if (!device_carries_clock(sound.life)) {
      const std::int64_t clock = advance_sound_clock(sound.life, monotonic_now_ns());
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
    } else if (monotonic_now_ns() >= next_attempt_ns()) {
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
      sleep_ns = std::clamp<MonotonicNs>(sound.life.attempts.next_attempt_ns - now_ns, 0,
                                         look_interval_ns);
    } else if (sound.device_on_server) {
      // Woken when the next ask is due, not at the next look: the asks' timing is what spreads
      // them over the rise and fall of the server's answers.
      sleep_ns = std::clamp<MonotonicNs>(sound.life.probes.next_ns - now_ns, 0, look_interval_ns);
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
  if (sound.first_attempt_done && sound.life.devices_opened == 0)
    std::fputs(no_device_message(), stderr);
}

SoundFormat sound_format() {
  const std::lock_guard lock(sound.mutex);
  return {sound.life.sample_rate_hz, sound.life.buffer_samples};
}

bool sound_follows_device() {
  const std::lock_guard lock(sound.mutex);
  return device_carries_clock(sound.life);
}

int sound_devices_opened() {
  const std::lock_guard lock(sound.mutex);
  return sound.life.devices_opened;
}

std::int64_t sound_clock_now() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  return advance_sound_clock(sound.life, now_ns);
}

void start_sound_clock() {
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  start_sound_clock_at(sound.life, now_ns);
}

void load_tones(std::span<const Tone> tones) {
  const std::lock_guard lock(sound.mutex);
  load_timeline(sound.playout, tones);
  sound.wake.notify_all();
}

std::int64_t sound_latency_clocks() {
  const std::lock_guard lock(sound.mutex);
  return heard_latency_clocks(sound.life);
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
