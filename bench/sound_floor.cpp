// sound_floor: the least a program that plays sound through SDL costs. It opens the default
// device as the desktop program does (48 kHz, mono, 16-bit, a 4096-sample buffer, any size SDL
// grants) and plays a quiet square wave until SIGTERM or SIGINT; nothing else runs. The CPU
// benchmark (desktop_cpu) runs it beside the show as the floor the show's own cost is held to.
#include <SDL.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int sample_rate_hz = 48'000;
constexpr Uint16 buffer_samples = 4096;
constexpr int half_period_samples = sample_rate_hz / 440 / 2;
constexpr std::int16_t amplitude = 2000;

int phase = 0;

void fill_square_wave(void*, Uint8* stream, int length_bytes) {
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const int samples = length_bytes / static_cast<int>(sizeof(std::int16_t));
  for (int i = 0; i < samples; ++i) {
    out[i] = phase < half_period_samples ? amplitude : static_cast<std::int16_t>(-amplitude);
    phase = (phase + 1) % (2 * half_period_samples);
  }
}

}  // namespace

int main() {
  // Blocked before SDL starts any thread, so that every thread leaves them to sigwait: the main
  // thread then sleeps until the end without waking.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "sound_floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec wanted{};
  wanted.freq = sample_rate_hz;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = buffer_samples;
  wanted.callback = fill_square_wave;
  SDL_AudioSpec granted{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0) {
    std::fprintf(stderr, "sound_floor: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  int signal_number = 0;
  sigwait(&ending, &signal_number);
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  return 0;
}
