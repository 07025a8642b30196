// The recorder's video: the whole run as H.264 and AAC in MP4 or VP9 and Opus in WebM, read back
// with FFmpeg's demuxers and decoders, turned into frames at the frame rate as a player shows
// them, and compared with the run's own screens, the recorder's pictures and its sound.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "app/record/recorder.h"
#include "app/video/ffmpeg_handles.h"
#include "app/video/video.h"
#include "platform/palette.h"
#include "platform/sharp_scale.h"
#include "show/singer.h"
#include "tests/support/recorder_run.h"
#include "tests/support/support.h"

namespace lilypads {
namespace {

namespace fs = std::filesystem;

// Three output pixels to a screen pixel, the least at which 4:2:0 colour, shared by each 2 x 2
// output pixels, can stay inside single screen pixels (at 2x an eye's outline takes the colour
// of its neighbours); at the default frame rate, where frames are closest.
constexpr VideoOptions test_video{960, 720, 60};

// A decoded frame may differ this much from what was encoded: H.264 and VP9 at the quality the
// recorder uses and 4:2:0 colour leave about one unit at pixel centres, where a wrong scaling,
// colour matrix or range differs by tens.
constexpr double max_mean_channel_error = 3.0;
// Above this level the speaker sounds; the synthesiser's square wave peaks near 0.25.
constexpr float sound_threshold = 0.02f;
// Well within one frame at the default 60 frames per second: AAC's short blocks (128 samples)
// may smear an onset by that much, and Opus's 2.5 ms overlap by as much. The encoders' start-up
// delays (1024 samples for AAC, 312 for Opus), were they not compensated, would put the sound 21
// or 6.5 ms late.
constexpr double max_sound_offset_seconds = 128.0 / 48'000;
// A key frame at least this often.
constexpr std::int64_t key_frame_interval_seconds = 4;

// What a format holds and how closely it keeps time.
struct FilmFormat {
  const char* extension;
  AVCodecID video_codec, audio_codec;
  // A time in the file is a whole number of these: MP4 keeps the frame rate's own times, WebM
  // whole milliseconds, each nearer than half a frame to its frame.
  double time_step_seconds;
  // The decoder's frames of sound, in samples: the decoder gives whole frames, up to one more
  // than was encoded.
  int sound_frame_samples;
};
constexpr FilmFormat mp4{".mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, 0.0, 1024};
constexpr FilmFormat webm{".webm", AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, 0.001, 960};
// How far below the square waves the codecs keep their error at the recorder's rate: AAC measures
// 39 dB, Opus 33 dB; a sound shifted by one sample sinks to 18 dB.
constexpr double min_sound_to_noise_db = 30.0;
constexpr FilmFormat film_formats[] = {mp4, webm};
void PrintTo(const FilmFormat& format, std::ostream* out) {
  *out << format.extension;
}

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::ScaleContextPtr;
using InputPtr = ffmpeg::InputFormatPtr;

struct StreamInfo {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  AVColorSpace colour_space = AVCOL_SPC_UNSPECIFIED;
  int sample_rate_hz = 0, channels = 0;
};

// What reading a video back found.
struct ReadBack {
  std::string error;  // empty if it could be read
  std::vector<StreamInfo> streams;
  std::vector<double> frame_seconds;  // each decoded picture's time, in display order
  std::vector<double> key_seconds;    // the times of the video's key frames, as its packets say
  double video_end_seconds = 0.0;     // the time the last picture ends, by its packet's length
  double duration_seconds = 0.0;      // the film's length, as its container gives it
  std::vector<std::vector<Rgb>> wanted_frames;  // the pictures asked for, as RGB
  std::vector<float> sound;                     // the decoded sound, mono
  double sound_start_seconds = 0.0;             // the time of sound[0]
};

double seconds(std::int64_t pts, AVRational time_base) {
  return static_cast<double>(pts) * av_q2d(time_base);
}

// Opens, decodes and checks one stream's packets; frames go to on_frame.
struct StreamDecoder {
  int index = -1;
  CodecContextPtr codec;

  std::string open(const AVStream& stream) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr) return "no decoder";
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream.codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
      return "cannot open decoder";
    }
    codec->pkt_timebase = stream.time_base;
    index = stream.index;
    return {};
  }

  template <typename OnFrame>
  bool decode(const AVPacket* packet, AVFrame* frame, OnFrame on_frame) {
    if (avcodec_send_packet(codec.get(), packet) < 0) return false;
    for (;;) {
      const int status = avcodec_receive_frame(codec.get(), frame);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
      if (status < 0) return false;
      on_frame(*frame);
      av_frame_unref(frame);
    }
  }
};

// Reads the video at path: its streams, every picture's time, the key frames, the pictures
// numbered wanted (in display order) as RGB, and all of its sound.
ReadBack read_video(const std::string& path, const std::vector<std::size_t>& wanted) {
  ReadBack result;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    result.error = "cannot open";
    return result;
  }
  InputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    result.error = "no stream info";
    return result;
  }
  result.duration_seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
  StreamDecoder video, audio;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream& stream = *input->streams[i];
    const AVCodecParameters& p = *stream.codecpar;
    result.streams.push_back({p.codec_type, p.codec_id, p.width, p.height, p.color_space,
                              p.sample_rate, p.ch_layout.nb_channels});
    StreamDecoder& decoder = p.codec_type == AVMEDIA_TYPE_VIDEO ? video : audio;
    if (decoder.index < 0) result.error = decoder.open(stream);
    if (!result.error.empty()) return result;
  }
  if (video.index < 0 || audio.index < 0) {
    result.error = "a stream is missing";
    return result;
  }
  const AVRational video_time_base = input->streams[video.index]->time_base;
  const AVRational audio_time_base = input->streams[audio.index]->time_base;
  const int audio_padding = input->streams[audio.index]->codecpar->initial_padding;

  ScaleContextPtr to_rgb;
  result.wanted_frames.resize(wanted.size());
  auto on_video = [&](const AVFrame& frame) {
    const std::size_t number = result.frame_seconds.size();
    result.frame_seconds.push_back(seconds(frame.best_effort_timestamp, video_time_base));
    if (std::find(wanted.begin(), wanted.end(), number) == wanted.end()) return;
    if (!to_rgb) {
      to_rgb.reset(sws_getContext(
          frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
          frame.height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(to_rgb.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    }
    std::vector<Rgb> rgb(static_cast<std::size_t>(frame.width) *
                         static_cast<std::size_t>(frame.height));
    std::uint8_t* out = &rgb.front().r;
    const int out_stride = frame.width * 3;
    sws_scale(to_rgb.get(), frame.data, frame.linesize, 0, frame.height, &out, &out_stride);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i] == number) result.wanted_frames[i] = rgb;
    }
  };
  auto on_audio = [&](const AVFrame& frame) {
    // The time of the first sample kept. The encoder's start-up samples lie before zero: FFmpeg's
    // AAC decoder drops them and moves pts past them, its Opus decoder drops them (the codec
    // delay WebM's track gives) and leaves pts where the packet began.
    if (result.sound.empty()) {
      result.sound_start_seconds = seconds(frame.pts, audio_time_base);
      if (frame.pts < 0) result.sound_start_seconds += static_cast<double>(audio_padding) / 48'000;
    }
    // Both decoders give planar or packed float; mono is the same either way.
    const auto* samples = reinterpret_cast<const float*>(frame.extended_data[0]);
    result.sound.insert(result.sound.end(), samples, samples + frame.nb_samples);
  };

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  bool decoded = true;
  while (decoded && av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == video.index) {
      if ((packet->flags & AV_PKT_FLAG_KEY) != 0)
        result.key_seconds.push_back(seconds(packet->pts, video_time_base));
      result.video_end_seconds = std::max(result.video_end_seconds,
                                          seconds(packet->pts + packet->duration, video_time_base));
      decoded = video.decode(packet.get(), frame.get(), on_video);
    } else {
      decoded = audio.decode(packet.get(), frame.get(), on_audio);
    }
    av_packet_unref(packet.get());
  }
  decoded = decoded && video.decode(nullptr, frame.get(), on_video) &&
            audio.decode(nullptr, frame.get(), on_audio);
  if (!decoded) result.error = "cannot decode";
  std::sort(result.key_seconds.begin(), result.key_seconds.end());
  return result;
}

using testing::whole_show;

double clock_seconds(std::int64_t clock) {
  return static_cast<double>(clock) / static_cast<double>(timer_clock_hz);
}

// Frame k's moment at fps frames a second.
std::int64_t frame_clock(std::int64_t k, int fps) {
  return std::llround(static_cast<double>(k) * static_cast<double>(timer_clock_hz) / fps);
}

// The frames at the frame rate that cover the run, the last one starting before its end.
std::int64_t run_frames(const virtual_host::Run& recording, int fps) {
  return static_cast<std::int64_t>(std::ceil(clock_seconds(recording.end_clock) * fps));
}

// The film the rule asks for: the frames (at the frame rate) whose picture differs from the one
// before, the first, and where the picture stood still for key_frame_interval_seconds since the
// last key frame, a key frame of the same picture.
struct ExpectedFilm {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> keys;
};
ExpectedFilm expected_film(const virtual_host::Run& recording, int fps) {
  ExpectedFilm film;
  Framebuffer written{};
  std::int64_t last_key = 0;
  for (std::int64_t k = 0; k < run_frames(recording, fps); ++k) {
    const Framebuffer& screen = virtual_host::screen_at(recording, frame_clock(k, fps));
    const bool key = k == 0 || k - last_key >= key_frame_interval_seconds * fps;
    if (!key && screen == written) continue;
    film.starts.push_back(k);
    if (key) film.keys.push_back(k), last_key = k;
    written = screen;
  }
  return film;
}

// The film frame a player shows at frame k of the frame rate: the last that started by then.
std::size_t shown_at(const std::vector<double>& frame_seconds, std::int64_t k, int fps) {
  const double moment = (static_cast<double>(k) + 0.5) / fps;
  const auto after = std::upper_bound(frame_seconds.begin(), frame_seconds.end(), moment);
  return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - frame_seconds.begin(), 1) - 1);
}

// The moments the tests look at, as frames at the frame rate: 1 s, 95 s (after the eye fill),
// the frames either side of the first change of picture after 1 s, which a frame off in time
// would get wrong, the first key frame that repeats a still picture, and the last frame.
struct CheckedMoments {
  std::int64_t at_1_s = 0, at_95_s = 0, before_change = 0, after_change = 0, still_key = 0,
               last = 0;
  std::vector<std::int64_t> list() const {
    return {at_1_s, at_95_s, before_change, after_change, still_key, last};
  }
};

CheckedMoments checked_moments(const virtual_host::Run& recording, int fps) {
  CheckedMoments moments;
  moments.at_1_s = fps;
  moments.at_95_s = 95 * std::int64_t{fps};
  moments.last = run_frames(recording, fps) - 1;
  for (std::int64_t k = moments.at_1_s + 1; k <= moments.last; ++k) {
    if (virtual_host::screen_at(recording, frame_clock(k, fps)) !=
        virtual_host::screen_at(recording, frame_clock(k - 1, fps))) {
      moments.before_change = k - 1;
      moments.after_change = k;
      break;
    }
  }
  for (const std::int64_t key : expected_film(recording, fps).keys) {
    if (key > 0 && virtual_host::screen_at(recording, frame_clock(key, fps)) ==
                       virtual_host::screen_at(recording, frame_clock(key - 1, fps))) {
      moments.still_key = key;
      break;
    }
  }
  return moments;
}

// The types of the top-level boxes of an MP4 file, in order, each followed by a space.
std::string top_level_boxes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::array<char, 8> box{};  // a big-endian size, then the type
  std::string boxes;
  while (file.read(box.data(), box.size())) {
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size = size << 8 | static_cast<std::uint8_t>(box[static_cast<std::size_t>(i)]);
    boxes += std::string(box.data() + 4, 4) + " ";
    if (size < box.size()) break;
    file.seekg(static_cast<std::streamoff>(size - box.size()), std::ios::cur);
  }
  return boxes;
}

struct EncodedShow {
  std::string write_error;
  std::string boxes;  // an MP4 file's top-level boxes
  CheckedMoments moments{};
  std::vector<std::size_t> shown;           // the film frame shown at each checked moment
  std::vector<Framebuffer> moment_screens;  // the recorder's screen at each checked moment
  ReadBack read;
};

// The recorder's 320 x 200 picture of a show clock, as its --png --at writes it.
std::optional<Framebuffer> recorder_screen_at(std::int64_t clock) {
  const testing::TempDir temp;
  std::array<char, 64> seconds_text{};
  std::snprintf(seconds_text.data(), seconds_text.size(), "%.9f", clock_seconds(clock));
  const testing::RecorderRun run = testing::run_recorder_binary(
      std::string("--png moment.png --at ") + seconds_text.data(), temp.path());
  const auto image = testing::read_indexed_png(temp.file("moment.png"));
  if (run.status != 0 || !image || image->indices.size() != screen_pixel_count) return std::nullopt;
  Framebuffer screen{};
  std::copy(image->indices.begin(), image->indices.end(), screen.begin());
  return screen;
}

// The whole show encoded once in each format at test_video's size and rate, and read back.
const EncodedShow& encoded_show(const FilmFormat& format) {
  static std::map<std::string, EncodedShow> shows;
  const auto known = shows.find(format.extension);
  if (known != shows.end()) return known->second;
  EncodedShow& s = shows[format.extension];
  const testing::TempDir temp;
  const std::string path = temp.file(std::string("show") + format.extension);
  s.write_error = write_video(path, whole_show(), test_video);
  s.boxes = top_level_boxes(path);
  const int fps = test_video.frames_per_second;
  s.moments = checked_moments(whole_show(), fps);
  // Where each moment's picture is in the film, from the times the file gives.
  const ReadBack times = read_video(path, {});
  for (const std::int64_t k : s.moments.list()) {
    s.shown.push_back(shown_at(times.frame_seconds, k, fps));
    s.moment_screens.push_back(recorder_screen_at(frame_clock(k, fps)).value_or(Framebuffer{}));
  }
  s.read = read_video(path, s.shown);
  return s;
}

class Film : public ::testing::TestWithParam<FilmFormat> {};

std::string format_name(const ::testing::TestParamInfo<FilmFormat>& format) {
  return format.param.extension + 1;
}
INSTANTIATE_TEST_SUITE_P(Formats, Film, ::testing::ValuesIn(film_formats), format_name);

TEST_P(Film, HoldsItsFormatsVideoAndSoundForTheWholeRun) {
  const FilmFormat& format = GetParam();
  const EncodedShow& show = encoded_show(format);
  ASSERT_EQ(show.write_error, "");
  ASSERT_EQ(show.read.error, "");
  ASSERT_EQ(show.read.streams.size(), 2u);
  const auto video = std::find_if(show.read.streams.begin(), show.read.streams.end(),
                                  [](const StreamInfo& s) { return s.type == AVMEDIA_TYPE_VIDEO; });
  const auto audio = std::find_if(show.read.streams.begin(), show.read.streams.end(),
                                  [](const StreamInfo& s) { return s.type == AVMEDIA_TYPE_AUDIO; });
  ASSERT_NE(video, show.read.streams.end());
  ASSERT_NE(audio, show.read.streams.end());
  EXPECT_EQ(video->codec, format.video_codec);
  EXPECT_EQ(video->width, test_video.width);
  EXPECT_EQ(video->height, test_video.height);
  EXPECT_EQ(video->colour_space, AVCOL_SPC_BT709) << "tagged as converted";
  EXPECT_EQ(audio->codec, format.audio_codec);
  EXPECT_EQ(audio->sample_rate_hz, 48'000);
  EXPECT_EQ(audio->channels, 1);

  // The film lasts to the end of the last frame at the frame rate, to the millisecond its
  // container gives; in MP4 the last picture's own length, exact, says so too (WebM keeps none).
  const int fps = test_video.frames_per_second;
  const double film_seconds = static_cast<double>(run_frames(whole_show(), fps)) / fps;
  EXPECT_NEAR(show.read.duration_seconds, film_seconds, 0.0005);
  if (format.video_codec == AV_CODEC_ID_H264) {
    EXPECT_NEAR(show.read.video_end_seconds, film_seconds, 1e-9);
  }
  const double run_seconds = clock_seconds(whole_show().end_clock);
  const double sound_seconds = static_cast<double>(show.read.sound.size()) / 48'000;
  EXPECT_GE(sound_seconds, run_seconds - 1.0 / 48'000);
  EXPECT_LT(sound_seconds, run_seconds + format.sound_frame_samples / 48'000.0);
  EXPECT_NEAR(show.read.sound_start_seconds, 0.0, format.time_step_seconds / 2 + 1e-9);

  // An MP4's index comes before the media, so playing can start before the file has arrived.
  if (format.video_codec == AV_CODEC_ID_H264) {
    EXPECT_LT(show.boxes.find("moov"), show.boxes.find("mdat")) << show.boxes;
  }
}

// The film's pictures are the changes and the key frames the rule asks for, each on its frame.
TEST_P(Film, WritesOnlyTheChangedPicturesEachOnItsFrameWithAKeyFrameEveryFourSeconds) {
  const FilmFormat& format = GetParam();
  const EncodedShow& show = encoded_show(format);
  ASSERT_EQ(show.read.error, "");
  const int fps = test_video.frames_per_second;
  const ExpectedFilm expected = expected_film(whole_show(), fps);
  // Far fewer pictures than frames, yet each still on the frame it falls on.
  ASSERT_LT(expected.starts.size() * 10, static_cast<std::size_t>(run_frames(whole_show(), fps)));
  const auto on_frames = [&](const std::vector<double>& times) {
    std::vector<std::int64_t> frames;
    for (const double t : times) {
      const std::int64_t k = std::llround(t * fps);
      EXPECT_NEAR(t, static_cast<double>(k) / fps, format.time_step_seconds / 2 + 1e-9);
      frames.push_back(k);
    }
    return frames;
  };
  EXPECT_EQ(on_frames(show.read.frame_seconds), expected.starts);
  EXPECT_EQ(on_frames(show.read.key_seconds), expected.keys);
  for (std::size_t i = 1; i < expected.keys.size(); ++i) {
    EXPECT_LE(expected.keys[i] - expected.keys[i - 1], key_frame_interval_seconds * fps);
  }
}

// The decoded picture against the screen, scaled as the window scales it.
struct FrameComparison {
  std::array<double, 3> mean_error_at_centres{};  // per channel, over every screen pixel
  int wrong_eye_pixels = 0;  // eye and pupil pixels whose nearest palette colour is not theirs
};

std::uint8_t nearest_palette_index(Rgb c) {
  int best = 0, best_distance = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    const Rgb p = palette_rgb[static_cast<std::size_t>(i)];
    const int dr = c.r - p.r, dg = c.g - p.g, db = c.b - p.b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) best = i, best_distance = distance;
  }
  return static_cast<std::uint8_t>(best);
}

FrameComparison compare(const std::vector<Rgb>& decoded, const Framebuffer& screen) {
  const int width = test_video.width, height = test_video.height;
  const std::vector<Rgb> expected = scale_screen_rgb(screen, ScreenRect{}, width, height);
  FrameComparison result;
  auto at = [&](int sx, int sy) {
    const int x = (2 * sx + 1) * width / (2 * screen_width);
    const int y = (2 * sy + 1) * height / (2 * screen_height);
    return static_cast<std::size_t>(y * width + x);
  };
  for (int sy = 0; sy < screen_height; ++sy) {
    for (int sx = 0; sx < screen_width; ++sx) {
      const Rgb d = decoded[at(sx, sy)], e = expected[at(sx, sy)];
      result.mean_error_at_centres[0] += std::abs(d.r - e.r);
      result.mean_error_at_centres[1] += std::abs(d.g - e.g);
      result.mean_error_at_centres[2] += std::abs(d.b - e.b);
    }
  }
  for (double& error : result.mean_error_at_centres)
    error /= screen_pixel_count;
  // Both eyes, pupils included: 9 x 7 pixels around each centre.
  for (const ScreenPoint centre : {left_eye_centre, right_eye_centre}) {
    for (int sy = centre.y - 3; sy <= centre.y + 3; ++sy) {
      for (int sx = centre.x - 4; sx <= centre.x + 4; ++sx) {
        if (nearest_palette_index(decoded[at(sx, sy)]) != testing::pixel(screen, sx, sy)) {
          ++result.wrong_eye_pixels;
        }
      }
    }
  }
  return result;
}

// At the frame rate, as a player shows it, each checked frame is the recorder's picture of its
// moment, scaled as the window scales it.
TEST_P(Film, AtTheFrameRateEachCheckedFrameIsTheRecordersPictureOfItsMoment) {
  const EncodedShow& show = encoded_show(GetParam());
  ASSERT_EQ(show.read.error, "");
  const CheckedMoments& moments = show.moments;
  const std::vector<std::int64_t> frames = moments.list();
  // The chosen moments must show what they are meant to: pupils at 1 s, the filled eyes at 95 s,
  // a real change of picture between the next two, and a key frame of a picture that stood still.
  const auto& screens = show.moment_screens;
  ASSERT_EQ(testing::colour_counts(screens[0])[black] -
                testing::colour_counts(virtual_host::screen_at(whole_show(), 0))[black],
            2)
      << "two pupils drawn by 1 s";
  ASSERT_EQ(testing::pixel(screens[1], left_eye_centre.x, left_eye_centre.y), red)
      << "eyes filled by 95 s";
  ASSERT_NE(screens[2], screens[3]);
  ASSERT_GT(moments.still_key, 0);

  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::vector<Rgb>& decoded = show.read.wanted_frames[i];
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(test_video.width * test_video.height));
    const FrameComparison c = compare(decoded, screens[i]);
    for (int channel = 0; channel < 3; ++channel) {
      EXPECT_LT(c.mean_error_at_centres[static_cast<std::size_t>(channel)], max_mean_channel_error)
          << "frame " << frames[i] << " channel " << channel;
    }
    EXPECT_EQ(c.wrong_eye_pixels, 0) << "frame " << frames[i];
  }
  // Each of the frames either side of the change is really unlike the other's screen.
  EXPECT_GT(compare(show.read.wanted_frames[2], screens[3]).wrong_eye_pixels, 0);
}

// The first sample at or after from whose level exceeds the threshold, in seconds of the video.
double first_sound_after(const ReadBack& read, double from_seconds) {
  auto index =
      static_cast<std::size_t>(std::max(0.0, (from_seconds - read.sound_start_seconds) * 48'000));
  while (index < read.sound.size() && std::abs(read.sound[index]) <= sound_threshold)
    ++index;
  return read.sound_start_seconds + static_cast<double>(index) / 48'000;
}

TEST_P(Film, SoundIsTheSynthesisersInStepWithTheTimeline) {
  const FilmFormat& format = GetParam();
  const EncodedShow& show = encoded_show(format);
  ASSERT_EQ(show.read.error, "");
  const std::vector<Tone>& tones = whole_show().tones;
  ASSERT_GE(tones.size(), 2u);
  ASSERT_EQ(tones[0].frequency_hz, 0) << "the show opens with a rest";
  const double first_chirp = clock_seconds(tones[1].start_clock);
  EXPECT_NEAR(first_sound_after(show.read, 0.0), first_chirp, max_sound_offset_seconds);

  // The last tone that follows a rest: late in the run, where a drift in rate would show.
  std::size_t last_onset = 0;
  for (std::size_t i = 1; i < tones.size(); ++i) {
    if (tones[i - 1].frequency_hz == 0 && tones[i].frequency_hz != 0) last_onset = i;
  }
  ASSERT_GT(clock_seconds(tones[last_onset].start_clock), 50.0);
  const double rest_start = clock_seconds(tones[last_onset - 1].start_clock);
  EXPECT_NEAR(first_sound_after(show.read, rest_start + max_sound_offset_seconds),
              clock_seconds(tones[last_onset].start_clock), max_sound_offset_seconds);

  // What the WAV file holds, sample for sample.
  const std::vector<std::int16_t> wav = render_recording(whole_show(), 48'000);
  ASSERT_LE(wav.size(), show.read.sound.size());
  double signal = 0.0, noise = 0.0;
  for (std::size_t i = 0; i < wav.size(); ++i) {
    const double expected = wav[i] / 32768.0;
    signal += expected * expected;
    noise += (expected - show.read.sound[i]) * (expected - show.read.sound[i]);
  }
  EXPECT_GT(10 * std::log10(signal / noise), min_sound_to_noise_db);
}

TEST(Video, DefaultsToFullHeightFourByThreeAtSixtyFramesASecond) {
  std::string error;
  const auto options = parse_recorder_arguments({"--video", "show.mp4"}, error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->video.width, 1440);
  EXPECT_EQ(options->video.height, 1080);
  EXPECT_EQ(options->video.frames_per_second, 60);

  // Half a second of the run at the defaults, to see the encoder takes them as they are.
  virtual_host::Run opening = whole_show();
  opening.end_clock = timer_clock_hz / 2;
  const testing::TempDir temp;
  const std::string directory = temp.path();
  const std::string path = directory + "/opening.mp4";
  ASSERT_EQ(write_video(path, opening, options->video), "");
  const ReadBack read = read_video(path, {});
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.streams.size(), 2u);
  const StreamInfo& video =
      read.streams[0].type == AVMEDIA_TYPE_VIDEO ? read.streams[0] : read.streams[1];
  EXPECT_EQ(video.width, 1440);
  EXPECT_EQ(video.height, 1080);
  // The pictures of the opening, each on its frame at 60 frames a second.
  std::vector<double> expected_seconds;
  for (const std::int64_t k : expected_film(opening, 60).starts)
    expected_seconds.push_back(static_cast<double>(k) / 60);
  ASSERT_EQ(read.frame_seconds.size(), expected_seconds.size());
  for (std::size_t i = 0; i < expected_seconds.size(); ++i)
    EXPECT_NEAR(read.frame_seconds[i], expected_seconds[i], 1e-9) << i;
  EXPECT_NEAR(read.video_end_seconds, 0.5, 1e-9);
}

// The video's options as the command line takes them; the values through --size=, so that one
// that starts with a dash is still a value.
std::optional<RecorderOptions> parse_video_arguments(const std::string& path,
                                                     const std::vector<std::string>& more,
                                                     std::string& error) {
  std::vector<std::string> args{"--video", path};
  args.insert(args.end(), more.begin(), more.end());
  return parse_recorder_arguments(args, error);
}

TEST(VideoOptions, AcceptsFourByThreeEvenSizesAndWholeRates) {
  const struct {
    const char* size;
    int width, height;
  } sizes[] = {{"320x240", 320, 240},
               {"1024x768", 1024, 768},
               {"1440x1080", 1440, 1080},
               {"5760x4320", 5760, 4320}};
  for (const auto& c : sizes) {
    std::string error;
    const auto options = parse_video_arguments("v.mp4", {std::string("--size=") + c.size}, error);
    ASSERT_TRUE(options.has_value()) << c.size << ": " << error;
    EXPECT_EQ(options->video.width, c.width) << c.size;
    EXPECT_EQ(options->video.height, c.height) << c.size;
    EXPECT_EQ(options->video.frames_per_second, 60) << c.size;
  }
  // Decimal, as written: a leading zero does not make octal.
  for (const auto& [fps, value] :
       {std::pair{"1", 1}, {"24", 24}, {"60", 60}, {"240", 240}, {"010", 10}, {"0030", 30}}) {
    std::string error;
    const auto options = parse_video_arguments("v.mp4", {std::string("--fps=") + fps}, error);
    ASSERT_TRUE(options.has_value()) << fps << ": " << error;
    EXPECT_EQ(options->video.frames_per_second, value) << fps;
    EXPECT_EQ(options->video.width, 1440) << fps;
  }
  for (const char* path :
       {"show.mp4", "out/show.MP4", "./a.b.Mp4", "show.webm", "a.WebM", "-", "/dev/null"}) {
    std::string error;
    EXPECT_TRUE(parse_video_arguments(path, {}, error).has_value()) << path << ": " << error;
  }
}

TEST(VideoOptions, RefusesSizesRatesAndNamesItCannotWriteAndSaysWhy) {
  const struct {
    const char* size;
    const char* reason;
  } sizes[] = {
      {"1440x1000", "4:3"},       {"1441x1081", "odd"},     {"1444x1083", "odd"},
      {"0x0", "too small"},       {"160x120", "too small"}, {"7680x5760", "too large"},
      {"99999999999x1", "WIDTH"}, {"1440", "WIDTH"},        {"x1080", "WIDTH"},
      {"1440x1080x1", "WIDTH"},   {"-1440x-1080", "WIDTH"}, {"1440 x 1080", "WIDTH"},
      {"+1440x+1080", "WIDTH"},   {"1440X1080", "WIDTH"},
  };
  for (const auto& c : sizes) {
    std::string error;
    const auto options = parse_video_arguments("v.mp4", {std::string("--size=") + c.size}, error);
    EXPECT_FALSE(options.has_value()) << c.size;
    EXPECT_TRUE(error.starts_with("--size")) << c.size << ": " << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.size << ": " << error;
  }
  for (const char* fps : {"0", "241", "-5", "30.5", "sixty", "", "0x3c", " 60", "+60"}) {
    std::string error;
    EXPECT_FALSE(parse_video_arguments("v.mp4", {std::string("--fps=") + fps}, error))
        << "'" << fps << "'";
    EXPECT_TRUE(error.starts_with("--fps")) << "'" << fps << "': " << error;
  }
  for (const char* path : {"show.avi", "show", "mp4", ".mp4", "show.mp4.txt", "show.mp4/",
                           "show.mkv", ".webm", "show.webm/", "webm"}) {
    std::string error;
    EXPECT_FALSE(parse_video_arguments(path, {}, error)) << path;
    EXPECT_NE(error.find(".mp4"), std::string::npos) << path << ": " << error;
    EXPECT_NE(error.find(".webm"), std::string::npos) << path << ": " << error;
  }
}

TEST(VideoOptions, WriteVideoRefusesWhatParsingRefusesAndLeavesNoFile) {
  const VideoOptions refused[] = {{1440, 1000, 60}, {1444, 1083, 60}, {0, 0, 60},
                                  {7680, 5760, 60}, {1440, 1080, 0},  {1440, 1080, 241}};
  const testing::TempDir temp;
  const std::string directory = temp.path();
  for (const VideoOptions& options : refused) {
    const std::string path = directory + "/show.mp4";
    const std::string error = write_video(path, whole_show(), options);
    EXPECT_TRUE(error.starts_with("cannot write " + path + ": ")) << error;
    EXPECT_TRUE(fs::is_empty(directory)) << options.width << "x" << options.height;
  }
}

using testing::RecorderRun;
using testing::run_recorder_binary;

TEST(VideoRecorder, FailuresExitWithAStatusAndAMessageAndLeaveNoFile) {
  const struct {
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"--video show.avi", 2, ".mp4"},
      {"--video show.mp4 --size 1440x1000", 2, "4:3"},
      {"--video show.mp4 --size 1441x1081", 2, "odd"},
      {"--video show.mp4 --size 0x0", 2, "too small"},
      {"--video show.mp4 --size 100000x75000", 2, "too large"},
      {"--video show.mp4 --fps 0", 2, "--fps"},
      {"--video missing/show.mp4", 1, "cannot write missing/show.mp4: No such file"},
      {"--video plain.txt/show.mp4", 1, "cannot write plain.txt/show.mp4: Not a directory"},
  };
  for (const auto& c : cases) {
    const testing::TempDir temp;
    const std::string directory = temp.path();
    std::ofstream(directory + "/plain.txt") << "a file, not a directory\n";
    const RecorderRun run = run_recorder_binary(c.args, directory);
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("lilypads-record: ")) << c.args << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << ": " << run.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"plain.txt"}) << c.args;
  }
}

// The least size at the lowest rate: the whole run in about a hundred small frames.
constexpr const char* quick_video_args = "--video show.mp4 --size 320x240 --fps 1";

TEST(VideoRecorder, ShowsProgressOnlyWhenStandardErrorIsATerminal) {
  const testing::TempDir temp;
  const std::string directory = temp.path();
  const RecorderRun quiet = run_recorder_binary(quick_video_args, directory);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "") << "no bar and no encoder chatter into a file";
  EXPECT_TRUE(fs::exists(directory + "/show.mp4"));

  // The same run with standard error (and output) on a pseudo-terminal.
  int terminal = -1;
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(directory.c_str()) == 0) {
      ::execl(LILYPADS_RECORD_BINARY, LILYPADS_RECORD_BINARY, "--video", "again.mp4", "--size",
              "320x240", "--fps", "1", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  std::string shown;
  std::array<char, 4096> buffer{};
  for (ssize_t n; (n = ::read(terminal, buffer.data(), buffer.size())) > 0;) {
    shown.append(buffer.data(), static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(directory + "/again.mp4"));
}

}  // namespace
}  // namespace lilypads
