// The recorder's film in a browser engine's own <video> (engines.mjs: Chromium, Firefox or
// WebKit): written by the native recorder at its defaults (1440x1080, 60 frames a second), served
// as a plain static server serves a file (with byte ranges, so the browser can seek), sought to
// moments across the show, where the picture must be the recorder's picture of that moment, then
// played from its start to its end, where it must show the last frame's.
//
// Which engine plays which format (Debian 12's packages, as scripts/setup installs them):
//   Chromium (Debian's chromium, built with its proprietary codecs): MP4 (H.264, AAC) and WebM.
//   Firefox ESR: MP4, through the system's FFmpeg libraries, and WebM (its own VP9 and Opus).
//   WebKitGTK 2.50: WebM through GStreamer's good plugins (vpx, opus, matroska); MP4 only with
//     GStreamer's FFmpeg plugin (gstreamer1.0-libav) for H.264 and AAC. Where that plugin is
//     not installed the MP4 case says so and is skipped. Both play to the end, and the MP4 shows
//     the right picture at every moment sought to, but a film sought and then played never
//     ends, one played to its end completes no seek, and the WebM sought into a picture that
//     lasts longer than a frame shows the next picture: WebKit is not among the engines CTest
//     runs this in (LILYPADS_ENGINE=webkit runs it by hand).
//
// Usage: node test_video.mjs FORMAT   (mp4 or webm; LILYPADS_NATIVE_BUILD names the native build
// tree whose recorder writes the film, LILYPADS_ENGINE the browser engine)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { readPng, readWav, record, runCases, tempPath, timerClockHz } from './browser.mjs';
import { engine, launch } from './engines.mjs';

const framesPerSecond = 60;
const filmWidth = 1440;
const filmHeight = 1080;
// Played this many times faster than real time: to its end in about 12 s rather than 99.
const playbackRate = 8;
// GStreamer's FFmpeg plugin, which gives WebKitGTK its H.264 and AAC decoders.
const gstreamerLibav = '/usr/lib/x86_64-linux-gnu/gstreamer-1.0/libgstlibav.so';

const formats = {
  mp4: { type: 'video/mp4; codecs="avc1.640028, mp4a.40.2"', mime: 'video/mp4' },
  webm: { type: 'video/webm; codecs="vp9, opus"', mime: 'video/webm' },
};

// Serves the page and the film as a plain static server does: the whole file, or the byte range
// asked for.
async function serveFilm(film, mime) {
  const page = `<!doctype html><meta charset="utf-8"><title>film</title>
<style>body { margin: 0; background: #000; }</style>
<video muted playsinline preload="auto" src="/film"></video>`;
  const bytes = fs.readFileSync(film);
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, 'http://x').pathname;
    if (name === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(page);
      return;
    }
    if (name !== '/film') {
      response.writeHead(404);
      response.end();
      return;
    }
    const headers = { 'Content-Type': mime, 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
    if (!range || (range[1] === '' && range[2] === '')) {
      response.writeHead(200, { ...headers, 'Content-Length': bytes.length });
      response.end(bytes);
      return;
    }
    let start = range[1] === '' ? bytes.length - Number(range[2]) : Number(range[1]);
    let end = range[1] === '' || range[2] === '' ? bytes.length - 1 : Number(range[2]);
    start = Math.max(0, start);
    end = Math.min(end, bytes.length - 1);
    if (start > end) {
      response.writeHead(416, { 'Content-Range': `bytes */${bytes.length}` });
      response.end();
      return;
    }
    response.writeHead(206, { ...headers, 'Content-Length': end - start + 1,
                              'Content-Range': `bytes ${start}-${end}/${bytes.length}` });
    response.end(bytes.subarray(start, end + 1));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`,
           close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }) };
}

// Frame k's moment at the film's frame rate, in show clocks, as the recorder places it.
function frameClock(k) {
  return Math.round((k * timerClockHz) / framesPerSecond);
}

// The recorder's screen (320 x 200 palette indices) and palette at a show clock.
function recorderScreen(clock) {
  const file = tempPath('moment.png');
  record(['--png', file, '--at', (clock / timerClockHz).toFixed(9)]);
  const png = readPng(file);
  assert.equal(png.width * png.height, 320 * 200);
  return { indices: png.data, palette: png.palette };
}

function sameScreen(a, b) {
  return Buffer.compare(a.indices, b.indices) === 0;
}

// The moments looked at, as frames of the frame rate: 1 s, the frames either side of the first
// change of picture after it (a picture a frame early or late gets one of them wrong), the
// middles of the show and of its song, after the eye fill (95 s), and the last frame.
function checkedFrames(lastFrame) {
  const frames = [framesPerSecond];
  let previous = recorderScreen(frameClock(framesPerSecond));
  for (let k = framesPerSecond + 1; k < 3 * framesPerSecond; ++k) {
    const screen = recorderScreen(frameClock(k));
    if (!sameScreen(screen, previous)) {
      frames.push(k - 1, k);
      break;
    }
    previous = screen;
  }
  assert.equal(frames.length, 3, 'the picture changes within two seconds after 1 s');
  frames.push(30 * framesPerSecond, 60 * framesPerSecond, 95 * framesPerSecond, lastFrame);
  return frames;
}

// In the page: the <video> sought to a moment (in seconds) and the colour at the centre of each
// screen pixel of the picture it then shows, as base64 of RGB bytes.
// null: the picture it shows now.
async function pictureAt(seconds) {
  const video = document.querySelector('video');
  video.pause();
  if (seconds !== null) {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no seek to ${seconds} s`)), 20000);
      video.addEventListener('seeked', () => { clearTimeout(timer); resolve(); }, { once: true });
      video.currentTime = seconds;
    });
  }
  // The decoded picture may reach the element a little after the seek completes: the frame
  // presented where the engine tells of it, else after a second.
  await new Promise((resolve) => {
    const timer = setTimeout(resolve, 1000);
    if (video.requestVideoFrameCallback && seconds !== null) {
      video.requestVideoFrameCallback(() => { clearTimeout(timer); resolve(); });
    }
  });
  const canvas = document.createElement('canvas');
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext('2d');
  context.drawImage(video, 0, 0);
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
  const bytes = new Uint8Array(320 * 200 * 3);
  for (let sy = 0; sy < 200; ++sy) {
    const y = Math.floor(((2 * sy + 1) * canvas.height) / 400);
    for (let sx = 0; sx < 320; ++sx) {
      const x = Math.floor(((2 * sx + 1) * canvas.width) / 640);
      const at = 4 * (y * canvas.width + x);
      bytes.set(data.subarray(at, at + 3), 3 * (sy * 320 + sx));
    }
  }
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// How many screen pixels of a picture (RGB at screen-pixel centres) are nearer another palette
// colour than the recorder's.
function wrongPixels(base64, expected) {
  const rgb = Buffer.from(base64, 'base64');
  const palette = [];
  for (let i = 0; i < 16; ++i) palette.push([...expected.palette.subarray(3 * i, 3 * i + 3)]);
  let wrong = 0;
  for (let p = 0; p < 320 * 200; ++p) {
    let best = 0, bestDistance = Infinity;
    for (let i = 0; i < 16; ++i) {
      const d = (rgb[3 * p] - palette[i][0]) ** 2 + (rgb[3 * p + 1] - palette[i][1]) ** 2 +
        (rgb[3 * p + 2] - palette[i][2]) ** 2;
      if (d < bestDistance) best = i, bestDistance = d;
    }
    if (best !== expected.indices[p]) ++wrong;
  }
  return wrong;
}

async function playFilm(format) {
  const { type, mime } = formats[format];
  if (engine === 'webkit' && format === 'mp4' && !fs.existsSync(gstreamerLibav)) {
    console.log(`skipped: WebKitGTK plays MP4 only with ${gstreamerLibav} (gstreamer1.0-libav)`);
    return;
  }
  const film = tempPath(`film.${format}`);
  record(['--video', film]);
  const server = await serveFilm(film, mime);
  const { browser, close } = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 600 });
    await page.goto(server.url);
    assert.equal(await page.evaluate((t) => document.createElement('video').canPlayType(t), type),
                 'probably', `${engine} plays ${type}`);
    await page.waitForFunction(() => document.querySelector('video').readyState >= 1,
                               { timeout: 20000 });
    const shape = await page.evaluate(() => {
      const video = document.querySelector('video');
      return { duration: video.duration, width: video.videoWidth, height: video.videoHeight };
    });
    assert.deepEqual([shape.width, shape.height], [filmWidth, filmHeight]);
    // The film lasts a whole number of frames, to the end of the last frame that starts before
    // the run's end (the recorder's WAV, a whole number of samples, ends within that frame).
    const frames = Math.round(shape.duration * framesPerSecond);
    assert.ok(Math.abs(shape.duration - frames / framesPerSecond) < 0.001,
              `duration ${shape.duration} s is whole frames`);
    const wavFile = tempPath('show.wav');
    record(['--wav', wavFile]);
    const wav = readWav(wavFile);
    const wavSeconds = wav.samples.length / wav.rate;
    assert.equal(frames, Math.ceil(wavSeconds * framesPerSecond - 1e-9),
                 `duration ${shape.duration} s against the run's ${wavSeconds} s`);

    // Each checked moment, sought to the middle of its frame, shows the recorder's picture.
    const failures = [];
    const check = async (k, seconds) => {
      const shown = await page.evaluate(pictureAt, seconds);
      const wrong = wrongPixels(shown, recorderScreen(frameClock(k)));
      console.log(`frame ${k} (${(k / framesPerSecond).toFixed(3)} s): ${wrong} wrong pixels`);
      if (wrong > 0) failures.push(`frame ${k}: ${wrong} of 64000 screen pixels wrong`);
    };
    for (const k of checkedFrames(frames - 1)) await check(k, (k + 0.5) / framesPerSecond);

    // Played from the start to the end, at a few times real time, where it shows the last frame.
    const begun = Date.now();
    await page.evaluate(async (rate) => {
      const video = document.querySelector('video');
      video.currentTime = 0;
      video.playbackRate = rate;
      await video.play();
    }, playbackRate);
    await page.waitForFunction(() => document.querySelector('video').ended,
                               { timeout: (shape.duration / playbackRate) * 4000 + 30000 });
    const played = await page.evaluate(() => {
      const video = document.querySelector('video');
      return { currentTime: video.currentTime, ranges: video.played.length,
               start: video.played.start(0), end: video.played.end(video.played.length - 1) };
    });
    console.log(`played to the end in ${(Date.now() - begun) / 1000} s at ${playbackRate}x`);
    assert.ok(Math.abs(played.currentTime - shape.duration) < 0.001,
              `ended at ${played.currentTime} s of ${shape.duration}`);
    assert.ok(played.start < 0.001 && Math.abs(played.end - shape.duration) < 0.001,
              `played ${played.start}-${played.end} s in ${played.ranges} ranges`);
    await check(frames - 1, null);
    assert.deepEqual(failures, []);
  } finally {
    await close();
    await server.close();
  }
}

const format = process.argv[2];
if (!formats[format]) {
  console.error(`usage: node test_video.mjs ${Object.keys(formats).join('|')}`);
  process.exit(2);
}
await runCases([[`${format} in ${engine}`, () => playFilm(format)]]);
