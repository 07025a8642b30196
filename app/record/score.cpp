#include "app/record/score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "show/beats.h"
#include "show/song.h"

namespace lilypads {

namespace {

// Layout, in SVG user units (pixels at 100 %). 14 px a second gives the shortest phases (about
// 3.6 s) room for their labels; 64 px an octave keeps a semitone (about 5 px) apart from the next.
constexpr double pixels_per_second = 14.0;
constexpr double pixels_per_octave = 64.0;
constexpr double lowest_hz = 32.0;    // below the lowest tone the song plays, 37 Hz
constexpr int octaves = 6;            // up to 2048 Hz, above its highest chirp, 1100 Hz
constexpr double left = 80.0;         // room for the pitch labels
constexpr double top = 64.0;          // room for the phase labels
constexpr double bottom_room = 84.0;  // time labels, axis title and legend
constexpr double right_room = 24.0;
constexpr double plot_height = pixels_per_octave * octaves;
constexpr double plot_bottom = top + plot_height;
constexpr double tone_height = 4.0;
// Chirps last 10 ms, a seventh of a pixel: every tone is drawn at least this wide to be seen.
constexpr double narrowest_tone = 1.0;
constexpr int seconds_per_time_tick = 10;

enum class Voice { rest, chirp, sung, drone };

const char* voice_class(Voice voice) {
  switch (voice) {
    case Voice::chirp:
      return "chirp";
    case Voice::sung:
      return "sung";
    case Voice::drone:
      return "drone";
    case Voice::rest:
      break;
  }
  return "rest";
}

const char* voice_colour(Voice voice) {
  switch (voice) {
    case Voice::chirp:
      return "#d08c00";
    case Voice::sung:
      return "#1f7a3a";
    case Voice::drone:
      return "#b03030";
    case Voice::rest:
      break;
  }
  return "none";
}

const char* rule_name(ToneRule rule) {
  switch (rule) {
    case ToneRule::rests:
      return "rests";
    case ToneRule::singing:
      return "singing";
    case ToneRule::drone:
      return "drone";
  }
  return "";
}

Voice tone_voice(SongTone tone) {
  switch (tone) {
    case SongTone::rest:
    case SongTone::long_rest:
      return Voice::rest;
    case SongTone::random_tone:
    case SongTone::grace_tone:
    case SongTone::sung_note:
      return Voice::sung;
    case SongTone::drone:
    case SongTone::long_drone:
    case SongTone::final_tone:
      return Voice::drone;
    case SongTone::chirp:
      return Voice::chirp;
  }
  return Voice::rest;
}

// Where each phase's tones lie in the run, and what every tone is.
struct SongLayout {
  std::size_t phase_first[song_phase_count + 1];  // phase p's tones: [first[p-1], first[p])
  std::vector<Voice> voices;                      // of every call the show makes, final tone last
};

// The song's beat plan laid out tone by tone: the beat counter from program start through every
// beat of the phases, each beat's tones, then the final tone.
SongLayout song_layout() {
  SongLayout layout;
  std::int16_t counter = 0;
  for (int phase = 1; phase <= song_phase_count; ++phase) {
    const SongPhase& row = song_phase(phase);
    layout.phase_first[phase - 1] = layout.voices.size();
    for (int beat = 0; beat < row.beats; ++beat) {
      const std::int16_t count = count_after(counter);
      const bool long_beat = count == long_beat_count;
      for (const SongTone tone : beat_tones(row.rule, long_beat))
        layout.voices.push_back(tone_voice(tone));
      counter = long_beat ? closed_bar_counter : count;
    }
  }
  layout.phase_first[song_phase_count] = layout.voices.size();
  layout.voices.push_back(tone_voice(SongTone::final_tone));
  return layout;
}

double seconds_of(std::int64_t clock) {
  return static_cast<double>(clock) / static_cast<double>(timer_clock_hz);
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

struct Svg {
  std::string text;
  Svg& raw(const std::string& s) {
    text += s;
    return *this;
  }
  void rect(const char* cls, double x, double y, double w, double h, const char* fill) {
    text += "<rect class=\"" + std::string(cls) + "\" x=\"" + number(x) + "\" y=\"" + number(y) +
            "\" width=\"" + number(w) + "\" height=\"" + number(h) + "\" fill=\"" + fill + "\"/>\n";
  }
  void line(const char* cls, double x1, double y1, double x2, double y2, const char* stroke) {
    text += "<line class=\"" + std::string(cls) + "\" x1=\"" + number(x1) + "\" y1=\"" +
            number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" + number(y2) + "\" stroke=\"" +
            stroke + "\"/>\n";
  }
  void label(double x, double y, const std::string& words, const char* anchor = "start",
             const char* extra = "") {
    text += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" +
            extra + ">" + words + "</text>\n";
  }
};

}  // namespace

double score_x(std::int64_t clock) {
  return left + seconds_of(clock) * pixels_per_second;
}

double score_y(double frequency_hz) {
  const double octave = std::clamp(std::log2(frequency_hz / lowest_hz), 0.0, double{octaves});
  return plot_bottom - octave * pixels_per_octave;
}

std::string score_svg(const virtual_host::Run& recording) {
  const std::vector<Tone>& tones = recording.tones;
  const SongLayout layout = song_layout();
  const int ticks = std::max(
      1, static_cast<int>(std::ceil(seconds_of(recording.end_clock) / seconds_per_time_tick)));
  const double plot_right = left + ticks * seconds_per_time_tick * pixels_per_second;
  const double width = plot_right + right_room;
  const double height = plot_bottom + bottom_room;

  Svg svg;
  svg.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")
      .raw("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n")
      .raw("<title>lilypads: every tone of the show as a piano roll</title>\n");
  svg.rect("background", 0, 0, width, height, "white");

  // The phases as alternate bands behind the tones, each labelled above the plot.
  svg.raw("<g class=\"phases\">\n");
  for (int phase = 1; phase <= song_phase_count; ++phase) {
    const std::size_t first = layout.phase_first[phase - 1];
    const std::size_t last = layout.phase_first[phase];
    if (first >= tones.size()) break;
    const double x0 = score_x(tones[first].start_clock);
    const double x1 = score_x(tones[std::min(last, tones.size()) - 1].end_clock);
    if (phase % 2 == 0) svg.rect("phase-band", x0, top, x1 - x0, plot_height, "#eef0f6");
    svg.line("phase", x0, top - 30, x0, plot_bottom, "#8088a0");
    svg.label(x0 + 3, top - 18, "phase " + std::to_string(phase), "start", " font-weight=\"bold\"");
    svg.label(x0 + 3, top - 5, rule_name(song_phase(phase).rule));
  }
  const std::size_t final_index = layout.phase_first[song_phase_count];
  if (final_index < tones.size()) {
    const Tone& final_tone = tones[final_index];
    // The pause begins as the final tone is queued and lasts to the end of the run.
    const double pause_x = score_x(final_tone.queued_clock);
    svg.rect("pause", pause_x, top, score_x(recording.end_clock) - pause_x, plot_height, "#f6eeee");
    svg.label(score_x(recording.end_clock) - 3, top + 14, "pause", "end");
    const double final_x = score_x(final_tone.start_clock);
    svg.line("final-tone", final_x, top - 30, final_x, plot_bottom, "#b03030");
    svg.label(final_x + 3, top - 18, "final", "start", " font-weight=\"bold\"");
    svg.label(final_x + 3, top - 5, "tone");
  }
  svg.raw("</g>\n");

  // Axes: an octave grid up, ten-second ticks across.
  svg.raw("<g class=\"axes\" stroke-width=\"1\">\n");
  for (int octave = 0; octave <= octaves; ++octave) {
    const double hz = lowest_hz * std::exp2(octave);
    const double y = score_y(hz);
    svg.line("pitch-grid", left, y, plot_right, y, "#d0d0d0");
    svg.label(left - 6, y + 4, std::to_string(static_cast<int>(hz)), "end");
  }
  for (int tick = 0; tick <= ticks; ++tick) {
    const double x = left + tick * seconds_per_time_tick * pixels_per_second;
    svg.line("time-tick", x, plot_bottom, x, plot_bottom + 5, "black");
    svg.label(x, plot_bottom + 18, std::to_string(tick * seconds_per_time_tick), "middle");
  }
  svg.line("axis", left, top, left, plot_bottom, "black");
  svg.line("axis", left, plot_bottom, plot_right, plot_bottom, "black");
  svg.label((left + plot_right) / 2, plot_bottom + 36, "time from program start (s)", "middle");
  const double middle_y = (top + plot_bottom) / 2;
  svg.label(22, middle_y, "pitch (Hz, log scale)", "middle",
            (" transform=\"rotate(-90 22 " + number(middle_y) + ")\"").c_str());
  svg.raw("</g>\n");

  // The tones, rests left out.
  svg.raw("<g class=\"tones\">\n");
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const Tone& tone = tones[i];
    if (tone.frequency_hz == 0) continue;
    // A tone past the show's own count (not from the show) is drawn as a plain note.
    const Voice voice = i < layout.voices.size() ? layout.voices[i] : Voice::sung;
    const double x0 = score_x(tone.start_clock);
    const double w = std::max(score_x(tone.end_clock) - x0, narrowest_tone);
    svg.rect(voice_class(voice), x0, score_y(tone.frequency_hz) - tone_height / 2, w, tone_height,
             voice_colour(voice));
  }
  svg.raw("</g>\n");

  svg.raw("<g class=\"legend\">\n");
  double legend_x = left;
  for (const auto& [voice, words] :
       {std::pair{Voice::sung, "sung note"}, {Voice::chirp, "chirp"}, {Voice::drone, "drone"}}) {
    svg.rect("legend", legend_x, plot_bottom + 58, 14, 8, voice_colour(voice));
    svg.label(legend_x + 20, plot_bottom + 66, words);
    legend_x += 110;
  }
  svg.raw("</g>\n</svg>\n");
  return svg.text;
}

}  // namespace lilypads
