// End-to-end tests of the web page in a headless browser engine (engines.mjs: Chromium, Firefox
// or WebKit): the page is served by a plain static server and started with a key, like a visitor
// would; what it shows and sends to the audio output is compared with the recorder's files of
// the same show times.
//
// Usage: node test_page.mjs CASE   (cases below; LILYPADS_SITE names the built site,
// LILYPADS_NATIVE_BUILD the native build tree whose recorder the page is compared with, and
// LILYPADS_ENGINE the browser engine)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  openPage, readPng, readWav, record, recordedScreen, runCases, serveSite, tempPath, timerClockHz,
} from './browser.mjs';
import { contentCpuSeconds, engine, launch } from './engines.mjs';

const site = process.env.LILYPADS_SITE;
const sampleRateHz = 48000;
// Everything the page loads, uncompressed, each file once.
const pageBudgetBytes = 200 * 1024;

// How long the page waits for its audio output to run before the show sets off without it, and
// how long it holds the show's start for a running context whose time stands still.
const pageSoundWaitMs = 3000;
const pageStartHoldMs = 1500;
// How far ahead of the context's time the page's fallback may have handed its buffers of 2048
// frames to the browser, which plays them even after a pause: up to 3584 frames ahead in
// Chromium, 1792 in Firefox and 5120 in WebKit, measured here (2 cores too).
const fallbackAheadFrames = 3 * 2048;
// What the page says while the browser keeps its sound paused.
const pausedNotice = 'The sound was paused: click, tap or press a key';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The recorder's WAV is 48 kHz: the tests ask the page's AudioContext for that rate. The page
// itself takes whatever rate the context has.
function contextAt48k() {
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(options) {
      super(Object.assign({ sampleRate: 48000 }, options));
    }
  };
}
function noAudio() {
  const refuse = function () {
    throw new Error('no audio here');
  };
  window.AudioContext = refuse;
  window.webkitAudioContext = refuse;
}
// Each of these runs in the page on its own, so it repeats what it needs.
function noAudioWorklet() {
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(options) {
      super(Object.assign({ sampleRate: 48000 }, options));
    }
  };
  delete window.AudioWorkletNode;
}
// Keeps every audio context the page makes in window.contextsMade.
function keepContexts() {
  const Base = window.AudioContext;
  window.contextsMade = [];
  window.AudioContext = class extends Base {
    constructor(options) {
      super(Object.assign({ sampleRate: 48000 }, options));
      window.contextsMade.push(this);
    }
  };
}
// Keeps every audio context the page makes in window.contextsMade, each of which the test may
// interrupt(): suspended, it then says it is "interrupted", as WebKit's does when a phone call
// takes its output, until it is resumed.
function interruptibleContexts() {
  const Base = window.AudioContext;
  window.contextsMade = [];
  window.AudioContext = class extends Base {
    constructor(options) {
      super(Object.assign({ sampleRate: 48000 }, options));
      this.interrupted = false;
      window.contextsMade.push(this);
    }
    interrupt() {
      this.interrupted = true;
      return Base.prototype.suspend.call(this);
    }
    get state() {
      const state = super.state;
      return this.interrupted && state === 'suspended' ? 'interrupted' : state;
    }
    resume() {
      this.interrupted = false;
      return super.resume();
    }
  };
}
// Holds the page to the rule a browser without the tests' freedom to sound keeps: an audio
// context runs only if it was made, or asked to resume, while an input event that counts as the
// user's activation is being dispatched; otherwise it stays suspended, and its resume() never
// settles. What counts is the HTML standard's list (a key going down but Escape, a mouse button
// going down, a pen lifted, a touch ending), with a touch counted at its touchend alone, as a
// phone's browser without pointer events has it (Firefox here gives a touch's pointerdown and
// touchstart no activation, and its pointerup and touchend one), so that each way of bringing
// the sound back is proved by its own event. window.resumesAsked lists each resume() asked for,
// with the event it was asked in and whether it counted. Put after interruptibleContexts.
function gesturesOnly() {
  const Base = window.AudioContext;
  let current = null;
  for (const type of ['keydown', 'mousedown', 'pointerdown', 'pointerup', 'touchstart', 'touchend',
                      'click']) {
    window.addEventListener(type, (event) => { current = event; }, true);
  }
  const counted = () => {
    const event = current;
    if (event === null || !event.isTrusted || event.eventPhase === Event.NONE) return false;
    const pointer = event.pointerType;
    return (event.type === 'keydown' && event.key !== 'Escape') || event.type === 'mousedown' ||
           (event.type === 'pointerdown' && pointer === 'mouse') ||
           (event.type === 'pointerup' && pointer !== 'mouse' && pointer !== 'touch') ||
           event.type === 'touchend';
  };
  const during = () => (current && current.eventPhase !== Event.NONE
    ? `${current.type}${current.pointerType ? `:${current.pointerType}` : ''}` : 'no event');
  window.resumesAsked = [];
  window.AudioContext = class extends Base {
    constructor(options) {
      super(options);
      if (!counted()) Base.prototype.suspend.call(this);
    }
    resume() {
      const allowed = counted();
      window.resumesAsked.push({ during: during(), allowed });
      return allowed ? super.resume() : new Promise(() => {});
    }
  };
}
function noWebAssembly() {
  delete window.WebAssembly;
}

// Holds the audio output back for holdMs after the page makes it, as a slow output device does:
// the context is suspended meanwhile and its time stands at 0. With claimRunning the context
// says it runs all the same (its state "running", its resume settled), as an engine whose clock
// stands still at the start does. window.heldSound tells when the context ran at last: from
// which frame (where its suspended time stood, since by the time its resume settles it may
// have rendered a few quanta) and at what performance.now(), and when its output played from
// there (playMs).
function holdSound(holdMs, claimRunning) {
  const Base = window.AudioContext;
  window.heldSound = { runFrame: -1, runMs: -1, playMs: -1 };
  window.AudioContext = class extends Base {
    constructor(options) {
      super(Object.assign({ sampleRate: 48000 }, options));
      this.held = true;
      Base.prototype.suspend.call(this);
      setTimeout(() => {
        this.held = false;
        const fromFrame = Math.round(this.currentTime * this.sampleRate);
        Base.prototype.resume.call(this).then(() => {
          window.heldSound.runFrame = fromFrame;
          window.heldSound.runMs = performance.now();
          // Some engines render a few quanta at once and then stand still (WebKit 2.54, for one
          // or two seconds), so the output counts as playing from when its time has run a tenth
          // of a second on, less that tenth.
          const playFrames = 0.1 * this.sampleRate;
          const look = () => {
            if (super.currentTime * this.sampleRate - fromFrame > playFrames) {
              window.heldSound.playMs = performance.now() - (1000 * playFrames) / this.sampleRate;
            } else {
              setTimeout(look, 5);
            }
          };
          look();
        });
      }, holdMs);
    }
    get state() {
      if (this.held) return claimRunning ? 'running' : 'suspended';
      return super.state;
    }
    get currentTime() {
      return this.held ? 0 : super.currentTime;
    }
    getOutputTimestamp() {
      return this.held ? { contextTime: 0, performanceTime: performance.now() }
                       : super.getOutputTimestamp();
    }
    resume() {
      return this.held ? Promise.resolve() : super.resume();
    }
  };
}

// Whether the page still answers the driver at all.
function answers(page) {
  return Promise.race([page.evaluate(() => true).catch(() => false), sleep(5000).then(() => false)]);
}

async function withPageOnce(query, options, body) {
  const server = await serveSite(site);
  const { browser, close } = await launch();
  try {
    const { page, errors } = await openPage(browser, server.url + query, options);
    try {
      await body(page, { browser, served: server.served, errors });
    } catch (error) {
      // What the page said may tell why.
      if (errors.length > 0) error.message += `; the page reported: ${errors.join('; ')}`;
      if (!(await answers(page))) error.browserStopped = true;
      throw error;
    }
    assert.deepEqual(errors, [], 'the page reported errors');
  } finally {
    await close();
    await server.close();
  }
}

// Loads the page at query in a fresh browser and runs body on it. Now and then headless Firefox
// stops answering its driver altogether as a case starts the sound (one Firefox case in six to
// twenty on a busy machine; no page error, nothing in its sound server's log; in one caught so,
// the page's main thread sat in a wait inside the engine while its audio graph thread waited on
// a lock). The case is then run again in a fresh browser, up to two times more, and each stop
// is reported. A page that fails while its browser still answers, or in every try, fails.
const triesForAStoppedBrowser = 3;
async function withPage(query, options, body) {
  for (let attempt = 1; ; ++attempt) {
    try {
      await withPageOnce(query, options, body);
      return;
    } catch (error) {
      if (!error.browserStopped || attempt === triesForAStoppedBrowser) throw error;
      console.log(`the browser stopped answering its driver (${String(error.message).split('\n')[0]}); ` +
                  'once more in a fresh browser');
    }
  }
}

// A page of another origin (another port) with the page served in an iframe that allows what
// allow names, as a site that embeds the show has it: body(page, frame) gets the embedding
// page and the frame's page, loaded and ready for its gesture, whose audio context (made at the
// gesture) is asked for the recorder's 48 kHz.
async function withEmbedded(query, allow, body) {
  const server = await serveSite(site);
  const embedding = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(`<!doctype html><html lang="en"><title>Another site</title>
<p>The show, on another site:</p>
<iframe src="${server.url}${query}" allow="${allow}" width="640" height="480"
  title="lilypads" style="border: 0"></iframe>`);
  });
  await new Promise((resolve) => embedding.listen(0, '127.0.0.1', resolve));
  const { browser, close } = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 600, deviceScaleFactor: 1 });
    await page.goto(`http://127.0.0.1:${embedding.address().port}/`, { waitUntil: 'load' });
    const frame = await (await page.$('iframe')).contentFrame();
    await frame.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready',
                                { timeout: 10000, polling: 50 });
    await frame.evaluate(contextAt48k);
    await body(page, frame);
  } finally {
    await close();
    await new Promise((resolve) => embedding.close(resolve));
    await server.close();
  }
}

async function start(page) {
  await page.keyboard.press('Space');
  try {
    await page.waitForFunction(() => window.lilypads.phase === 'playing');
  } catch (error) {
    const seen = await Promise.race([
      page.evaluate(() => JSON.stringify({ phase: window.lilypads.phase,
                                           visibility: document.visibilityState,
                                           stats: window.lilypads.stats })),
      sleep(10000).then(() => 'nothing: the page does not answer'),
    ]);
    error.message += `; the page shows ${seen}`;
    throw error;
  }
}

async function clocks(page) {
  return page.evaluate(() => window.lilypads.clocks());
}

// The screen the page shows now, with the show clock it shows it for, equals the recorder's.
async function checkShownScreen(page) {
  const shown = await page.evaluate(() => window.lilypads.shown());
  const expected = recordedScreen(shown.clock);
  let differing = 0;
  for (let i = 0; i < expected.length; ++i) if (expected[i] !== shown.screen[i]) ++differing;
  assert.equal(differing, 0, `${differing} pixels differ at show clock ${shown.clock}`);
  return shown.clock;
}

// A screenshot of the scaled picture equals the recorder's picture of that size, at a show
// clock at which the picture stood still for the whole screenshot.
async function checkScaledPicture(page) {
  // A page still waiting for its sound to start dims the picture beneath its notice (WebKit 2.54
  // may hold its output still for a second or two after its first few quanta): the picture is
  // compared once the notice is gone.
  await page.waitForFunction(() => document.getElementById('notice').hidden, { timeout: 10000 });
  // The box is in device pixels, the screenshot's clip in CSS pixels.
  const [dpr, box] = await page.evaluate(() => [devicePixelRatio, window.lilypads.box()]);
  const [width, height] = [box[2], box[3]];
  const clip = { x: box[0] / dpr, y: box[1] / dpr, width: width / dpr, height: height / dpr };
  // A screenshot may take most of a second on a busy machine (WebKit's), and the picture
  // changes every few tenths of a second: many tries, as long as the show lasts.
  for (let attempt = 0; attempt < 30; ++attempt) {
    const before = await page.evaluate(() => window.lilypads.shownClock());
    // The fullscreen button floats over the page; the canvas beneath it is what is compared.
    await page.$eval('#fullscreen', (e) => { e.style.visibility = 'hidden'; });
    const shot = await page.screenshot({ clip, type: 'png' });
    await page.$eval('#fullscreen', (e) => { e.style.visibility = ''; });
    const after = await page.evaluate(() => window.lilypads.shownClock());
    if (Buffer.compare(recordedScreen(before), recordedScreen(after)) !== 0) continue;
    const shotFile = tempPath('shot.png');
    fs.writeFileSync(shotFile, shot);
    const expectedFile = tempPath('scaled.png');
    record(['--png', expectedFile, '--at', String(before / timerClockHz), '--png-size',
            `${width}x${height}`]);
    const got = readPng(shotFile);
    const want = readPng(expectedFile);
    assert.equal(got.width, want.width);
    assert.equal(got.height, want.height);
    let differing = 0;
    for (let p = 0; p < width * height; ++p) {
      for (let c = 0; c < 3; ++c) {
        if (got.data[p * got.channels + c] !== want.data[p * want.channels + c]) {
          ++differing;
          break;
        }
      }
    }
    if (differing > 0) {
      let worst = 0;
      const rows = new Set();
      for (let p = 0; p < width * height; ++p) {
        for (let c = 0; c < 3; ++c) {
          const d = Math.abs(got.data[p * got.channels + c] - want.data[p * want.channels + c]);
          if (d > 0) rows.add(Math.floor(p / width));
          worst = Math.max(worst, d);
        }
      }
      console.log(`scaled picture: ${differing} pixels differ, by up to ${worst}, in ${rows.size} rows`);
    }
    assert.equal(differing, 0, `${differing} of ${width * height} scaled pixels differ`);
    return;
  }
  throw new Error('the picture never stood still for a screenshot');
}

// The samples the page sent to the output, as 16-bit values by show sample, from the taps.
async function tappedSamples(page) {
  // As base64 of 16-bit values: a whole run's samples as numbers would be a huge message.
  const packed = await page.evaluate(() => window.lilypads.taps.map((tap) => {
    const values = Int16Array.from(tap.samples, (v) => Math.round(v * 32768));
    const bytes = new Uint8Array(values.buffer);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { frame: tap.tapFrame, base64: btoa(text), lagged: tap.lagged, flushes: tap.flushes };
  }));
  const taps = packed.map(({ frame, base64, lagged, flushes }) => {
    const bytes = new Uint8Array(Buffer.from(base64, 'base64'));
    return { frame, samples: Array.from(new Int16Array(bytes.buffer)), lagged, flushes };
  });
  const startFrames = await page.evaluate(() => window.lilypads.stats.startFrames);
  return { taps, startFrames, startFrame: startFrames[startFrames.length - 1] };
}

function firstNonZero(values, from = 0) {
  for (let i = from; i < values.length; ++i) if (values[i] !== 0) return i;
  return -1;
}

// The browser renders its audio in quanta of this many frames; the tap keeps each one at the
// context frame it was rendered for.
const renderQuantumFrames = 128;
// A busy machine can make the browser's audio thread so late that it never renders some quanta
// at all: a run may lose at most this many before the browser is to blame for more than a
// moment's load. None was lost in any run measured here in the three engines: sound_paused,
// late_sound and busy_clock_reads four at once beside stress-ng --cpu 8 and held to 2 cores
// (taskset -c 0,1), and the full show beside stress-ng --cpu 8.
const skippedQuantaAllowed = 8;
// A busy machine can also stop the context's time for longer than the page's stall limit (WebKit
// holds it still for a second at a time under load, then catches up): the page then carries
// the show on without it and places the sound anew where the show stands once the time moves.
// A run may be moved this often. Measured in the same runs: at most one move in a run (where
// the sound is placed anew after a pause, or where a late output's time jumped or stood still),
// none in the full show.
const movesAllowed = 3;

// The tapped output laid out by show sample (frames before show sample 0 dropped; holes
// undefined, a show sample tapped twice with two values NaN); the stretches the output never
// rendered: between two taps that do not meet, the browser asked for no samples at all, since
// the tap keeps every quantum it renders; and the moves, where the page placed the sound anew
// (flushing the output, so the tap's batch ends there) and the show samples it went over.
// startFrames[k] is the frame that sounds show sample 0 after k flushes.
function laidOut(taps, startFrames) {
  const samples = [];
  const skips = [];
  const moves = [];
  let end = -1;
  let flushes = -1;
  let startFrame = 0;
  for (const tap of taps) {
    if (end >= 0 && tap.frame < end) {
      throw new Error(`the output went back from frame ${end} to ${tap.frame}`);
    }
    const placed = startFrames[tap.flushes];
    if (placed === undefined) throw new Error(`samples played after ${tap.flushes} flushes`);
    if (placed === null) {
      // Before the page placed its sound the output plays silence.
      const loud = tap.samples.findIndex((v) => v !== 0);
      if (loud >= 0) throw new Error(`sound at frame ${tap.frame + loud}, before any was placed`);
      end = tap.frame + tap.samples.length;
      continue;
    }
    if (flushes >= 0 && tap.flushes !== flushes) {
      moves.push({ at: end - startFrame, samples: tap.frame - placed - (end - startFrame) });
    } else if (flushes >= 0 && tap.frame > end) {
      skips.push({ at: end - startFrame, frames: tap.frame - end });
    }
    startFrame = placed;
    flushes = tap.flushes;
    for (let i = 0; i < tap.samples.length; ++i) {
      const sample = tap.frame + i - startFrame;
      if (sample < 0) continue;
      const before = samples[sample];
      samples[sample] = before === undefined || before === tap.samples[i] ? tap.samples[i] : NaN;
    }
    end = tap.frame + tap.samples.length;
  }
  return { samples, skips, moves };
}

// The tapped sound of a show started at startSeconds, and the first show sample it sounds at,
// held to within a second of the start: starting at an offset, the page first renders (and
// drops) the sound before it, so the sound sets in a little late.
async function soundSetIn(page, startSeconds) {
  const { taps, startFrames } = await tappedSamples(page);
  const sound = laidOut(taps, startFrames);
  const startSample = Math.ceil(startSeconds * sampleRateHz);
  const from = sound.samples.findIndex((v, s) => s >= startSample && v !== undefined && v !== 0);
  assert.ok(from >= 0 && from < startSample + sampleRateHz, `the sound set in at ${from}`);
  return { taps, sound, from };
}

// Holds that show samples [from, to) went out as recorded: every tapped sample equals the
// recording, and a sample that was never tapped lies in whole render quanta the browser skipped,
// or in a stretch the page moved the sound over, of which there are few. Returns the samples
// compared, the quanta skipped and the moves.
function checkSound({ samples, skips, moves }, wav, from, to, what) {
  let wrong = 0, firstWrong = -1, missing = 0, firstMissing = -1, compared = 0;
  const skipped = skips.filter((skip) => skip.at + skip.frames > from && skip.at < to);
  const moved = moves.filter((move) => move.at + Math.max(move.samples, 0) >= from && move.at < to);
  const inSkip = (s) => skipped.some((skip) => s >= skip.at && s < skip.at + skip.frames) ||
                        moved.some((move) => s >= move.at && s < move.at + move.samples);
  for (let s = from; s < to; ++s) {
    if (samples[s] === undefined) {
      if (inSkip(s)) continue;
      if (firstMissing < 0) firstMissing = s;
      ++missing;
    } else if (samples[s] !== wav[s]) {
      if (firstWrong < 0) firstWrong = s;
      ++wrong;
    } else {
      ++compared;
    }
  }
  const quanta = skipped.reduce((sum, skip) => sum + skip.frames / renderQuantumFrames, 0);
  if (skipped.length > 0) {
    console.log(`${what}: the browser skipped ${quanta} render quanta, at show samples ` +
                skipped.map((skip) => `${skip.at} (${skip.frames} frames)`).join(', '));
  }
  if (moved.length > 0) {
    console.log(`${what}: the page moved the sound ${moved.length} times, at show samples ` +
                moved.map((move) => `${move.at} (by ${move.samples})`).join(', '));
  }
  assert.equal(wrong, 0, `${what}: ${wrong} tapped samples differ from the recording, the ` +
                         `first at ${firstWrong} (${samples[firstWrong]}, recorded ${wav[firstWrong]})`);
  assert.equal(missing, 0, `${what}: ${missing} samples were never tapped, the first at ${firstMissing}`);
  for (const skip of skipped) {
    assert.equal(skip.frames % renderQuantumFrames, 0,
                 `${what}: ${skip.frames} frames skipped at ${skip.at}, not whole render quanta`);
  }
  assert.ok(quanta <= skippedQuantaAllowed, `${what}: the browser skipped ${quanta} render quanta`);
  assert.ok(moved.length <= movesAllowed,
            `${what}: the page moved the sound ${moved.length} times`);
  return { compared, quanta, moves: moved.length };
}

const cases = {
  // The first seconds: the prompt, the screens at several moments, the scaled picture, the
  // page's size, and the fullscreen toggle and browser shortcuts that change nothing.
  async early_moments() {
    await withPage('?test', { before: contextAt48k }, async (page, { served }) => {
      assert.ok(await page.$eval('#prompt', (e) => !e.hidden && /click, tap or press a key/i.test(e.textContent)));
      // The poster beneath the prompt is the finished scene.
      assert.equal(await checkShownScreen(page), 0);
      await start(page);
      assert.ok(await page.$eval('#prompt', (e) => e.hidden));
      const seen = [];
      for (const waitMs of [300, 1500, 2500]) {
        await sleep(waitMs);
        seen.push(await checkShownScreen(page));
      }
      assert.ok(seen[2] > seen[0], `the show clock moves: ${seen}`);
      await checkScaledPicture(page);
      // Ctrl+F and Ctrl+L stay the browser's: the page does not prevent them.
      await page.evaluate(() => {
        const seenPrevented = [];
        window.addEventListener('keydown', (e) => seenPrevented.push([e.key, e.defaultPrevented]));
        window.lilypads.seenPrevented = seenPrevented;
      });
      await page.keyboard.down('Control');
      await page.keyboard.press('KeyF');
      await page.keyboard.press('KeyL');
      await page.keyboard.up('Control');
      const marks = await page.evaluate(() => window.lilypads.seenPrevented);
      assert.deepEqual(marks.filter(([key]) => key === 'f' || key === 'l').map(([, p]) => p),
                       [false, false]);
      // Everything loaded by now, the sound's worklet module too.
      const total = fs.readdirSync(site).reduce((sum, f) => sum + fs.statSync(path.join(site, f)).size, 0);
      // The page's weight is what its files add up to. A file may be sent again: the service
      // worker keeps its own copy, and asks the server for it where the browser's HTTP cache has
      // none (WebKit's automated session keeps none: its second requests carry no validators).
      const weight = [...served.sizes.values()].reduce((sum, size) => sum + size, 0);
      console.log(`page: ${weight} bytes in its files, ${served.bytes} bytes sent ` +
                  `(${served.files.join(', ')}); site ${total} bytes`);
      assert.ok(weight <= pageBudgetBytes, `the page loads ${weight} bytes`);
      const stats = await page.evaluate(() => window.lilypads.stats);
      console.log(`sound: ${stats.sound} at ${stats.sampleRateHz} Hz; first picture ` +
                  `${stats.firstPictureMs.toFixed(1)} ms after the key`);
      assert.equal(stats.sound, 'worklet');
    });
  },

  // A phone held upright at devicePixelRatio 2: the canvas's backing store has the device's
  // pixels, the 4:3 box spans the width, centred, and the picture is the recorder's of that size.
  async portrait_high_dpi() {
    await withPage('?test', { before: contextAt48k, width: 400, height: 700, deviceScaleFactor: 2 },
                   async (page) => {
      await start(page);
      const canvas = await page.$eval('#screen', (c) => [c.width, c.height]);
      assert.deepEqual(canvas, [800, 1400]);
      assert.deepEqual(await page.evaluate(() => window.lilypads.box()), [0, 400, 800, 600]);
      await sleep(500);
      await checkScaledPicture(page);
    });
  },

  // Started three seconds before the final pause: keys that are not a key press for the show
  // leave the pause running; any other key ends it at once, the sound stops, the screen goes
  // black, and "play again" starts the show from the beginning.
  async final_pause_key() {
    const probe = await withProbe();
    const startSeconds = probe.pauseStart / timerClockHz - 3;
    await withPage(`?tap&start=${startSeconds}`, { before: contextAt48k }, async (page) => {
      await start(page);
      const { pauseStart, pauseDeadline } = await clocks(page);
      await page.evaluate(() => {
        window.addEventListener('keydown', (event) => {
          if (event.key === 'q') window.lilypads.keyClock = window.lilypads.clockNow();
        }, true);
      });
      let stats = null;
      for (let attempt = 1; ; ++attempt) {
        await page.waitForFunction((at) => window.lilypads.shownClock() >= at + 0.5 * 1193182,
                                   { timeout: 10000 }, pauseStart);
        await page.keyboard.press('F11');
        await page.click('#fullscreen');
        await page.keyboard.press('Shift');
        await page.keyboard.down('Control');
        await page.keyboard.press('KeyF');
        await page.keyboard.up('Control');
        await sleep(200);
        const phase = await page.evaluate(() => window.lilypads.phase);
        if (phase === 'playing') await page.keyboard.press('KeyQ');
        stats = await page.evaluate(() => window.lilypads.stats);
        assert.equal(await page.evaluate(() => window.lilypads.phase), 'ended');
        if (stats.keyEnded) {
          assert.equal(phase, 'playing', 'a key that is not a key press ended the pause');
          break;
        }
        // Nothing ended the pause but its deadline: a driver slow on a busy machine took the
        // rest of the pause to send the keys. Once more, from the start.
        assert.equal(stats.endClock, pauseDeadline);
        assert.ok(attempt < 3, 'the driver never sent the keys within the pause');
        await page.evaluate(() => { window.lilypads.taps.length = 0; });
        await page.click('#again');
        await page.waitForFunction(() => window.lilypads.phase === 'playing');
      }
      const keyAt = await page.evaluate(() => window.lilypads.keyClock);
      assert.ok(stats.endClock >= keyAt && stats.endClock < keyAt + 0.01 * timerClockHz,
                `ended at ${stats.endClock}, key at ${keyAt}`);
      assert.ok(stats.endClock < pauseDeadline);
      const shown = await page.evaluate(() => window.lilypads.shown());
      assert.ok(shown.screen.every((v) => v === 0), 'the screen is black at the end');
      assert.ok(await page.$eval('#ended', (e) => !e.hidden));
      // The final tone, which would sound for about 0.3 s more, is cut: the output stops soon
      // after the key, although the page has fed it a second and more ahead, and sounds nothing
      // after it stopped. How soon depends on the output's latency and on how long the stop
      // takes to reach the audio thread, which a busy machine draws out (about 40 ms here, up
      // to 152 ms with the tests held to 2 cores), and WebKit's worklet most (365 ms there).
      await page.waitForFunction(() => window.lilypads.stops.length > 0, { timeout: 10000 });
      const { taps, startFrames, startFrame } = await tappedSamples(page);
      const { samples } = laidOut(taps, startFrames);
      const stopSample = (await page.evaluate(() => window.lilypads.stops[0])) - startFrame;
      const endSample = Math.ceil((stats.endClock * sampleRateHz) / timerClockHz);
      const lastSound = samples.findLastIndex((v) => v !== undefined && v !== 0);
      console.log(`the output stopped ${(1000 * (stopSample - endSample) / sampleRateHz).toFixed(1)} ` +
                  'ms of sound after the key');
      const stopAllowedSeconds = engine === 'webkit' ? 0.6 : 0.25;
      assert.ok(stopSample >= endSample && stopSample < endSample + stopAllowedSeconds * sampleRateHz,
                `the output stopped at sample ${stopSample}, the end at ${endSample}`);
      assert.ok(lastSound >= 0 && lastSound < stopSample,
                `sound until sample ${lastSound}, the output stopped at ${stopSample}`);
      await page.click('#again');
      await page.waitForFunction(() => window.lilypads.phase === 'playing');
      await sleep(300);
      await checkShownScreen(page);
    });
  },

  // The audio output refuses to open: the show runs silently on performance.now() and ends on
  // time at its pause's deadline.
  async silent() {
    const probe = await withProbe();
    const startSeconds = probe.pauseDeadline / timerClockHz - 4;
    await withPage(`?start=${startSeconds}`, { before: noAudio }, async (page) => {
      const keyMs = await page.evaluate(() => performance.now());
      await start(page);
      await page.waitForFunction(() => window.lilypads.phase === 'ended', { timeout: 10000 });
      const stats = await page.evaluate(() => window.lilypads.stats);
      assert.equal(stats.sound, 'none');
      assert.equal(stats.endClock, probe.pauseDeadline);
      const ranSeconds = (stats.endMs - stats.gestureMs) / 1000;
      const dueSeconds = (probe.pauseDeadline - Math.round(startSeconds * timerClockHz)) / timerClockHz;
      assert.ok(ranSeconds >= dueSeconds - 0.02 && ranSeconds < dueSeconds + 0.5,
                `ran ${ranSeconds} s of ${dueSeconds} s`);
      assert.ok(keyMs <= stats.gestureMs);
    });
  },

  // Without AudioWorklet the ScriptProcessorNode plays the very same samples.
  async script_processor() {
    const startSeconds = 20;
    const wav = recordedWav();
    await withPage(`?tap&start=${startSeconds}`, { before: noAudioWorklet }, async (page) => {
      await start(page);
      await sleep(3000);
      await checkShownScreen(page);
      const stats = await page.evaluate(() => window.lilypads.stats);
      assert.equal(stats.sound, 'script');
      assert.equal(stats.sampleRateHz, sampleRateHz);
      const { sound, from } = await soundSetIn(page, startSeconds);
      const { compared } = checkSound(sound, wav, from, sound.samples.length, 'the fallback');
      assert.ok(compared > sampleRateHz, `compared ${compared} samples`);
    });
  },

  // The page in a frame of another origin's page: a click on the frame starts it, it shows the
  // recorder's screens and plays the recorder's samples in step with them, and it shows its
  // full-screen button only where the frame allows full screen.
  async embedded() {
    const startSeconds = 20;
    const wav = recordedWav();
    const rows = [
      { allow: 'autoplay; fullscreen', button: true },
      { allow: 'autoplay', button: false },
    ];
    for (const { allow, button } of rows) {
      await withEmbedded(`?tap&start=${startSeconds}`, allow, async (page, frame) => {
        const what = `allow="${allow}"`;
        assert.equal(await frame.$eval('#fullscreen', (e) => !e.hidden), button,
                     `${what}: the full-screen button`);
        await page.click('iframe');
        await frame.waitForFunction(() => window.lilypads.phase === 'playing',
                                    { timeout: 10000, polling: 50 });
        await sleep(3000);
        await checkShownScreen(frame);
        const stats = await frame.evaluate(() => window.lilypads.stats);
        assert.equal(stats.sound, 'worklet', what);
        assert.equal(stats.sampleRateHz, sampleRateHz, what);
        const { sound, from } = await soundSetIn(frame, startSeconds);
        const { compared } = checkSound(sound, wav, from, sound.samples.length, what);
        assert.ok(compared > sampleRateHz, `${what}: compared ${compared} samples`);
      });
    }
  },

  // Escape at the prompt gives the page no right to sound, so it leaves the prompt standing.
  // Without AudioWorklet, "play again" plays through the fallback a second time, and the page
  // reports no error (its fallback script is loaded once).
  async play_again_script_processor() {
    const probe = await withProbe();
    const startSeconds = probe.pauseStart / timerClockHz - 0.5;
    await withPage(`?start=${startSeconds}`, { before: noAudioWorklet }, async (page) => {
      await page.keyboard.press('Escape');
      await sleep(200);
      assert.equal(await page.evaluate(() => window.lilypads.phase), 'ready');
      await start(page);
      for (let run = 1; run <= 2; ++run) {
        await page.waitForFunction((at) => window.lilypads.shownClock() >= at,
                                   { timeout: 10000 }, probe.pauseStart);
        await page.keyboard.press('KeyQ');
        await page.waitForFunction(() => window.lilypads.phase === 'ended');
        const stats = await page.evaluate(() => window.lilypads.stats);
        assert.equal(stats.sound, 'script', `run ${run}`);
        // Ended by the key, or, where a driver slow on a busy machine sent it only after the
        // pause, at the pause's deadline.
        assert.ok(stats.keyEnded || stats.endClock === probe.pauseDeadline,
                  `run ${run}: ${JSON.stringify(stats)}`);
        if (run === 1) {
          await page.click('#again');
          await page.waitForFunction(() => window.lilypads.phase === 'playing');
        }
      }
    });
  },

  // The tab hidden for a few seconds mid-show: the show keeps its timeline, the sound goes on
  // without a gap, and on return the picture is the one of that moment, at once.
  async tab_hidden() {
    const startSeconds = 30;
    const wav = recordedWav();
    await withPage(`?tap&start=${startSeconds}`, { before: contextAt48k }, async (page, { browser }) => {
      await start(page);
      await sleep(1000);
      const other = await browser.newPage();
      await other.bringToFront();
      assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
      const hiddenAt = await page.evaluate(() => window.lilypads.clockNow());
      await sleep(3000);
      await page.bringToFront();
      assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
      const backAt = await page.evaluate(() => window.lilypads.clockNow());
      assert.ok(backAt - hiddenAt >= 2.9 * timerClockHz, `the show stood still: ${hiddenAt} to ${backAt}`);
      await sleep(300);
      await checkShownScreen(page);
      await sleep(700);
      const { sound, from } = await soundSetIn(page, startSeconds);
      const until = Math.floor((backAt * sampleRateHz) / timerClockHz);
      checkSound(sound, wav, from, until, 'hidden and back');
    });
  },

  // The browser suspends the sound while the tab is hidden: back in sight, the page resumes it,
  // the show has kept its timeline, and the sound sets in again at once (the show sounds without
  // a break from 30 s on, as the recorder's WAV shows), not after the lead fed before.
  async suspended_while_hidden() {
    const wav = recordedWav();
    const soundFrom = 30 * sampleRateHz;
    const recordedSilent = wav.slice(soundFrom, soundFrom + 10 * sampleRateHz).filter((v) => v === 0);
    assert.ok(recordedSilent.length < 100, `${recordedSilent.length} silent samples recorded`);
    await withPage('?tap&start=30', { before: keepContexts }, async (page, { browser }) => {
      await start(page);
      // By now the feed is its full lead ahead; the sound then stays away for less than that.
      await sleep(1000);
      const other = await browser.newPage();
      await other.bringToFront();
      assert.equal(await page.evaluate(() => document.visibilityState), 'hidden');
      const hiddenAt = await page.evaluate(async () => {
        await window.contextsMade[0].suspend();
        return window.lilypads.clockNow();
      });
      await sleep(1000);
      await page.bringToFront();
      await page.waitForFunction(() => window.contextsMade[0].state === 'running',
                                 { timeout: 2000 });
      const backFrame = await page.evaluate(
        () => Math.round(window.contextsMade[0].currentTime * window.contextsMade[0].sampleRate));
      const backAt = await page.evaluate(() => window.lilypads.clockNow());
      assert.ok(backAt - hiddenAt >= 0.9 * timerClockHz, `the show stood still: ${hiddenAt} to ${backAt}`);
      await sleep(500);
      assert.ok(await page.evaluate(() => window.lilypads.clockNow()) > backAt);
      assert.equal(await page.evaluate(() => window.lilypads.phase), 'playing');
      await sleep(1500);
      // The output may stand still a while after it runs again (WebKit 2.54 renders a few quanta,
      // then nothing for a second or two): what is checked is what it rendered in the 1.5 s
      // from the return, so the wait is for those frames to be tapped.
      const checkedFrames = 1.5 * sampleRateHz;
      await page.waitForFunction((from, frames) => window.lilypads.taps.some(
        (tap) => tap.tapFrame !== undefined && tap.tapFrame + tap.samples.length >= from + frames),
                                 { timeout: 10000, polling: 50 }, backFrame, checkedFrames);
      const { taps } = await tappedSamples(page);
      let heard = 0;
      let silent = 0;
      for (const tap of taps) {
        tap.samples.forEach((v, i) => {
          const frame = tap.frame + i;
          if (frame < backFrame || frame >= backFrame + checkedFrames) return;
          ++heard;
          if (v === 0) ++silent;
        });
      }
      assert.ok(heard >= sampleRateHz, `${heard} samples tapped after the return`);
      assert.ok(silent < 0.3 * sampleRateHz, `${silent} of ${heard} samples silent after the return`);
    });
  },

  // The browser pauses the sound mid-show while the page stays in sight, as a phone's does for a
  // call or another app's sound: suspended, or in WebKit's word interrupted. The picture goes
  // on, the page asks for a gesture, and the next key, click, pen or touch brings the sound
  // back: from where the show stands then, each sample the recorder's, and nothing that was fed
  // before the pause sounds after it. The sound may run only in a gesture the browser counts
  // (gesturesOnly), and a pen or a touch counts only as it lifts: while it is held down the sound
  // stays away.
  async sound_paused() {
    const wav = recordedWav();
    const startSeconds = 30;
    // Each row starts the show with the gesture that brings its sound back, so that nothing left
    // over from the start can do it instead. WebKit's driver here sends no touches, and only
    // Chromium's a pen.
    const rows = [
      { name: 'suspended, then a click', pause: 'suspend', state: 'suspended', gesture: 'click' },
      { name: 'interrupted, then a key', pause: 'interrupt', state: 'interrupted', gesture: 'key' },
      { name: 'suspended, then a pen', pause: 'suspend', state: 'suspended', gesture: 'pen',
        engines: ['chromium'] },
      { name: 'interrupted, then a touch', pause: 'interrupt', state: 'interrupted',
        gesture: 'touch', engines: ['chromium', 'firefox'] },
      { name: 'the fallback interrupted, then a click', pause: 'interrupt', state: 'interrupted',
        gesture: 'click', fallback: true },
    ];
    const centre = (page) => page.$eval('#stage', (e) => [e.clientWidth / 2, e.clientHeight / 2]);
    const pen = async (page, type) => {
      const [x, y] = await centre(page);
      const session = await page.createCDPSession();
      await session.send('Input.dispatchMouseEvent',
                         { type, x, y, button: 'left', clickCount: 1, pointerType: 'pen' });
      await session.detach();
    };
    // A key or a click counts as it goes down; a pen or a touch is pressed, held while held()
    // looks, and lifted.
    const gestures = {
      key: { whole: (page) => page.keyboard.press('Space') },
      click: { whole: (page) => page.click('#stage') },
      pen: { press: (page) => pen(page, 'mousePressed'),
             lift: (page) => pen(page, 'mouseReleased') },
      touch: { press: async (page) => page.touchscreen.touchStart(...(await centre(page))),
               lift: (page) => page.touchscreen.touchEnd() },
    };
    const act = async (page, row, held) => {
      const gesture = gestures[row.gesture];
      if (gesture.whole) {
        await gesture.whole(page);
        return;
      }
      await gesture.press(page);
      await sleep(500);
      await held();
      await gesture.lift(page);
    };
    const asked = (page) => page.evaluate(() => JSON.stringify(window.resumesAsked));
    for (const row of rows.filter((r) => !r.engines || r.engines.includes(engine))) {
      const before = `(${interruptibleContexts})();(${gesturesOnly})();` +
                     (row.fallback ? 'delete window.AudioWorkletNode;' : '');
      await withPage(`?tap&start=${startSeconds}`, { before }, async (page) => {
        await act(page, row, async () => {
          const held = await page.evaluate(() => [window.lilypads.phase,
                                                  window.contextsMade[0].state]);
          assert.deepEqual(held, ['starting', 'suspended'],
                           `${row.name}: the sound ran as the ${row.gesture} went down; ` +
                           `resumes asked ${await asked(page)}`);
        });
        await page.waitForFunction(() => window.lilypads.phase === 'playing');
        assert.equal(await page.evaluate(() => window.contextsMade[0].state), 'running',
                     `${row.name}: the show set off without its sound; resumes asked ` +
                     `${await asked(page)}`);
        await sleep(1500);
        // Where the show stood as the context was told to stop, and the frame it stopped at.
        const paused = await page.evaluate(async (how) => {
          const ac = window.contextsMade[0];
          const at = { clock: window.lilypads.clockNow(), ms: performance.now() };
          await ac[how]();
          return { ...at, state: ac.state, frame: Math.round(ac.currentTime * ac.sampleRate) };
        }, row.pause);
        assert.equal(paused.state, row.state);
        await page.waitForFunction((text) => {
          const notice = document.getElementById('notice');
          return !notice.hidden && notice.textContent === text;
        }, { timeout: 2000 }, pausedNotice);
        // How often the page had placed its sound by then: it places it anew once it is back.
        const placedBefore = await page.evaluate(() => window.lilypads.stats.startFrames.length);
        await sleep(1500);
        // Nothing but a gesture brings the sound back, and the show went on without it.
        const waited = await page.evaluate(() => ({ state: window.contextsMade[0].state,
                                                    clock: window.lilypads.clockNow() }));
        assert.equal(waited.state, row.state, `${row.name}: the context came back by itself`);
        assert.ok(waited.clock - paused.clock > 1.2 * timerClockHz,
                  `${row.name}: the show stood still from ${paused.clock} to ${waited.clock}`);
        // When the gesture's last event came before the context ran again, when it ran, and when
        // its time moved on.
        await page.evaluate(() => {
          const ac = window.contextsMade[0];
          const back = { gestureMs: -1, runMs: -1, movedMs: -1 };
          window.soundBack = back;
          const fromFrame = Math.round(ac.currentTime * ac.sampleRate);
          for (const type of ['pointerdown', 'pointerup', 'keydown', 'touchstart', 'touchend']) {
            window.addEventListener(type, () => {
              if (back.runMs < 0) back.gestureMs = performance.now();
            }, true);
          }
          ac.addEventListener('statechange', () => {
            if (ac.state !== 'running' || back.runMs >= 0) return;
            back.runMs = performance.now();
            const look = () => {
              if (ac.currentTime * ac.sampleRate > fromFrame) back.movedMs = performance.now();
              else setTimeout(look, 5);
            };
            look();
          });
        });
        await act(page, row, async () => {
          const held = await page.evaluate(() => [window.contextsMade[0].state,
                                                  document.getElementById('notice').hidden]);
          assert.deepEqual(held, [row.state, false],
                           `${row.name}: the sound came back as the ${row.gesture} went down; ` +
                           `resumes asked ${await asked(page)}`);
        });
        try {
          await page.waitForFunction(() => window.soundBack.movedMs >= 0, { timeout: 5000 });
        } catch (error) {
          error.message += `; ${row.name}: resumes asked ${await asked(page)}`;
          throw error;
        }
        await page.waitForFunction(() => document.getElementById('notice').hidden,
                                   { timeout: 1000 });
        await sleep(2500);
        assert.equal(await page.evaluate(() => window.lilypads.phase), 'playing');
        await checkShownScreen(page);
        const back = await page.evaluate(() => window.soundBack);
        const { taps, startFrames } = await tappedSamples(page);
        assert.ok(startFrames.length > placedBefore, `${row.name}: the sound was not placed anew`);
        // The output goes on from the frame it stopped at. Every sample it sounds from there is
        // the recorder's at a place the page gave the sound after the pause: one fed before it
        // would sound out of place. Only the fallback's buffers that the browser had taken
        // before the pause, which no page can take back, still sound where they were placed.
        const handedOverEnd = paused.frame + (row.fallback ? fallbackAheadFrames : 0);
        let handedOver = 0;
        let setInFrame = -1;
        let setInPlaced = 0;
        let wrong = 0;
        let firstWrong = -1;
        for (const tap of taps) {
          const placed = tap.flushes >= placedBefore ? startFrames[tap.flushes] : null;
          tap.samples.forEach((v, i) => {
            const frame = tap.frame + i;
            if (frame < paused.frame || v === 0) return;
            if (placed === null && frame < handedOverEnd &&
                v === wav[frame - startFrames[tap.flushes]]) {
              ++handedOver;
              return;
            }
            if (setInFrame < 0 || frame < setInFrame) [setInFrame, setInPlaced] = [frame, placed];
            if (placed === null || v !== wav[frame - placed]) {
              ++wrong;
              if (firstWrong < 0) firstWrong = frame;
            }
          });
        }
        assert.ok(setInFrame >= 0, `${row.name}: no sound after the pause`);
        assert.equal(wrong, 0, `${row.name}: ${wrong} samples after the pause are out of place, ` +
                               `the first at frame ${firstWrong}`);
        // The show went on at its pace while the sound was away: the frame the output went on
        // from plays where the show stood when the context's time moved on again, and the sound
        // sets in soon after the output runs. Measured here by this case's own line below, in
        // the three engines with four browser tests at once beside stress-ng --cpu 8, and with
        // them held to 2 cores (taskset -c 0,1): placed within 28 ms, and within 35 ms on 2
        // cores (WebKit's); set in after 19-59 ms of output through the worklet (59 ms:
        // Firefox's on 2 cores), 99-120 ms through the fallback, whose buffers go out well
        // ahead. The bounds are about three times that: the noise is the output latency the
        // page reads the heard frame with (42-44 ms in Chromium and Firefox here), the steps an
        // engine moves its time in (up to 40 ms in WebKit's) and the page's looks every 20 ms
        // while the sound is away.
        const offAllowedMs = 100;
        const setInAllowedMs = 150 +
                               (row.fallback ? (1000 * fallbackAheadFrames) / sampleRateHz : 0);
        const dueClock = paused.clock + ((back.movedMs - paused.ms) * timerClockHz) / 1000;
        const due = Math.round((dueClock * sampleRateHz) / timerClockHz);
        const placedAt = paused.frame - startFrames[placedBefore];
        const setInMs = ((setInFrame - paused.frame) / sampleRateHz) * 1000;
        const offMs = ((placedAt - due) / sampleRateHz) * 1000;
        if (handedOver > 0) {
          console.log(`${row.name}: ${handedOver} samples the browser took before the pause ` +
                      'sounded after it');
        }
        const ranMs = back.runMs - back.gestureMs;
        const movedMs = back.movedMs - back.runMs;
        console.log(`${row.name}: the context ran ${ranMs.toFixed(0)} ms after the ` +
                    `${row.gesture}, its time moved ${movedMs.toFixed(0)} ms later; the sound ` +
                    `set in after ${setInMs.toFixed(0)} ms of output, placed ` +
                    `${offMs.toFixed(1)} ms from where the show stood when the time moved`);
        assert.ok(Math.abs(offMs) < offAllowedMs,
                  `${row.name}: the sound went on ${offMs} ms off the show`);
        assert.ok(setInMs < setInAllowedMs,
                  `${row.name}: the sound set in ${setInMs} ms after it ran`);
        const from = setInFrame - setInPlaced;
        const sound = laidOut(taps, startFrames);
        assert.ok(sound.samples.length - from > 1.5 * sampleRateHz,
                  `${row.name}: ${sound.samples.length - from} samples after the sound set in`);
        checkSound(sound, wav, from, sound.samples.length, row.name);
      });
    }
  },

  // The sound paused just before the final pause: the page asks for a gesture only until the
  // final pause begins, where a press ends the show, as any key there does, and only the rest of
  // the last tone is left to hear.
  async sound_paused_final_pause() {
    const probe = await withProbe();
    const startSeconds = probe.pauseStart / timerClockHz - 2;
    await withPage(`?test&start=${startSeconds}`, { before: interruptibleContexts },
                   async (page) => {
      await start(page);
      await sleep(500);
      await page.evaluate(() => window.contextsMade[0].suspend());
      await page.waitForFunction((text) => {
        const notice = document.getElementById('notice');
        return !notice.hidden && notice.textContent === text;
      }, { timeout: 2000 }, pausedNotice);
      await page.waitForFunction((at) => window.lilypads.shownClock() >= at, { timeout: 5000 },
                                 probe.pauseStart);
      await page.waitForFunction(() => document.getElementById('notice').hidden,
                                 { timeout: 1000 });
      assert.equal(await page.evaluate(() => window.contextsMade[0].state), 'suspended');
      await page.keyboard.press('KeyQ');
      await page.waitForFunction(() => window.lilypads.phase === 'ended', { timeout: 5000 });
      const stats = await page.evaluate(() => window.lilypads.stats);
      assert.ok(stats.keyEnded && stats.endClock < probe.pauseDeadline,
                `the key did not end the pause: ${JSON.stringify(stats)}`);
    });
  },

  // An audio output that runs late: held back for longer than the page waits for it, the show
  // sets off silently and the sound joins where the show stands; for less, the show waits for
  // it; and a context that says it runs while its time stands still holds the show's start.
  // Either way the sound is the recorder's from the moment the output runs.
  async late_sound() {
    const wav = recordedWav();
    const startSeconds = 30;
    const startSample = startSeconds * sampleRateHz;
    const rows = [
      { name: 'held 1.5 s', holdMs: 1500, claimRunning: false, joins: false },
      { name: 'held 5 s', holdMs: 5000, claimRunning: false, joins: true },
      { name: 'standing still 0.8 s', holdMs: 800, claimRunning: true, joins: false },
    ];
    // Firefox opens its output stream again on resume, which takes as long as its first start
    // (about a second), so there a suspended context stands still for longer than its hold: the
    // clock standing still runs in the engines whose resume is prompt.
    for (const row of rows.filter((r) => !(r.claimRunning && engine === 'firefox'))) {
      const before = `(${holdSound})(${row.holdMs}, ${row.claimRunning})`;
      await withPage(`?tap&start=${startSeconds}`, { before }, async (page) => {
        await page.keyboard.press('Space');
        if (!row.claimRunning) {
          // The wait is said on the screen while the show has yet to start.
          await page.waitForFunction(() => window.lilypads.phase === 'starting' &&
                                           !document.getElementById('notice').hidden,
                                     { timeout: row.holdMs + 2000, polling: 20 });
        }
        await page.waitForFunction(() => window.heldSound.playMs >= 0,
                                   { timeout: row.holdMs + 10000 });
        await page.waitForFunction(() => window.lilypads.phase === 'playing');
        await sleep(2500);
        assert.ok(await page.$eval('#notice', (e) => e.hidden), `${row.name}: the notice stays`);
        // What is checked is the sound of the 2.5 s the output rendered from where it ran: an
        // engine may stand still a while after that (WebKit 2.54 renders a few quanta, then
        // nothing for a second), so the wait is for the tapped frames, not the time.
        const { runFrame } = await page.evaluate(() => window.heldSound);
        await page.waitForFunction((from, frames) => window.lilypads.taps.some(
          (tap) => tap.tapFrame !== undefined && tap.tapFrame + tap.samples.length >= from + frames),
                                   { timeout: 10000, polling: 50 }, runFrame, 2.5 * sampleRateHz);
        const run = await page.evaluate(() => window.heldSound);
        const stats = await page.evaluate(() => window.lilypads.stats);
        const { taps, startFrames, startFrame } = await tappedSamples(page);
        const sound = laidOut(taps, startFrames);
        const { samples } = sound;
        const runSample = run.runFrame - startFrame;
        // The show sets off once the output runs, or at the end of the page's wait; an engine
        // that is slow to start its output (Firefox) may take a held output past the wait.
        const ranAfterMs = run.runMs - stats.gestureMs;
        const joins = !row.claimRunning && ranAfterMs > pageSoundWaitMs;
        // The page looks for the output every few milliseconds, and joins it as soon as the
        // context's time moves; an engine may move it only a while after its output runs again
        // (WebKit under load, up to half a second), while the show, under way, plays on.
        const setInSeconds = joins ? 0.6 : 0.3;
        // The show set off on the output; if the engine then held its output still for longer
        // than the page holds a show's start (WebKit may, on a busy machine, and WebKit 2.54 after
        // its first few quanta), the show went on without it and the page placed the sound anew
        // where it joined, where only its samples are checked. (WebKit 2.50's time stands still
        // as long while its output plays: there the sound stays where it was placed.)
        const setOffMs = stats.gestureMs + stats.waitedMs;
        const stoodMs = run.playMs - setOffMs;
        const stalled = !joins && stoodMs > pageStartHoldMs - 100 && sound.moves.length > 0;
        if (stalled) {
          console.log(`${row.name}: the output stood still for ${stoodMs} ms after the ` +
                      'show set off on it');
        }
        // Nothing sounds before the output runs; from shortly after, every sample is the
        // recorder's. Where the output ran is read from the context's time, which an engine
        // may move in steps of several quanta, so it is known to within those. WebKit's time
        // may read far ahead of what its output has rendered (on a busy machine, 0.42 s and
        // 1.08 s past the first sound it rendered after the hold), so there it tells nothing of
        // where the output ran, and only the sound from there on is checked.
        const timeStepFrames = 0.1 * sampleRateHz;
        const early = samples.findIndex((v, s) => s < runSample - timeStepFrames &&
                                                  v !== undefined && v !== 0);
        if (engine === 'webkit') {
          if (early >= 0) {
            console.log(`${row.name}: sound from show sample ${early}, the context's time said ` +
                        `the output ran at ${runSample}`);
          }
        } else {
          assert.equal(early, -1, `${row.name}: sound at show sample ${early}, before the output ` +
                                  `ran at ${runSample}`);
        }
        const from = samples.findIndex((v, s) => s >= runSample && v !== undefined && v !== 0);
        // Where the time of a context that just ran jumps (WebKit's, on a busy machine), the page
        // places the sound anew, over what the jump skipped: it sets in where it was placed.
        const setInWindow = setInSeconds * sampleRateHz;
        const placedAt = sound.moves
          .filter((move) => move.at < runSample + setInWindow && move.samples > 0)
          .reduce((at, move) => Math.max(at, move.at + move.samples), runSample);
        assert.ok(from >= 0 && (stalled || from < placedAt + setInWindow),
                  `${row.name}: the sound set in at show sample ${from}, the output ran at ` +
                  `${runSample}; skips ${JSON.stringify(sound.skips)}, moves ` +
                  `${JSON.stringify(sound.moves)}, time stood still ${stoodMs} ms`);
        let sounding = 0;
        for (let s = from; s < samples.length; ++s) if (wav[s] !== 0) ++sounding;
        assert.ok(samples.length - from > 1.5 * sampleRateHz, `${row.name}: ${samples.length - from} samples`);
        assert.ok(sounding > 0.9 * (samples.length - from), `${row.name}: the show is mostly silent there`);
        checkSound(sound, wav, from, samples.length, row.name);
        if (row.joins) assert.ok(joins, `${row.name}: the output ran after ${ranAfterMs} ms`);
        if (!row.claimRunning) {
          // Never early; late by as much as the page's timers are on a busy machine.
          const setOffDueMs = Math.min(ranAfterMs, pageSoundWaitMs);
          assert.ok(stats.waitedMs > setOffDueMs - 100 && stats.waitedMs < setOffDueMs + 1500,
                    `${row.name}: the show set off after ${stats.waitedMs} ms, ` +
                    `due after ${setOffDueMs}`);
        }
        // Where the sound joined: at the show's start if the show waited for it, else where the
        // show stood when the output ran, after running silently from the end of the wait. When
        // that was is known only to lie between the resume's settling and the context's time
        // running on: WebKit's time may stand still for a while as its output plays (2.50), or
        // its output may stand still after its first few quanta (2.54).
        const shownAt = (ms) => startSample + ((ms - setOffMs) * sampleRateHz) / 1000;
        const dueFrom = joins ? shownAt(run.runMs) : startSample;
        const dueTo = joins ? shownAt(run.playMs) : startSample;
        const setIn = setInSeconds * sampleRateHz;
        assert.ok(stalled || (from > dueFrom - setIn && from < dueTo + setIn),
                  `${row.name}: the sound set in at show sample ${from}, due from ${dueFrom} ` +
                  `to ${dueTo}`);
        console.log(`${row.name}: the output ran ${(run.runMs - stats.gestureMs).toFixed(0)} ms ` +
                    `after the key, the show set off after ${stats.waitedMs.toFixed(0)} ms, the ` +
                    `sound from show sample ${from} (${((from - startSample) / sampleRateHz).toFixed(3)} s in)`);
      });
    }
  },

  // The page's main thread reads the output's timestamp over and over for a few seconds, as a
  // busy page's clock might. In Chromium each read holds a lock that its audio thread may then
  // miss, and the worklet is told a frame that has not moved on since the quantum before: the
  // sound must still be every sample of the recording, each at its place.
  async busy_clock_reads() {
    const startSeconds = 20;
    const wav = recordedWav();
    await withPage(`?tap&start=${startSeconds}`, { before: keepContexts }, async (page) => {
      await start(page);
      await page.evaluate(async () => {
        const ac = window.contextsMade[0];
        const until = performance.now() + 4000;
        while (performance.now() < until) {
          const slice = performance.now() + 50;
          while (performance.now() < slice) ac.getOutputTimestamp();
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
      });
      await sleep(500);
      const { taps, sound, from } = await soundSetIn(page, startSeconds);
      const { compared } = checkSound(sound, wav, from, sound.samples.length, 'busy clock reads');
      assert.ok(compared > 3 * sampleRateHz, `compared ${compared} samples`);
      const lagged = taps.length > 0 ? taps[taps.length - 1].lagged : 0;
      console.log(`busy clock reads: the output was told a frame that had not moved on ${lagged} ` +
                  'times');
    });
  },

  // A browser without WebAssembly gets a plain message.
  async no_webassembly() {
    const server = await serveSite(site);
    const { browser, close } = await launch();
    try {
      const page = await browser.newPage();
      await page.evaluateOnNewDocument(noWebAssembly);
      await page.goto(server.url, { waitUntil: 'load' });
      const text = await page.$eval('#message', (e) => (e.hidden ? '' : e.textContent));
      assert.match(text, /WebAssembly/);
    } finally {
      await close();
      await server.close();
    }
  },

  // The whole show once: screens at moments across it, every sample sent to the output against
  // the recorder's WAV, the end at the pause's deadline with a black screen; and the figures.
  async full_show() {
    const wav = recordedWav();
    await withPage('?tap', { before: contextAt48k }, async (page, { browser }) => {
      const cpuBefore = contentCpuSeconds(browser);
      const wallBefore = Date.now();
      await start(page);
      const { end } = await clocks(page);
      const moments = [];
      for (const seconds of [5, 20, 40, 60, 80, 96]) {
        await page.waitForFunction((at) => window.lilypads.shownClock() >= at,
                                   { timeout: 120000, polling: 50 }, seconds * timerClockHz);
        moments.push(await checkShownScreen(page));
      }
      await checkScaledPicture(page);
      await page.waitForFunction(() => window.lilypads.phase === 'ended',
                                 { timeout: 30000, polling: 100 });
      const wallSeconds = (Date.now() - wallBefore) / 1000;
      const cpuSeconds = contentCpuSeconds(browser) - cpuBefore;
      const stats = await page.evaluate(() => window.lilypads.stats);
      // The figures, reported and not asserted; the CPU share includes this test's polling and
      // the sample tap, so it is an upper bound for the page alone.
      console.log(`moments checked at show clocks ${moments.join(', ')}`);
      console.log(`first picture ${stats.firstPictureMs.toFixed(1)} ms after the key; ` +
                  `renderer CPU ${cpuSeconds.toFixed(2)} s over ${wallSeconds.toFixed(1)} s = ` +
                  `${((100 * cpuSeconds) / wallSeconds).toFixed(2)}% of one core; ` +
                  `${stats.pictures} pictures drawn`);
      assert.equal(stats.endClock, end);
      assert.ok((await page.evaluate(() => window.lilypads.shown())).screen.every((v) => v === 0));
      // The output's last samples reach the tap once it has stopped, which may take a while on
      // a busy machine; a tap that never gets there is reported below, sample by sample.
      await page.waitForFunction((endFrame) => {
        const last = window.lilypads.taps[window.lilypads.taps.length - 1];
        return last !== undefined && last.tapFrame + last.samples.length >= endFrame;
      }, { timeout: 30000, polling: 100 }, stats.startFrame + wav.length).catch(() => {});
      const { taps, startFrames } = await tappedSamples(page);
      const sound = laidOut(taps, startFrames);
      // Every sample from show sample 0 on, the leading silence too, is the recorder's, and
      // nothing sounds after the end. The alignment is the page's own: each tapped sample is
      // placed by the frame it went out at and the frame the page's show clock started at, so a
      // sound early or late against the picture fails here too.
      const wavFirst = firstNonZero(wav);
      assert.ok(wavFirst > 0, 'the recording starts with silence');
      const { quanta } = checkSound(sound, wav, 0, wav.length, 'the whole show');
      console.log(`sound: every tapped sample is the recorder's; the browser skipped ${quanta} ` +
                  'render quanta');
      const lastSound = sound.samples.findLastIndex((v) => v !== undefined && v !== 0);
      assert.ok(lastSound < wav.length, `sound at sample ${lastSound}, after the end`);
    });
  },
};

let probeCache = null;
// The final pause's clocks, from a page that is only loaded.
async function withProbe() {
  if (probeCache) return probeCache;
  await withPage('?test', {}, async (page) => {
    probeCache = await clocks(page);
  });
  return probeCache;
}

function recordedWav() {
  const file = tempPath('show.wav');
  record(['--wav', file]);
  const { rate, samples } = readWav(file);
  assert.equal(rate, sampleRateHz);
  return samples;
}

const name = process.argv[2];
if (!cases[name]) {
  console.error(`usage: node test_page.mjs ${Object.keys(cases).join('|')}`);
  process.exit(2);
}
await runCases([[name, cases[name]]]);
