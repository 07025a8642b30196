// The web page: it loads the show compiled to WebAssembly, which runs the whole show ahead, then
// plays it: the picture on a canvas (picture.js), the sound through the audio output
// (audio.js), keys, clicks and taps (input.js). The WebAssembly side decides the show clock and
// renders pictures and samples (bridge.js); this part moves the page from phase to phase and
// hands the program the browser's clock readings.
import { openOutput, warmOutput } from './audio.js';
import { ShowBridge } from './bridge.js';
import { listen } from './input.js';
import { Picture } from './picture.js';

// The longest the page sleeps between looks at the clock: the sound's feed runs this often.
const maxSleepMs = 250;
// How often the page looks while the sound has yet to start or join: it joins within this.
const soundLookMs = 20;
// How long the show waits after the gesture for its audio output to run before it starts
// without it; the sound joins the show whenever the output runs after all.
const soundWaitMs = 3000;
// A wait for the sound longer than this is said on the screen.
const noticeAfterMs = 400;
const waitingText = 'Waiting for the sound to start\u2026';
// Said while the browser keeps the sound paused, up to the final pause (where a press ends the
// show, and only the rest of the last tone is left to hear).
const pausedText = 'The sound was paused: click, tap or press a key';

const stage = document.getElementById('stage');
const canvas = document.getElementById('screen');
const prompt = document.getElementById('prompt');
const ended = document.getElementById('ended');
const again = document.getElementById('again');
const message = document.getElementById('message');
const notice = document.getElementById('notice');
const fullscreenButton = document.getElementById('fullscreen');

// What each phase may move to: loading until the show has run ahead, ready at the prompt,
// starting while the sound opens, playing, ended at "play again"; failed for good.
const phaseMoves = {
  loading: ['ready', 'failed'],
  ready: ['starting'],
  starting: ['playing'],
  playing: ['ended'],
  ended: ['starting'],
  failed: [],
};

let phase = 'loading';
let button = null;

// The one place the phase changes, with what the page shows in each.
function moveTo(next, text = '') {
  if (!phaseMoves[phase].includes(next)) throw new Error(`no move from ${phase} to ${next}`);
  phase = next;
  prompt.hidden = next !== 'ready';
  ended.hidden = next !== 'ended';
  if (next !== 'starting') notice.hidden = true;
  if (next === 'failed') {
    message.textContent = text;
    message.hidden = false;
  }
  if (button) button.wake(next === 'starting' || next === 'playing');
  if (next === 'ended') again.focus();
}

// The browser tests' hooks, loaded only when the page's address asks for them (with the words
// the service worker's hooksWords name, which keeps them only for such a page).
function loadHooks() {
  const params = new URLSearchParams(location.search);
  const asked = ['test', 'tap', 'start'].some((name) => params.has(name));
  return asked ? import('./hooks.js') : Promise.resolve(null);
}

function play(M, hooks) {
  const bridge = new ShowBridge(M);
  const picture = new Picture(canvas, M);
  const startClock = hooks ? Math.round(hooks.startSeconds * bridge.timerClockHz) : 0;
  const onTap = hooks && hooks.tapping ? hooks.keepTap : null;
  const clocksPerMs = bridge.timerClockHz / 1000;
  // What the last run did, for the page's figures.
  const stats = { gestureMs: 0, firstPictureMs: -1, sound: 'none', sampleRateHz: 0,
                  startFrame: 0, startFrames: [], waitedMs: 0, endMs: 0, endClock: 0, pictures: 0,
                  keyEnded: false };
  let output = null;  // this run's sound, once its back-end is connected
  // Whether the browser has paused the output: what was fed to it is dropped, and it is fed again
  // once it runs.
  let soundPaused = false;
  let endClock = 0;
  let timer = 0;
  let run = 0;  // numbers the runs, so what an earlier run left pending changes nothing

  function draw() {
    if (picture.draw()) ++stats.pictures;
  }

  // The frame being heard, or -1 while the output does not run.
  function heardFrame() {
    return output && output.running ? output.heardFrame() : -1;
  }

  function readClock() {
    return bridge.readClock(performance.now(), heardFrame());
  }

  function feedSound() {
    if (!output) return;
    const fed = bridge.feed(output.playedFrame());
    if (fed.flush) {
      output.flush();
      stats.startFrames.push(bridge.startFrame());
    }
    if (fed.samples) {
      stats.startFrame = bridge.startFrame();
      output.push(fed.frame, fed.samples);
    }
  }

  // Whether the sound is still to start or to join the show.
  function soundPending() {
    return output !== null && (bridge.holdsStart() || !bridge.anchored());
  }

  // Shows text in the notice, or hides it (null). Every look at the clock comes here, so the
  // notice is touched only when it changes: in Chromium even setting its hidden attribute to the
  // value it has restyles the page and draws a frame, a third of the page's main-thread and
  // compositor time over a run.
  function showNotice(text) {
    const hidden = text === null;
    if (notice.hidden !== hidden) notice.hidden = hidden;
    if (!hidden && notice.textContent !== text) notice.textContent = text;
  }

  // What the notice says at show clock clock, or null.
  function noticeText(clock, pending) {
    if (soundPaused && clock < bridge.pauseStart()) return pausedText;
    const waitedMs = performance.now() - stats.gestureMs;
    return pending && bridge.holdsStart() && waitedMs > noticeAfterMs ? waitingText : null;
  }

  // Follows the browser pausing the output: the samples it holds would sound wherever it stood
  // when it runs again, so they go, and none is fed until it runs; then the clock takes the sound
  // on from where the show stands, or from where it stopped if it was away for only a moment.
  function followPause() {
    const paused = output !== null && output.paused;
    if (paused && !soundPaused) {
      output.flush();
      bridge.dropFedSound();
      stats.startFrames.push(bridge.startFrame());
    }
    soundPaused = paused;
  }

  function tick() {
    timer = 0;
    if (phase !== 'playing') return;
    const clock = readClock();
    const step = bridge.playTo(clock);
    if (step === 'ended') {
      finish(endClock);
      return;
    }
    if (step === 'changed') draw();
    followPause();
    if (!soundPaused) feedSound();
    const pending = soundPending() || soundPaused;
    showNotice(noticeText(clock, pending));
    const sleepMs = Math.min(Math.max((bridge.wakeClock() - clock) / clocksPerMs, 0), maxSleepMs,
                             pending ? soundLookMs : maxSleepMs);
    timer = setTimeout(tick, sleepMs);
  }

  function useOutput(made) {
    output = made;
    soundPaused = false;
    // A context the browser pauses or runs again is looked at once.
    made.onStateChange = () => {
      if (output !== made || phase !== 'playing') return;
      if (timer) clearTimeout(timer);
      tick();
    };
    stats.sound = made.kind;
    stats.sampleRateHz = made.rate;
    bridge.startSound(made.rate);
  }

  // The show sets off: on the sound's clock if it runs, else on performance.now() until it does.
  function begin(made, waitedOut) {
    const nowMs = performance.now();
    stats.waitedMs = nowMs - stats.gestureMs;
    if (made) {
      // A show started far in skips to its start in its first feed, once its clock is on the
      // output: rendering that stretch before, as Firefox's output has only just started to
      // run, was seen to bring Firefox's audio, and its page with it, to a standstill.
      useOutput(made);
      if (made.running) {
        bridge.startOnAudio(made, startClock, performance.now());
        stats.startFrame = bridge.startFrame();
        stats.startFrames[0] = stats.startFrame;
      } else {
        bridge.startAwaitingAudio(made, startClock, nowMs);
      }
    } else {
      stats.sound = 'none';
      // Without any output the show runs from the gesture; after a wait, from now.
      bridge.startSilent(startClock, waitedOut ? nowMs : stats.gestureMs);
    }
    moveTo('playing');
    tick();
  }

  // An output that was made only after the show set off joins it where it stands.
  function join(made) {
    // The sound rendered up to where the show stands before its clock goes over to the output,
    // so that the first feed on the output's clock is quick and the sound joins promptly.
    useOutput(made);
    bridge.skipSoundTo(readClock());
    bridge.startAwaitingAudio(made, readClock(), performance.now());
    if (timer) clearTimeout(timer);
    tick();
  }

  function start(event) {
    // The event's time when it is on performance.now()'s scale (older engines stamp events
    // from the epoch, which would hold a silent show back for decades).
    const nowMs = performance.now();
    const stampMs = event ? event.timeStamp : 0;
    stats.gestureMs = stampMs > 0 && stampMs <= nowMs ? stampMs : nowMs;
    stats.keyEnded = false;
    stats.startFrame = 0;
    // The frame that sounds show sample 0 after as many flushes of the output (null: none yet):
    // the clock may place the sound anew, after a stall or once a late output runs.
    stats.startFrames = [null];
    moveTo('starting');
    endClock = bridge.endClock();
    bridge.stopClock();
    bridge.rewindScreen();
    bridge.showClock(startClock);
    draw();
    requestAnimationFrame(() => {
      stats.firstPictureMs = performance.now() - stats.gestureMs;
    });

    const thisRun = ++run;
    const current = () => thisRun === run && (phase === 'starting' || phase === 'playing');
    let made = null;
    let begun = false;
    const beginOnce = (waitedOut) => {
      if (begun || !current()) return;
      begun = true;
      begin(made, waitedOut);
    };
    openOutput(onTap).then((opened) => {
      if (!current()) {
        opened.close();
        return;
      }
      if (begun) {
        join(opened);
        return;
      }
      made = opened;
      opened.whenRunning().then(() => beginOnce(false));
    }, () => beginOnce(false));
    const waitNotice = setTimeout(() => {
      if (current() && !begun) showNotice(waitingText);
    }, noticeAfterMs);
    setTimeout(() => {
      clearTimeout(waitNotice);
      beginOnce(true);
    }, soundWaitMs);
  }

  function finish(clock) {
    if (timer) clearTimeout(timer);
    timer = 0;
    stats.endMs = performance.now();
    stats.endClock = clock;
    if (output) output.close();
    output = null;
    soundPaused = false;
    bridge.showClock(clock);
    bridge.showBlack();
    draw();
    moveTo('ended');
  }

  // A key, click or tap: starts the show, or ends the final pause. Escape does not start the
  // show: it gives the page no right to sound.
  function press(event) {
    if (phase === 'ready' && event.key !== 'Escape') {
      start(event);
    } else if (phase === 'playing') {
      const keyEnd = bridge.keyEndClock(readClock());
      if (keyEnd >= 0) {
        bridge.endSoundAt(keyEnd);
        stats.keyEnded = true;
        finish(keyEnd);
      }
    }
  }

  // Any gesture while the show plays asks a context that does not run to run: one the browser
  // paused (a phone's for a call) may need it, and a browser that will not run it leaves it be.
  function gesture() {
    if (phase === 'playing' && output && !output.running) output.resume();
  }

  button = listen({ stage, again, fullscreenButton, onPress: press, onGesture: gesture,
                    onAgain: (event) => { if (phase === 'ended') start(event); } });

  // A browser may suspend the sound while the page is out of sight (a phone's Safari does):
  // back in sight it is resumed, and the clock takes it on from where the show stands.
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && output) output.resume();
  });

  if (hooks) {
    hooks.install({ bridge, picture, stats, startClock, phase: () => phase,
                    clockNow: () => (phase === 'playing' ? readClock() : -1) });
  }

  // The show run ahead, then the poster (the finished scene, dimmed beneath the prompt) each in a
  // task of its own, so that neither holds the page up for long as it loads.
  nextTask().then(() => {
    if (bridge.prepare() !== 0) {
      moveTo('failed', bridge.failureReport() || 'The show failed.');
      return;
    }
    nextTask().then(() => {
      bridge.showClock(0);
      picture.follow();
      draw();
      moveTo('ready');
    });
  });
}

function nextTask() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
  moveTo('failed', 'This page plays the show with WebAssembly, which this browser does not have.');
} else {
  // The browser's audio service starts while the program loads, long before the gesture.
  warmOutput();
  Promise.all([createLilypads(), loadHooks()]).then(
    ([M, hooks]) => play(M, hooks), () => moveTo('failed', 'The show could not be loaded.'));
}
