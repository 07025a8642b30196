#include "app/video/video.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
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
// Square waves are hard on a perceptual coder; 128 kbit/s keeps mono tones clean.
constexpr std::int64_t audio_bit_rate = 128'000;
// The native encoder's fast coder: a fifth of the default coder's time (which alone would take
// 3 s of the show), and cleaner on these tones (39 dB signal to noise against 28 dB).
constexpr const char* audio_coder = "fast";

// The show's frames are nearly all repeats, which every preset codes as skipped blocks, so the
// cost is per frame, not per detail: ultrafast takes half superfast's time. A constant quantiser
// rather than CRF spares x264 weighing every frame at quarter size first (a fifth of the time).
// Together they encode the whole show at 1440x1080/60 in about 5 s on 15 cores and 13 s on two.
// QP 18 keeps the pixel edges crisp; CABAC back on makes the file 6% smaller at no measurable
// cost.
constexpr const char* video_encoder_name = "libx264";
constexpr const char* video_preset = "ultrafast";
constexpr const char* video_encoder_params = "cabac=1";
constexpr const char* video_quantiser = "18";
// x264's frame threads, one per core up to this: with frames this alike, more threads wait on
// each other more than they encode (on 15 cores the whole show took 5.4 s with 8 threads, 8 to
// 9 s with 10 or 12, and 16 s with x264's own choice of 22).
constexpr int max_encoder_threads = 8;
// A key frame at least every few seconds, so players can seek without decoding far back.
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

// An MP4 file being written: one H.264 video stream and one AAC audio stream. Every method
// returns an empty string on success, else why it failed.
class Mp4Writer {
 public:
  std::string open(const std::string& url, const VideoOptions& options) {
    AVFormatContext* format = nullptr;
    int status = avformat_alloc_output_context2(&format, nullptr, "mp4", url.c_str());
    if (status < 0) return "cannot set up MP4 output: " + av_error_text(status);
    format_.reset(format);

    packet_.reset(av_packet_alloc());
    if (!packet_) return av_error_text(AVERROR(ENOMEM));
    if (auto error = open_video(options); !error.empty()) return error;
    if (auto error = open_audio(); !error.empty()) return error;

    status = avio_open(&format_->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) return av_error_text(status);
    AVDictionary* muxer_options = nullptr;
    // The index up front, so a player can start before the whole file has arrived.
    av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    status = avformat_write_header(format_.get(), &muxer_options);
    av_dict_free(&muxer_options);
    if (status < 0) return av_error_text(status);
    return {};
  }

  AVCodecContext& video() { return *video_; }
  AVCodecContext& audio() { return *audio_; }

  // Sends a frame to the encoder (null: the end of the stream) and writes the packets it gives.
  std::string encode_video(const AVFrame* frame) { return encode(*video_, *video_stream_, frame); }
  std::string encode_audio(const AVFrame* frame) { return encode(*audio_, *audio_stream_, frame); }

  // Flushes both encoders, completes the file and closes it.
  std::string finish() {
    if (auto error = encode_video(nullptr); !error.empty()) return error;
    if (auto error = encode_audio(nullptr); !error.empty()) return error;
    int status = av_write_trailer(format_.get());
    if (status < 0) return av_error_text(status);
    status = avio_closep(&format_->pb);
    if (status < 0) return av_error_text(status);
    return {};
  }

 private:
  std::string open_video(const VideoOptions& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name(video_encoder_name);
    if (codec == nullptr) return "this FFmpeg has no H.264 encoder (libx264)";
    video_.reset(avcodec_alloc_context3(codec));
    if (!video_) return av_error_text(AVERROR(ENOMEM));
    video_->width = options.width;
    video_->height = options.height;
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->time_base = {1, options.frames_per_second};
    video_->framerate = {options.frames_per_second, 1};
    video_->sample_aspect_ratio = {1, 1};
    video_->gop_size = key_frame_interval_seconds * options.frames_per_second;
    video_->color_primaries = AVCOL_PRI_BT709;
    video_->color_trc = AVCOL_TRC_BT709;
    video_->colorspace = AVCOL_SPC_BT709;
    video_->color_range = AVCOL_RANGE_MPEG;
    video_->thread_count = std::clamp(usable_cores(), 1, max_encoder_threads);
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video_->priv_data, "preset", video_preset, 0);
    av_opt_set(video_->priv_data, "qp", video_quantiser, 0);
    av_opt_set(video_->priv_data, "x264-params", video_encoder_params, 0);
    return open_stream(*video_, codec, video_stream_);
  }

  std::string open_audio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == nullptr) return "this FFmpeg has no AAC encoder";
    audio_.reset(avcodec_alloc_context3(codec));
    if (!audio_) return av_error_text(AVERROR(ENOMEM));
    audio_->sample_rate = audio_sample_rate_hz;
    av_channel_layout_default(&audio_->ch_layout, 1);
    audio_->sample_fmt = preferred_sample_format(*codec);
    audio_->bit_rate = audio_bit_rate;
    av_opt_set(audio_->priv_data, "aac_coder", audio_coder, 0);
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

  std::string encode(AVCodecContext& context, AVStream& stream, const AVFrame* frame) {
    int status = avcodec_send_frame(&context, frame);
    if (status < 0) return "cannot encode: " + av_error_text(status);
    for (;;) {
      status = avcodec_receive_packet(&context, packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
      if (status < 0) return "cannot encode: " + av_error_text(status);
      // Every frame lasts one tick of the frame rate, the last one too.
      if (context.codec_type == AVMEDIA_TYPE_VIDEO && packet_->duration == 0) {
        packet_->duration = 1;
      }
      av_packet_rescale_ts(packet_.get(), context.time_base, stream.time_base);
      packet_->stream_index = stream.index;
      status = av_interleaved_write_frame(format_.get(), packet_.get());
      if (status < 0) return av_error_text(status);
    }
  }

  OutputFormatPtr format_;
  CodecContextPtr video_;
  CodecContextPtr audio_;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  PacketPtr packet_;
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

std::string encode_run(const std::string& url, const virtual_host::Run& recording,
                       const VideoOptions& options) {
  Mp4Writer writer;
  if (auto error = writer.open(url, options); !error.empty()) return error;
  PictureCache pictures(options.width, options.height, writer.video().pix_fmt);
  if (!pictures.open()) return "cannot set up the picture conversion";

  AudioFrames sound(render_recording(recording, audio_sample_rate_hz));
  if (auto error = sound.open(writer.audio()); !error.empty()) return error;

  FramePtr outgoing(av_frame_alloc());
  if (!outgoing) return av_error_text(AVERROR(ENOMEM));
  const std::int64_t frames = frame_count(recording.end_clock, options.frames_per_second);
  const AVRational video_time_base = writer.video().time_base;
  const AVRational audio_time_base = writer.audio().time_base;
  ProgressBar progress(frames);
  ScreenPlayer screen;
  const AVFrame* shown_picture = nullptr;
  std::int64_t frame = 0;
  // Both streams advance in time order, so the muxer interleaves them closely.
  while (frame < frames || !sound.done()) {
    const bool video_next =
        frame < frames &&
        (sound.done() ||
         av_compare_ts(frame, video_time_base, sound.next_sample(), audio_time_base) <= 0);
    if (!video_next) {
      const AVFrame* chunk = sound.next();
      if (chunk == nullptr) return av_error_text(AVERROR(ENOMEM));
      if (auto error = writer.encode_audio(chunk); !error.empty()) return error;
      continue;
    }
    const bool changed =
        play_screen_to(screen, recording.screens, frame_clock(frame, options.frames_per_second));
    if (changed || shown_picture == nullptr) {
      shown_picture = pictures.picture(screen.shown);
      if (shown_picture == nullptr) return av_error_text(AVERROR(ENOMEM));
    }
    if (av_frame_ref(outgoing.get(), shown_picture) < 0) return av_error_text(AVERROR(ENOMEM));
    outgoing->pts = frame;
    const std::string error = writer.encode_video(outgoing.get());
    av_frame_unref(outgoing.get());
    if (!error.empty()) return error;
    ++frame;
    progress.update(frame);
  }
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
  error = encode_run("file:" + file.file_name(), recording, options);
  if (!error.empty()) return "cannot write " + path + ": " + error;
  return file.commit() ? std::string{} : file.error();
}

}  // namespace lilypads
