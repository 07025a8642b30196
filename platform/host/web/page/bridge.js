// The page's way into the WebAssembly program: the show it ran ahead, the show clock it keeps
// from the browser's clock readings, the screen at that clock and the sound feed. The program
// decides all of these; this only carries numbers across. Clocks and sample counts cross as
// doubles, which hold them exactly.
export class ShowBridge {
  constructor(M) {
    this.M = M;
    // The show's own constants, from the program rather than copied here.
    this.timerClockHz = M._lp_timer_clock_hz();
    this.screenWidth = M._lp_screen_width();
    this.screenHeight = M._lp_screen_height();
    // The sound's rate and how far ahead each feed renders, once the sound starts.
    this.rate = 0;
    this.feedLead = 0;
  }

  // Runs the whole show ahead; returns its exit status.
  prepare() {
    return this.M._lp_prepare();
  }
  failureReport() {
    return this.M.UTF8ToString ? this.M.UTF8ToString(this.M._lp_failure_report()) : '';
  }
  endClock() {
    return this.M._lp_end_clock();
  }
  pauseStart() {
    return this.M._lp_pause_start();
  }
  pauseDeadline() {
    return this.M._lp_pause_deadline();
  }
  // The clock a key pressed at key clock ends the show at, or -1 if it changes nothing.
  keyEndClock(clock) {
    return this.M._lp_key_end_clock(clock);
  }

  // The show clock: on the output's frames, on performance.now() until a waiting output runs,
  // or on performance.now() alone.
  startOnAudio(output, fromClock, nowMs) {
    this.M._lp_clock_on_audio(output.rate, output.playedFrame() + output.aheadFrames, nowMs,
                              fromClock);
  }
  startAwaitingAudio(output, fromClock, nowMs) {
    this.M._lp_clock_awaiting_audio(output.rate, output.playedFrame(), nowMs, fromClock);
  }
  startSilent(fromClock, nowMs) {
    this.M._lp_clock_on_monotonic(nowMs, fromClock);
  }
  stopClock() {
    this.M._lp_clock_stop();
  }
  // The show clock at nowMs; frame: the audio frame being heard, -1 while there is none.
  readClock(nowMs, frame) {
    return this.M._lp_clock_read(nowMs, frame);
  }
  // The context frame that sounds show sample 0.
  startFrame() {
    return this.M._lp_clock_start_frame();
  }
  // Whether the show's samples have a place on the audio context's frames yet.
  anchored() {
    return this.M._lp_clock_anchored() !== 0;
  }
  // Whether the clock holds the show's start until the audio context's time first moves.
  holdsStart() {
    return this.M._lp_clock_holds_start() !== 0;
  }

  // The screen.
  rewindScreen() {
    this.M._lp_rewind();
  }
  // Brings the screen to clock; true if it changed.
  showClock(clock) {
    return this.M._lp_show_clock(clock) !== 0;
  }
  // Plays the run to clock: 'ended' there, 'changed' (the screen is to be drawn) or 'same';
  // wakeClock() then gives the clock at which to look again.
  playTo(clock) {
    return ['same', 'changed', 'ended'][this.M._lp_play_to(clock)];
  }
  wakeClock() {
    return this.M._lp_wake_clock();
  }
  showBlack() {
    this.M._lp_show_black();
  }
  shownClock() {
    return this.M._lp_shown_clock();
  }
  screen() {
    const at = this.M._lp_screen();
    return this.M.HEAPU8.subarray(at, at + this.screenWidth * this.screenHeight);
  }

  // The sound: rendered from program start at rate Hz.
  startSound(rate) {
    this.M._lp_sound_start(rate);
    this.rate = rate;
    // The full lead from the first feed on: rendering it takes a few milliseconds more than half
    // a second would, and a page whose main thread is held up just after the start (a busy
    // engine's) still has sound to play meanwhile.
    this.feedLead = this.M._lp_feed_lead_samples(rate);
  }
  // Renders and drops the samples before show clock clock now: an output that joins a show far
  // in would otherwise spend its first feed on them (a tenth of a second a minute in), while the
  // output plays on.
  skipSoundTo(clock) {
    this.M._lp_sound_feed(Math.floor((clock * this.rate) / this.timerClockHz), 0);
  }
  endSoundAt(clock) {
    this.M._lp_sound_end_at(clock);
  }
  // What was fed is gone from the output: the next feed renders again from the sound heard then.
  dropFedSound() {
    this.M._lp_sound_rewind();
  }
  // What the output needs next: flush, when the clock moved the sound so that what the output
  // holds is out of date; samples, addressed by the frame they sound at, unless it has enough
  // or the clock has no place for the sound on the context's frames yet.
  feed(playedFrame) {
    const M = this.M;
    const fed = { flush: false, frame: 0, samples: null };
    if (!M._lp_clock_anchored()) return fed;
    if (M._lp_clock_take_reanchored()) {
      M._lp_sound_rewind();
      fed.flush = true;
    }
    const startFrame = M._lp_clock_start_frame();
    const played = Math.max(0, playedFrame - startFrame);
    const count = M._lp_sound_feed(played, this.feedLead);
    if (count > 0) {
      fed.frame = startFrame + M._lp_sound_fed_from();
      fed.samples = new Float32Array(M.HEAPF32.buffer, M._lp_sound_samples(), count).slice();
    }
    return fed;
  }
}
