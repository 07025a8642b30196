// The web page's side of the web host: it loads the show compiled to WebAssembly, which runs
// the whole show ahead, then plays it: the screen on a canvas through the one scaler, the sound
// through an AudioWorklet (a ScriptProcessorNode where that is missing), keys, clicks and taps.
// The WebAssembly side decides the show clock and renders pictures and samples; this side only
// hands it the browser's clock readings and moves pixels and samples along.
'use strict';

(function () {
  const timerClockHz = 1193182;
  const clocksPerMs = timerClockHz / 1000;
  // The longest the page sleeps between looks at the clock: the sound's feed runs this often.
  const maxSleepMs = 250;
  // How long the sound may take to start after the gesture before the show goes on silently.
  const soundStartLimitMs = 500;
  const screenPixels = 320 * 200;
  // The fallback's buffer: large enough not to break up on a busy page.
  const scriptBufferFrames = 2048;
  // While the show plays, the fullscreen button fades out this long after the pointer last
  // moved, so it does not sit over the picture.
  const buttonIdleMs = 3000;

  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const prompt = document.getElementById('prompt');
  const ended = document.getElementById('ended');
  const again = document.getElementById('again');
  const message = document.getElementById('message');
  const fullscreenButton = document.getElementById('fullscreen');

  function say(text) {
    message.textContent = text;
    message.hidden = false;
    prompt.hidden = true;
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    say('This page plays the show with WebAssembly, which this browser does not have.');
    return;
  }

  // For tests only: "tap" keeps every sample sent to the output, "start" starts the show that
  // many seconds after program start. Neither changes the pace.
  const params = new URLSearchParams(location.search);
  const tapping = params.has('tap');
  const startClock = Math.round(Math.max(0, Number(params.get('start')) || 0) * timerClockHz);

  let M = null;
  let phase = 'loading';  // then 'ready', 'starting', 'playing', 'ended'
  let endClock = 0;
  let sound = null;
  let timer = 0;
  let feedLead = 0;
  const stats = { gestureMs: 0, firstPictureMs: -1, sound: 'none', sampleRateHz: 0,
                  startFrame: 0, endMs: 0, endClock: 0, pictures: 0, keyEnded: false };
  const taps = [];

  // The picture.
  const context2d = canvas.getContext('2d', { alpha: false });
  let deviceWidth = 0;
  let deviceHeight = 0;

  function drawPicture() {
    if (M._lp_draw() === 0) return false;
    const width = M._lp_box(2);
    const height = M._lp_box(3);
    const image = new ImageData(
      new Uint8ClampedArray(M.HEAPU8.buffer, M._lp_pixels(), width * height * 4), width, height);
    context2d.putImageData(image, M._lp_box(0), M._lp_box(1), M._lp_redrawn(0), M._lp_redrawn(1),
                           M._lp_redrawn(2), M._lp_redrawn(3));
    ++stats.pictures;
    return true;
  }

  function fitCanvas(width, height) {
    width = Math.max(1, Math.round(width));
    height = Math.max(1, Math.round(height));
    if (!M || (width === deviceWidth && height === deviceHeight)) return;
    deviceWidth = width;
    deviceHeight = height;
    canvas.width = width;
    canvas.height = height;
    context2d.fillStyle = '#000';
    context2d.fillRect(0, 0, width, height);
    M._lp_resize(width, height);
    drawPicture();
  }

  // The backing store at device pixels, so the picture is crisp at any devicePixelRatio.
  function measureCanvas() {
    const box = canvas.getBoundingClientRect();
    fitCanvas(box.width * devicePixelRatio, box.height * devicePixelRatio);
  }
  if (typeof ResizeObserver === 'function') {
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      const exact = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
      // The exact device-pixel size, unless it is out of date with the ratio the page sees now
      // (Chromium reports one from before an emulated ratio took effect).
      const box = canvas.getBoundingClientRect();
      const agrees = exact && Math.abs(exact.inlineSize - box.width * devicePixelRatio) <= 1 &&
                     Math.abs(exact.blockSize - box.height * devicePixelRatio) <= 1;
      if (agrees) fitCanvas(exact.inlineSize, exact.blockSize);
      else measureCanvas();
    });
    // The device-pixel box also reports a new devicePixelRatio at the same CSS size (zoom, another
    // monitor); browsers without it observe the CSS box and the ratio's media query below.
    try {
      observer.observe(canvas, { box: 'device-pixel-content-box' });
    } catch (error) {
      observer.observe(canvas);
    }
  }
  window.addEventListener('resize', measureCanvas);
  function followPixelRatio() {
    const query = window.matchMedia && window.matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    if (!query || typeof query.addEventListener !== 'function') return;
    query.addEventListener('change', () => {
      measureCanvas();
      followPixelRatio();
    }, { once: true });
  }
  followPixelRatio();

  // The sound.
  function heardFrame() {
    if (!sound) return -1;
    const ac = sound.ac;
    if (typeof ac.getOutputTimestamp === 'function') {
      const stamp = ac.getOutputTimestamp();
      if (stamp && stamp.contextTime > 0) return Math.floor(stamp.contextTime * sound.rate);
    }
    return Math.floor(ac.currentTime * sound.rate);
  }

  function playedFrame() {
    return sound ? Math.floor(sound.ac.currentTime * sound.rate) : -1;
  }

  function keepTap(message) {
    if (message && message.tapFrame !== undefined) taps.push(message);
  }

  // The fallback's SampleQueue and SampleTap come from the worklet's module, loaded only then and
  // only once: its classes cannot be declared twice on one page, as a second run would.
  let soundScript = null;
  function loadSoundScript() {
    if (!soundScript) {
      soundScript = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = 'sound.js';
        script.onload = resolve;
        script.onerror = (error) => {
          soundScript = null;
          script.remove();
          reject(error);
        };
        document.head.appendChild(script);
      });
    }
    return soundScript;
  }

  // Opens the audio output inside the gesture; resolves once it plays, rejects if it cannot.
  function openSound() {
    const AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (typeof AudioContextClass !== 'function') return Promise.reject(new Error('no Web Audio'));
    const ac = new AudioContextClass();
    const resumed = ac.resume();
    // A touch lets the page sound only once the finger lifts, not at the pointerdown that starts
    // the show: the context is resumed again then, which also settles the first resume.
    const resumeAgain = () => {
      if (ac.state === 'suspended') Promise.resolve(ac.resume()).catch(() => {});
    };
    for (const type of ['pointerup', 'touchend']) {
      window.addEventListener(type, resumeAgain, { once: true });
    }
    const s = { ac, rate: ac.sampleRate, kind: '', node: null, aheadFrames: 0,
                push(frame, samples) {}, flush() {}, stop() {} };
    let made;
    if (typeof AudioWorkletNode === 'function' && ac.audioWorklet) {
      made = ac.audioWorklet.addModule('sound.js').then(() => {
        const node = new AudioWorkletNode(ac, 'lilypads-speaker', {
          numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
          processorOptions: { tap: tapping } });
        node.port.onmessage = (event) => keepTap(event.data);
        s.kind = 'worklet';
        s.node = node;
        s.push = (frame, samples) => node.port.postMessage({ frame, samples }, [samples.buffer]);
        s.flush = () => node.port.postMessage({ flush: true });
        s.stop = () => node.port.postMessage({ stop: true });
      });
    } else {
      made = loadSoundScript().then(() => {
        const node = ac.createScriptProcessor(scriptBufferFrames, 0, 1);
        const queue = new SampleQueue();
        const tap = tapping ? new SampleTap(keepTap) : null;
        let stopped = false;
        let nextFrame = -1;
        node.onaudioprocess = (event) => {
          const out = event.outputBuffer.getChannelData(0);
          if (stopped) {
            out.fill(0);
            return;
          }
          // Chromium's playbackTime jitters by a few hundred frames; the output is one
          // unbroken stream, so it is counted on from the first buffer.
          if (nextFrame < 0) nextFrame = Math.round(event.playbackTime * s.rate);
          queue.fill(nextFrame, out);
          if (tap) tap.add(nextFrame, out);
          nextFrame += out.length;
        };
        s.kind = 'script';
        s.aheadFrames = 2 * scriptBufferFrames;
        s.node = node;
        s.push = (frame, samples) => queue.push(frame, samples);
        s.flush = () => queue.clear();
        s.stop = () => {
          stopped = true;
          queue.clear();
          if (tap) tap.flush();
        };
      });
    }
    const running = made.then(() => {
      s.node.connect(ac.destination);
      return Promise.resolve(resumed).then(() => {
        if (ac.state !== 'running') throw new Error('audio ' + ac.state);
        return s;
      });
    });
    const late = new Promise((resolve, reject) =>
      setTimeout(() => reject(new Error('audio did not start')), soundStartLimitMs));
    return Promise.race([running, late]).catch((error) => {
      ac.close().catch(() => {});
      throw error;
    });
  }

  // A browser may suspend the sound while the page is out of sight (a phone's Safari does):
  // back in sight it is resumed, and the clock takes it on from where the show stands.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || !sound) return;
    const ac = sound.ac;
    if (ac.state !== 'running' && ac.state !== 'closed') {
      Promise.resolve(ac.resume()).catch(() => {});
    }
  });

  function closeSound() {
    if (!sound) return;
    const s = sound;
    sound = null;
    s.stop();
    // Long enough for the last tapped samples to arrive.
    setTimeout(() => s.ac.close().catch(() => {}), 300);
  }

  function feedSound() {
    if (!sound) return;
    if (M._lp_clock_take_reanchored()) {
      sound.flush();
      M._lp_sound_rewind();
    }
    const startFrame = M._lp_clock_start_frame();
    const played = Math.max(0, playedFrame() - startFrame);
    const count = M._lp_sound_feed(played, feedLead);
    feedLead = Math.min(feedLead * 2, M._lp_feed_lead_samples(sound.rate));
    if (count <= 0) return;
    const from = M._lp_sound_fed_from();
    const samples = new Float32Array(M.HEAPF32.buffer, M._lp_sound_samples(), count).slice();
    sound.push(startFrame + from, samples);
  }

  // The show.
  function readClock() {
    return M._lp_clock_read(performance.now(), heardFrame());
  }

  function tick() {
    timer = 0;
    if (phase !== 'playing') return;
    const clock = readClock();
    if (clock >= endClock) {
      finish(endClock);
      return;
    }
    if (M._lp_show_clock(clock)) drawPicture();
    feedSound();
    const next = M._lp_next_change_clock();
    const target = next >= 0 ? Math.min(next, endClock) : endClock;
    const sleepMs = Math.min(Math.max((target - clock) / clocksPerMs, 0), maxSleepMs);
    timer = setTimeout(tick, sleepMs);
  }

  function begin(s) {
    sound = s;
    if (s) {
      stats.sound = s.kind;
      stats.sampleRateHz = s.rate;
      M._lp_sound_start(s.rate);
      // A ScriptProcessorNode asks for its buffers well ahead of the context's time.
      M._lp_clock_on_audio(s.rate, playedFrame() + s.aheadFrames, performance.now(), startClock);
      stats.startFrame = M._lp_clock_start_frame();
      // Half a second at first, twice the longest sleep, so the first feed is quick to render.
      feedLead = Math.floor(s.rate / 2);
    } else {
      stats.sound = 'none';
      M._lp_clock_on_monotonic(stats.gestureMs, startClock);
    }
    phase = 'playing';
    tick();
  }

  function start(event) {
    phase = 'starting';
    // The event's time when it is on performance.now()'s scale (older engines stamp events
    // from the epoch, which would hold a silent show back for decades).
    const nowMs = performance.now();
    const stampMs = event ? event.timeStamp : 0;
    stats.gestureMs = stampMs > 0 && stampMs <= nowMs ? stampMs : nowMs;
    stats.keyEnded = false;
    prompt.hidden = true;
    ended.hidden = true;
    wakeButton();
    endClock = M._lp_end_clock();
    M._lp_clock_stop();
    M._lp_rewind();
    M._lp_show_clock(startClock);
    drawPicture();
    requestAnimationFrame(() => {
      stats.firstPictureMs = performance.now() - stats.gestureMs;
    });
    let opening;
    try {
      opening = openSound();
    } catch (error) {
      opening = Promise.reject(error);
    }
    opening.then(begin, () => begin(null));
  }

  function finish(clock) {
    phase = 'ended';
    if (timer) clearTimeout(timer);
    timer = 0;
    stats.endMs = performance.now();
    stats.endClock = clock;
    closeSound();
    M._lp_show_clock(clock);
    M._lp_show_black();
    drawPicture();
    ended.hidden = false;
    wakeButton();
    again.focus();
  }

  // A key, click or tap: starts the show, or ends the final pause.
  function press(event) {
    if (phase === 'ready') {
      start(event);
    } else if (phase === 'playing') {
      const keyEnd = M._lp_key_end_clock(readClock());
      if (keyEnd >= 0) {
        M._lp_sound_end_at(keyEnd);
        stats.keyEnded = true;
        finish(keyEnd);
      }
    }
  }

  const modifierKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super',
                                'Hyper', 'Fn', 'FnLock', 'CapsLock', 'NumLock', 'ScrollLock']);

  // What a key going down means here: the browser's own shortcuts stay the browser's.
  function keyAction(event) {
    if (event.ctrlKey || event.metaKey) return 'browser';
    if (event.key === 'F11' || (event.altKey && event.key === 'Enter')) return 'fullscreen';
    if (event.repeat || modifierKeys.has(event.key)) return 'none';
    return 'key';
  }

  function fullscreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  function toggleFullscreen() {
    const leaving = fullscreenElement() !== null;
    const target = leaving ? document : document.documentElement;
    const change = leaving ? target.exitFullscreen || target.webkitExitFullscreen
                           : target.requestFullscreen || target.webkitRequestFullscreen;
    if (!change) return;
    // Either way the browser may refuse (mid-change, no gesture): the page goes on as it is.
    const result = change.call(target);
    if (result && result.catch) result.catch(() => {});
  }

  window.addEventListener('keydown', (event) => {
    const action = keyAction(event);
    if (action === 'fullscreen') {
      event.preventDefault();
      toggleFullscreen();
    } else if (action === 'key' && event.target !== again &&
               !(phase === 'ready' && event.key === 'Escape')) {
      // Escape does not start the show: it gives the page no right to sound.
      press(event);
    }
  });
  stage.addEventListener('pointerdown', (event) => {
    if (event.button === 0) press(event);
  });
  for (const button of [fullscreenButton, again]) {
    button.addEventListener('pointerdown', (event) => event.stopPropagation());
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);
  let idleTimer = 0;
  function wakeButton() {
    fullscreenButton.classList.remove('idle');
    clearTimeout(idleTimer);
    if (phase === 'playing' || phase === 'starting') {
      idleTimer = setTimeout(() => fullscreenButton.classList.add('idle'), buttonIdleMs);
    }
  }
  stage.addEventListener('pointermove', wakeButton);
  stage.addEventListener('pointerdown', wakeButton);
  again.addEventListener('click', (event) => {
    if (phase === 'ended') {
      phase = 'ready';
      start(event);
    }
  });
  if (document.fullscreenEnabled || document.webkitFullscreenEnabled) {
    fullscreenButton.hidden = false;
  }

  // For tests: what the page shows and hears, read from its own show clock.
  window.lilypads = {
    get phase() { return phase; },
    stats,
    taps,
    clocks() {
      return { pauseStart: M._lp_pause_start(), pauseDeadline: M._lp_pause_deadline(),
               end: M._lp_end_clock(), startClock };
    },
    shown() {
      const at = M._lp_screen();
      return { clock: M._lp_shown_clock(), phase,
               screen: Array.from(M.HEAPU8.subarray(at, at + screenPixels)) };
    },
    shownClock() { return M._lp_shown_clock(); },
    clockNow() { return phase === 'playing' ? readClock() : -1; },
    box() { return [M._lp_box(0), M._lp_box(1), M._lp_box(2), M._lp_box(3)]; },
  };

  createLilypads().then((module) => {
    M = module;
    if (M._lp_prepare() !== 0) {
      say(M.UTF8ToString ? M.UTF8ToString(M._lp_failure_report()) : 'The show failed.');
      return;
    }
    // The poster: the finished scene, dimmed beneath the prompt.
    M._lp_show_clock(0);
    measureCanvas();
    drawPicture();
    phase = 'ready';
    prompt.hidden = false;
  }, () => say('The show could not be loaded.'));
})();
