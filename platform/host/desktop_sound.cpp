#include "platform/host/desktop_sound.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "platform/host/desktop_clock.h"
#include "platform/speaker_synth.h"

namespace lilypads::desktop {

namespace {

// What the show's sound is made in and what the recorder writes: asking for it spares SDL a
// conversion, and the disk driver's file then holds the recorder's samples.
constexpr int wanted_sample_rate_hz = 48'000;
// About 21 ms at 48 kHz: small enough for a short lead, large enough that the card's thread
// wakes only 47 times a second.
constexpr Uint16 wanted_buffer_samples = 1024;
// The tone list keeps tones this long after they end, far beyond any band-limited edge's reach.
constexpr std::int64_t keep_ended_tones_clocks = timer_clock_hz;
// Room for the tones within reach of the sound at once (a few dozen) without reallocating.
constexpr std::size_t tone_list_reserve = 256;

struct Sound {
  SDL_AudioDeviceID device = 0;
  SoundFormat format;
  bool opened = false;  // open_sound has run

  // Shared with the card's callback thread.
  std::mutex mutex;
  ShowClock clock = make_monotonic_clock();
  SpeakerState synth;       // made for the granted rate by open_sound
  std::vector<Tone> tones;  // the timeline from shortly before the sound's position on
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

// Device sample d sounds the show's sample d - lead: the first lead samples are silence, so the
// show clock (device position) stays a lead ahead of what is heard.
void fill_sound(void*, Uint8* stream, int length_bytes) {
  const std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(stream),
                                    static_cast<std::size_t>(length_bytes) / sizeof(std::int16_t));
  const MonotonicNs now_ns = monotonic_now_ns();
  const std::lock_guard lock(sound.mutex);
  const std::int64_t from =
      note_sound_request(sound.clock, now_ns, static_cast<std::int32_t>(out.size()));
  if (from < 0) {
    // Not the show's clock (any more): a card that came back after being given up plays nothing.
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  const std::int64_t first_show_sample = from - sound.format.lead_samples;
  const auto silent = static_cast<std::size_t>(
      std::clamp<std::int64_t>(-first_show_sample, 0, static_cast<std::int64_t>(out.size())));
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(silent), std::int16_t{0});
  if (silent == out.size()) return;
  render_speaker(sound.tones, sound.synth, out.subspan(silent));

  const std::int64_t keep_from =
      clock_of_sample(sound.synth.next_sample, sound.format.sample_rate_hz) -
      keep_ended_tones_clocks;
  const auto first_kept =
      std::find_if(sound.tones.begin(), sound.tones.end(),
                   [&](const Tone& tone) { return tone.end_clock >= keep_from; });
  sound.tones.erase(sound.tones.begin(), first_kept);
}

bool open_device() {
  quiet_alsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec wanted{};
  wanted.freq = wanted_sample_rate_hz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = wanted_buffer_samples;
  wanted.callback = fill_sound;
  SDL_AudioSpec granted{};
  // Any rate and buffer size will do (the synthesiser renders at any rate); SDL converts format
  // and channels if the card wants others.
  sound.device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (sound.device == 0 || granted.freq <= 0 || granted.samples == 0) {
    if (sound.device != 0) SDL_CloseAudioDevice(sound.device);
    sound.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  sound.format.sample_rate_hz = granted.freq;
  sound.format.buffer_samples = granted.samples;
  sound.format.lead_samples = lead_samples_for_buffer(granted.samples, granted.freq);
  return true;
}

void give_up_card(MonotonicNs now_ns) {
  const std::lock_guard lock(sound.mutex);
  switch_to_monotonic(sound.clock, now_ns);
}

}  // namespace

void open_sound() {
  if (sound.opened) return;
  sound.opened = true;
  sound.tones.reserve(tone_list_reserve);
  if (!open_device()) return;
  const std::lock_guard lock(sound.mutex);
  sound.clock = make_sound_clock(sound.format.sample_rate_hz, sound.format.buffer_samples);
  sound.synth = make_speaker_state(sound.format.sample_rate_hz);
}

SoundFormat sound_format() {
  return sound.format;
}

bool show_clock_follows_card() {
  const std::lock_guard lock(sound.mutex);
  return follows_sound(sound.clock);
}

std::int64_t show_clock_now() {
  const MonotonicNs now_ns = monotonic_now_ns();
  bool starting = false;
  std::int64_t clock = 0;
  {
    const std::lock_guard lock(sound.mutex);
    starting = !sound.clock.started;
    start_clock(sound.clock, now_ns);
    clock = read_clock(sound.clock, now_ns);
  }
  // The card's first request must find the clock started, so it starts only now.
  if (starting && sound.device != 0) SDL_PauseAudioDevice(sound.device, 0);
  return clock;
}

std::int64_t picture_delay_clocks() {
  return clock_of_sample(sound.format.lead_samples, std::max(1, sound.format.sample_rate_hz));
}

void add_tone(const Tone& tone) {
  const std::lock_guard lock(sound.mutex);
  sound.tones.push_back(tone);
}

void silence_tones_at(std::int64_t at) {
  const std::lock_guard lock(sound.mutex);
  std::erase_if(sound.tones, [&](const Tone& tone) { return tone.start_clock >= at; });
  for (Tone& tone : sound.tones)
    tone.end_clock = std::min(tone.end_clock, at);
}

void handle_sound_event(const SDL_Event& event) {
  if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0 &&
      event.adevice.which == sound.device && sound.device != 0) {
    give_up_card(monotonic_now_ns());
  }
}

void check_sound_card() {
  if (sound.device != 0 && SDL_GetAudioDeviceStatus(sound.device) == SDL_AUDIO_STOPPED) {
    give_up_card(monotonic_now_ns());
  }
}

void close_sound() {
  if (sound.device != 0) {
    SDL_CloseAudioDevice(sound.device);
    sound.device = 0;
  }
  if (SDL_WasInit(SDL_INIT_AUDIO) != 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace lilypads::desktop
