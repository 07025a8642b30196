#include "app/video/video.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/files/output_file.h"
#include "app/video/ffmpeg_handles.h"
#include "app/video/recording_sound.h"
#include "platform/palette.h"
#include "platform/sharp_scale.h"
#include "platform/speaker_synth.h"
#include "platform/timeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace lilypads {

namespace {

constexpr std::int32_t audio_sample_rate_hz = show_sample_rate_hz;  // as the WAV file
// Square waves are hard on a perceptual coder; 128 kbit/s keeps mono tones clean (AAC and Opus
// alike).
constexpr std::int64_t audio_bit_rate = 128'000;
// The native AAC encoder's fast coder: a fifth of the default coder's time (which alone would
// take 3 s of the show), and cleaner on these tones (39 dB signal to noise against 28 dB).
constexpr const char* aac_coder = "fast";

// H.264: ultrafast, for the show's pictures differ from each other in a few small places; a
// constant quantiser rather than CRF spares x264 weighing every frame at quarter size first.
// QP 18 keeps the pixel edges crisp. Encoding only the changed frames, CAVLC rather than CABAC
// saves a fifth of the whole encode's CPU time, for a file 10% larger (as large as every frame
// with CABAC made it).
constexpr const char* x264_preset = "ultrafast";
constexpr const char* x264_quantiser = "18";
// Every frame encoded (the peer): CABAC on makes the file 6% smaller at no measurable cost, the
// cost being per frame, not per detail.
constexpr const char* x264_every_frame_params = "cabac=1";
// x264's frame threads, one per core up to this: with frames this alike, more threads wait on
// each other more than they encode. The changed frames alone come few and far between, and the
// sound's encoder takes as long as four threads of pictures.
constexpr int max_encoder_threads = 4;
// Every frame encoded: on 15 cores the whole show took 5.4 s with 8 threads, 8 to 9 s with 10
// or 12, and 16 s with x264's own choice of 22.
constexpr int max_every_frame_encoder_threads = 8;
// VP9: libvpx's real-time mode at its fastest, each frame coded as it comes (no look-ahead, so
// no hidden reference frames), at a constant quality that keeps the pixel edges crisp.
constexpr const char* vp9_deadline = "realtime";
constexpr const char* vp9_speed = "8";
constexpr const char* vp9_quality = "12";
// VP9 splits a frame into tile columns at least 256 pixels wide, coded in parallel; 2^2 of them
// at the default width.
constexpr const char* vp9_tile_columns_log2 = "2";

// A key frame at least this often, so that seeking anywhere decodes at most this far back.
constexpr int key_frame_interval_seconds = 4;

// Scaled, converted pictures kept for reuse: the run's 266 screens hold only 7 distinct pictures
// (the scene, its pupils in five places, the filled eyes), so each is scaled once.
constexpr std::size_t picture_cache_bytes = std::size_t{256} << 20;
constexpr std::size_t min_cached_pictures = 2;

constexpr int progress_bar_width = 40;

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::OutputFormatPtr;
using ffmpeg::PacketPtr;
using ffmpeg::ResampleContextPtr;
using ffmpeg::ScaleContextPtr;

// The cores this process may run on (a CPU set or affinity mask can allow fewer than the
// machine has), or 1 if that cannot be told.
int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof(cores), &cores) != 0) return 1;
  return CPU_COUNT(&cores);
}

// The encoder's own first choice of sample format, or planar float where it names none. FFmpeg
// 7.1 (libavcodec 61.13) asks for the list through avcodec_get_supported_config and deprecates
// the codec's field that earlier releases have.
AVSampleFormat preferred_sample_format(const AVCodec& codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* formats = nullptr;
  if (avcodec_get_supported_config(nullptr, &codec, AV_CODEC_CONFIG_SAMPLE_FORMAT, 0, &formats,
                                   nullptr) < 0)
    formats = nullptr;
  const auto* list = static_cast<const AVSampleFormat*>(formats);
#else
  const AVSampleFormat* list = codec.sample_fmts;
#endif
  return list != nullptr && list[0] != AV_SAMPLE_FMT_NONE ? list[0] : AV_SAMPLE_FMT_FLTP;
}

std::string av_error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// How many frames cover the run: the last one starts before end_clock.
std::int64_t frame_count(std::int64_t end_clock, int frames_per_second) {
  return (end_clock * frames_per_second + timer_clock_hz - 1) / timer_clock_hz;
}

// Frame k's moment, round(k * timer_clock_hz / fps) (a half rounds up).
std::int64_t frame_clock(std::int64_t frame, int frames_per_second) {
  return (2 * frame * timer_clock_hz + frames_per_second) / (2 * frames_per_second);
}

// One picture of the film: from frame start (at the frame rate) for length frames.
struct FilmFrame {
  std::int64_t start = 0;
  std::int64_t length = 1;
  bool key = false;  // a key frame the encoder must make (else it chooses)
};

// The film's pictures. Every frame when every_frame (the encoder choosing its key frames), else
// one where the picture differs from the one before, each lasting until the next, and a key frame
// at the start and at least every key_frame_interval_seconds: where the picture stands still that
// long, the same picture again as a key frame.
std::vector<FilmFrame> film_frames(const ScreenLog& screens, std::int64_t end_clock,
                                   const VideoOptions& options) {
  const int fps = options.frames_per_second;
  const std::int64_t frames = frame_count(end_clock, fps);
  const std::int64_t key_interval = std::int64_t{key_frame_interval_seconds} * fps;
  std::vector<FilmFrame> film;
  ScreenPlayer screen;
  Framebuffer written{};
  std::int64_t last_key = 0;
  for (std::int64_t frame = 0; frame < frames; ++frame) {
    const bool changed = play_screen_to(screen, screens, frame_clock(frame, fps));
    const bool due_key = frame == 0 || frame - last_key >= key_interval;
    if (options.every_frame) {
      film.push_back({frame, 1, false});
      continue;
    }
    if (!due_key && !(changed && screen.shown != written)) continue;
    if (!film.empty()) film.back().length = frame - film.back().start;
    film.push_back({frame, frames - frame, due_key});
    written = screen.shown;
    if (due_key) last_key = frame;
  }
  return film;
}

// A bar that redraws itself on standard error as the work advances, only when that is a
// terminal; it ends its line when destroyed, so messages after it start on a fresh one.
class ProgressBar {
 public:
  explicit ProgressBar(std::int64_t total) : total_(std::max<std::int64_t>(total, 1)) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() {
    if (drawn_percent_ >= 0) std::fputc('\n', stderr);
  }

  void update(std::int64_t done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total_, 0, 100));
    if (percent == drawn_percent_) return;
    drawn_percent_ = percent;
    const int filled = percent * progress_bar_width / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(progress_bar_width - filled), '.');
    std::fprintf(stderr, "\rencoding video [%s] %3d%%", bar.c_str(), percent);
    std::fflush(stderr);
  }

 private:
  std::int64_t total_;
  bool enabled_ = ::isatty(STDERR_FILENO) != 0;
  int drawn_percent_ = -1;
};

// The screen's pictures scaled sharp-bilinear and converted to the encoder's YUV, each distinct
// screen once, kept while it fits the budget (the least recently used goes first).
class PictureCache {
 public:
  PictureCache(int width, int height, AVPixelFormat format)
      : width_(width),
        height_(height),
        format_(format),
        capacity_(std::max(min_cached_pictures,
                           picture_cache_bytes / (static_cast<std::size_t>(width) *
                                                  static_cast<std::size_t>(height) * 3 / 2))) {}

  bool open() {
    scaler_.reset(sws_getContext(width_, height_, AV_PIX_FMT_RGB24, width_, height_, format_,
                                 SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    // BT.709 limited range, as the stream is tagged; the RGB source is full range.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    constexpr int unity = 1 << 16;
    return sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, unity, unity) >= 0;
  }

  // The picture of screen, or null if it could not be made (out of memory). The frame stays
  // unchanged while cached (the encoder may keep a reference to it).
  const AVFrame* picture(const Framebuffer& screen) {
    ++use_count_;
    for (Entry& entry : entries_) {
      if (entry.screen == screen) {
        entry.last_use = use_count_;
        return entry.picture.get();
      }
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format_;
    frame->width = width_;
    frame->height = height_;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    static_assert(sizeof(Rgb) == 3, "scaled pixels are packed RGB24");
    const std::vector<Rgb> rgb = scale_screen_rgb(screen, ScreenRect{}, width_, height_);
    const auto* source = reinterpret_cast<const std::uint8_t*>(rgb.data());
    const int source_stride = width_ * 3;
    if (sws_scale(scaler_.get(), &source, &source_stride, 0, height_, frame->data,
                  frame->linesize) != height_) {
      return nullptr;
    }

    if (entries_.size() >= capacity_) {
      entries_.erase(
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; }));
    }
    entries_.push_back({screen, std::move(frame), use_count_});
    return entries_.back().picture.get();
  }

 private:
  struct Entry {
    Framebuffer screen;
    FramePtr picture;
    std::uint64_t last_use;
  };

  int width_;
  int height_;
  AVPixelFormat format_;
  std::size_t capacity_;
  ScaleContextPtr scaler_;
  std::vector<Entry> entries_;
  std::uint64_t use_count_ = 0;
};

// A video file being written: one video stream and one audio stream, in the container and with
// the codecs of its format. Every method returns an empty string on success, else why it failed.
class FilmWriter {
 public:
  std::string open(const std::string& url, VideoFormat format, const VideoOptions& options) {
    const bool mp4 = format == VideoFormat::mp4;
    AVFormatContext* context = nullptr;
    int status =
        avformat_alloc_output_context2(&context, nullptr, mp4 ? "mp4" : "webm", url.c_str());
    if (status < 0) return "cannot set up the output: " + av_error_text(status);
    format_.reset(context);

    if (auto error = mp4 ? open_h264(options) : open_vp9(options); !error.empty()) return error;
    if (auto error = open_audio(mp4 ? "aac" : "libopus"); !error.empty()) return error;

    status = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return av_error_text(status);
    AVDictionary* muxer_options = nullptr;
    // MP4's index up front, so a player can start before the whole file has arrived (a WebM
    // player starts from its header, and finds the cues for seeking at its end).
    if (mp4) av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    // Opus's first packet starts before the film, by the encoder's start-up delay: WebM keeps that
    // as the track's codec delay, which the muxer adds to the sound's times and a player takes
    // away again. Without this the muxer would move every stream later by the delay instead.
    if (!mp4) format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    status = avformat_write_header(format_.get(), &muxer_options);
    av_dict_free(&muxer_options);
    if (status < 0) return av_error_text(status);
    return {};
  }

  AVCodecContext& video() { return *video_; }
  AVCodecContext& audio() { return *audio_; }

  // Sends a picture to the video encoder (null: the end of the stream) and keeps the packets it
  // gives, each lasting as its picture does, for finish().
  std::string encode_video(const AVFrame* frame, const std::vector<FilmFrame>& film) {
    return encode(*video_, *video_stream_, frame, &film, video_packets_);
  }
  // The same for the sound; may run on another thread than the video's.
  std::string encode_audio(const AVFrame* frame) {
    return encode(*audio_, *audio_stream_, frame, nullptr, audio_packets_);
  }

  // Writes the packets of both streams (each flushed already) in time order, completes the file
  // and closes it.
  std::string finish() {
    auto video = video_packets_.begin();
    auto audio = audio_packets_.begin();
    while (video != video_packets_.end() || audio != audio_packets_.end()) {
      const bool video_next = audio == audio_packets_.end() ||
                              (video != video_packets_.end() &&
                               av_compare_ts((*video)->dts, video_stream_->time_base, (*audio)->dts,
                                             audio_stream_->time_base) <= 0);
      AVPacket* packet = (video_next ? video++ : audio++)->get();
      const int status = av_interleaved_write_frame(format_.get(), packet);
      if (status < 0) return av_error_text(status);
    }
    int status = av_write_trailer(format_.get());
    if (status < 0) return av_error_text(status);
    status = avio_closep(&format_->pb);
    if (status < 0) return av_error_text(status);
    return {};
  }

 private:
  // What every video encoder is given: the size, the frame rate as the time base (so each
  // picture's start and length are whole frames), and the colours as the pictures are converted.
  std::string set_up_video(const char* encoder_name, const VideoOptions& options,
                           const AVCodec*& codec) {
    codec = avcodec_find_encoder_by_name(encoder_name);
    if (codec == nullptr) return std::string("this FFmpeg has no ") + encoder_name + " encoder";
    video_.reset(avcodec_alloc_context3(codec));
    if (!video_) return av_error_text(AVERROR(ENOMEM));
    video_->width = options.width;
    video_->height = options.height;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->time_base = {1, options.frames_per_second};
    video_->framerate = {options.frames_per_second, 1};
    video_->sample_aspect_ratio = {1, 1};
    // The encoder's own key frames at least as often as the film's rule asks for them.
    video_->gop_size = key_frame_interval_seconds * options.frames_per_second;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->thread_count =
        std::clamp(usable_cores(), 1,
                   options.every_frame ? max_every_frame_encoder_threads : max_encoder_threads);
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return {};
  }

  std::string open_h264(const VideoOptions& options) {
    const AVCodec* codec = nullptr;
    if (auto error = set_up_video("libx264", options, codec); !error.empty()) return error;
    av_opt_set(video_->priv_data, "preset", x264_preset, 0);
    av_opt_set(video_->priv_data, "qp", x264_quantiser, 0);
    if (options.every_frame)
      av_opt_set(video_->priv_data, "x264-params", x264_every_frame_params, 0);
    // A key frame asked for is an IDR frame, where a decoder can start afresh.
    av_opt_set(video_->priv_data, "forced-idr", "1", 0);
    return open_stream(*video_, codec, video_stream_);
  }

  std::string open_vp9(const VideoOptions& options) {
    const AVCodec* codec = nullptr;
    if (auto error = set_up_video("libvpx-vp9", options, codec); !error.empty()) return error;
    video_->bit_rate = 0;  // constant quality
    av_opt_set(video_->priv_data, "deadline", vp9_deadline, 0);
    av_opt_set(video_->priv_data, "cpu-used", vp9_speed, 0);
    av_opt_set(video_->priv_data, "crf", vp9_quality, 0);
    av_opt_set(video_->priv_data, "lag-in-frames", "0", 0);
    av_opt_set(video_->priv_data, "row-mt", "1", 0);
    av_opt_set(video_->priv_data, "tile-columns", vp9_tile_columns_log2, 0);
    return open_stream(*video_, codec, video_stream_);
  }

  std::string open_audio(const char* encoder_name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder_name);
    if (codec == nullptr) return std::string("this FFmpeg has no ") + encoder_name + " encoder";
    audio_.reset(avcodec_alloc_context3(codec));
    if (!audio_) return av_error_text(AVERROR(ENOMEM));
    audio_->sample_rate = audio_sample_rate_hz;
    av_channel_layout_default(&audio_->ch_layout, 1);
    audio_->sample_fmt = preferred_sample_format(*codec);
    audio_->bit_rate = audio_bit_rate;
    if (codec->id == AV_CODEC_ID_AAC) av_opt_set(audio_->priv_data, "aac_coder", aac_coder, 0);
    audio_->time_base = {1, audio_sample_rate_hz};
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return open_stream(*audio_, codec, audio_stream_);
  }

  std::string open_stream(AVCodecContext& context, const AVCodec* codec, AVStream*& stream) {
    int status = avcodec_open2(&context, codec, nullptr);
    if (status < 0)
      return "cannot open the " + std::string(codec->name) + " encoder: " + av_error_text(status);
    stream = avformat_new_stream(format_.get(), nullptr);
    if (stream == nullptr) return av_error_text(AVERROR(ENOMEM));
    // A hint: the muxer picks its own time base, and packets are rescaled to it.
    stream->time_base = context.time_base;
    if (context.codec_type == AVMEDIA_TYPE_VIDEO) {
      stream->avg_frame_rate = context.framerate;
      stream->r_frame_rate = context.framerate;
    }
    status = avcodec_parameters_from_context(stream->codecpar, &context);
    if (status < 0) return av_error_text(status);
    return {};
  }

  // film, for the video: the pictures sent, whose lengths the packets take.
  std::string encode(AVCodecContext& context, const AVStream& stream, const AVFrame* frame,
                     const std::vector<FilmFrame>* film, std::vector<PacketPtr>& packets) {
    int status = avcodec_send_frame(&context, frame);
    if (status < 0) return "cannot encode: " + av_error_text(status);
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      if (!packet) return av_error_text(AVERROR(ENOMEM));
      status = avcodec_receive_packet(&context, packet.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
      if (status < 0) return "cannot encode: " + av_error_text(status);
      if (film != nullptr) {
        const auto picture =
            std::lower_bound(film->begin(), film->end(), packet->pts,
                             [](const FilmFrame& f, std::int64_t pts) { return f.start < pts; });
        if (picture == film->end() || picture->start != packet->pts) {
          return "cannot encode: the encoder gave a picture that was not sent";
        }
        packet->duration = picture->length;
      }
      av_packet_rescale_ts(packet.get(), context.time_base, stream.time_base);
      packet->stream_index = stream.index;
      packets.push_back(std::move(packet));
    }
  }

  OutputFormatPtr format_;
  CodecContextPtr video_;
  CodecContextPtr audio_;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  // The streams' packets, each in the order its encoder gave them, until finish().
  std::vector<PacketPtr> video_packets_;
  std::vector<PacketPtr> audio_packets_;
};

// The run's sound cut into the audio encoder's frames, converted to its sample format.
class AudioFrames {
 public:
  explicit AudioFrames(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}

  std::string open(const AVCodecContext& encoder) {
    // The encoder takes mono as the synthesiser gives it; only the sample format changes.
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* raw = nullptr;
    int status = swr_alloc_set_opts2(&raw, &mono, encoder.sample_fmt, encoder.sample_rate, &mono,
                                     AV_SAMPLE_FMT_S16, audio_sample_rate_hz, 0, nullptr);
    converter_.reset(raw);
    if (status < 0) return "cannot set up the sound conversion: " + av_error_text(status);
    status = swr_init(converter_.get());
    if (status < 0) return "cannot set up the sound conversion: " + av_error_text(status);
    frame_.reset(av_frame_alloc());
    if (!frame_) return av_error_text(AVERROR(ENOMEM));
    frame_->format = encoder.sample_fmt;
    frame_->sample_rate = encoder.sample_rate;
    status = av_channel_layout_copy(&frame_->ch_layout, &encoder.ch_layout);
    if (status < 0) return av_error_text(status);
    frame_samples_ = encoder.frame_size > 0 ? encoder.frame_size : default_frame_samples;
    frame_->nb_samples = frame_samples_;
    status = av_frame_get_buffer(frame_.get(), 0);
    if (status < 0) return av_error_text(status);
    return {};
  }

  bool done() const { return next_sample_ >= static_cast<std::int64_t>(samples_.size()); }
  std::int64_t next_sample() const { return next_sample_; }

  // The next frame (the last may be shorter), its pts the index of its first sample; null if
  // memory ran out.
  const AVFrame* next() {
    // The encoder may still hold the previous frame's samples; then this gives fresh ones.
    if (av_frame_make_writable(frame_.get()) < 0) return nullptr;
    const int count = static_cast<int>(std::min<std::int64_t>(
        frame_samples_, static_cast<std::int64_t>(samples_.size()) - next_sample_));
    frame_->nb_samples = count;
    const auto* source = reinterpret_cast<const std::uint8_t*>(
        samples_.data() + static_cast<std::size_t>(next_sample_));
    // The rates are equal, so the converter holds nothing back: count in, count out.
    if (swr_convert(converter_.get(), frame_->data, count, &source, count) != count) {
      return nullptr;
    }
    frame_->pts = next_sample_;
    next_sample_ += count;
    return frame_.get();
  }

 private:
  // Used if the encoder takes frames of any size.
  static constexpr int default_frame_samples = 1024;

  std::vector<std::int16_t> samples_;
  ResampleContextPtr converter_;
  FramePtr frame_;
  int frame_samples_ = default_frame_samples;
  std::int64_t next_sample_ = 0;
};

// The whole sound through the audio encoder, flushed.
std::string encode_sound(FilmWriter& writer, AudioFrames& sound) {
  while (!sound.done()) {
    const AVFrame* chunk = sound.next();
    if (chunk == nullptr) return av_error_text(AVERROR(ENOMEM));
    if (auto error = writer.encode_audio(chunk); !error.empty()) return error;
  }
  return writer.encode_audio(nullptr);
}

// Every picture of the film through the video encoder, flushed.
std::string encode_pictures(FilmWriter& writer, const virtual_host::Run& recording,
                            const VideoOptions& options) {
  PictureCache pictures(options.width, options.height, writer.video().pix_fmt);
  if (!pictures.open()) return "cannot set up the picture conversion";
  const std::vector<FilmFrame> film = film_frames(recording.screens, recording.end_clock, options);
  FramePtr outgoing(av_frame_alloc());
  if (!outgoing) return av_error_text(AVERROR(ENOMEM));
  ProgressBar progress(static_cast<std::int64_t>(film.size()));
  ScreenPlayer screen;
  for (std::size_t next = 0; next < film.size(); ++next) {
    const FilmFrame& picture = film[next];
    play_screen_to(screen, recording.screens,
                   frame_clock(picture.start, options.frames_per_second));
    const AVFrame* shown_picture = pictures.picture(screen.shown);
    if (shown_picture == nullptr) return av_error_text(AVERROR(ENOMEM));
    if (av_frame_ref(outgoing.get(), shown_picture) < 0) return av_error_text(AVERROR(ENOMEM));
    outgoing->pts = picture.start;
    outgoing->pict_type = picture.key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const std::string error = writer.encode_video(outgoing.get(), film);
    av_frame_unref(outgoing.get());
    if (!error.empty()) return error;
    progress.update(static_cast<std::int64_t>(next + 1));
  }
  return writer.encode_video(nullptr, film);
}

std::string encode_run(const std::string& url, VideoFormat format,
                       const virtual_host::Run& recording, const VideoOptions& options) {
  FilmWriter writer;
  if (auto error = writer.open(url, format, options); !error.empty()) return error;
  AudioFrames sound(render_recording(recording, audio_sample_rate_hz));
  if (auto error = sound.open(writer.audio()); !error.empty()) return error;
  // The sound's encoder works alone, on one core, for as long as the pictures' encoder with all
  // of its threads: the two run side by side.
  std::string sound_error;
  std::string pictures_error;
  {
    const std::jthread sound_encoder([&] { sound_error = encode_sound(writer, sound); });
    pictures_error = encode_pictures(writer, recording, options);
  }
  if (!pictures_error.empty()) return pictures_error;
  if (!sound_error.empty()) return sound_error;
  return writer.finish();
}

}  // namespace

std::string write_video(const std::string& path, const virtual_host::Run& recording,
                        const VideoOptions& options) {
  std::string error = video_size_error(options.width, options.height);
  if (error.empty()) error = video_fps_error(options.frames_per_second);
  if (error.empty() && recording.screens.changes.empty()) error = "the run showed no picture";
  if (!error.empty()) return "cannot write " + path + ": " + error;

  // FFmpeg writes a regular file by name (moving the index to the front reads it back), which
  // file keeps and delivers only when it is complete.
  OutputFile file(path, OutputAccess::by_name);
  if (file.stream() == nullptr) return file.error();
  // The encoders report their settings and statistics as they go; only real trouble is news.
  av_log_set_level(AV_LOG_ERROR);
  const VideoFormat format = video_format_named(path).value_or(VideoFormat::mp4);
  error = encode_run("file:" + file.file_name(), format, recording, options);
  if (!error.empty()) return "cannot write " + path + ": " + error;
  return file.commit() ? std::string{} : file.error();
}

}  // namespace lilypads
