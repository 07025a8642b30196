// What the browser tests share: a plain static file server, Debian's chromium driven by
// puppeteer-core, the recorder's files, and a small PNG and WAV reader.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

export const timerClockHz = 1193182;

const contentTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.css': 'text/css', '.png': 'image/png',
};

// Serves dir on a free localhost port as a plain static server does; counts the bytes it sent.
export async function serveSite(dir) {
  // bytes counts every body sent; sizes each file's size once, however often it was sent.
  const served = { bytes: 0, files: [], sizes: new Map() };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(dir, name === '/' ? 'index.html' : name);
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    const body = fs.readFileSync(file);
    // The validators every static server sends (a default nginx, Apache): a browser that asks
    // again whether its copy is current is answered without the body.
    const stat = fs.statSync(file);
    const etag = `"${stat.mtimeMs.toString(16)}-${body.length.toString(16)}"`;
    const headers = { 'Content-Type': contentTypes[path.extname(file)] || 'text/plain',
                      'Last-Modified': stat.mtime.toUTCString(), ETag: etag };
    if (request.headers['if-none-match'] === etag) {
      served.files.push(`${path.basename(file)} (not modified)`);
      response.writeHead(304, headers);
      response.end();
      return;
    }
    served.bytes += body.length;
    served.files.push(path.basename(file));
    served.sizes.set(file, body.length);
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, served,
           close: () => new Promise((resolve) => server.close(resolve)) };
}

function chromiumPath() {
  if (process.env.LILYPADS_CHROMIUM) return process.env.LILYPADS_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    const candidate = path.join(dir, 'chromium');
    if (fs.existsSync(candidate)) return candidate;
  }
  return '/usr/bin/chromium';
}

export async function launch() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${userDataDir}`, '--autoplay-policy=no-user-gesture-required',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true,
                                           args, defaultViewport: null, userDataDir });
  const close = async () => {
    await browser.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { browser, close };
}

// A page of width x height CSS pixels (at device scale 1 unless told), loaded and ready for its
// gesture.
export async function openPage(browser, url,
                               { width = 1000, height = 600, deviceScaleFactor = 1, before } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height, deviceScaleFactor });
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  if (before) await page.evaluateOnNewDocument(before);
  await page.goto(url, { waitUntil: 'load' });
  try {
    await page.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready',
                               { timeout: 10000 });
  } catch (error) {
    throw new Error(`the page did not get ready: ${errors.join('; ') || error}`);
  }
  return { page, errors };
}

// The CPU time of the browser's renderer processes so far, in seconds (Linux's /proc).
export function rendererCpuSeconds(browserPid) {
  let total = 0;
  for (const pid of rendererPids(browserPid)) {
    try {
      total += cpuSeconds(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'));
    } catch {
      // the process went away meanwhile
    }
  }
  return total;
}

// The same for each thread of the renderer processes, by "pid/tid": its name (the main thread,
// the audio threads, the compositor...) and its CPU time so far, which tell where that time
// goes. A thread that has ended is no longer there.
export function rendererThreadCpuSeconds(browserPid) {
  const threads = new Map();
  for (const pid of rendererPids(browserPid)) {
    try {
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'latin1');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        threads.set(`${pid}/${tid}`, { name, seconds: cpuSeconds(stat) });
      }
    } catch {
      // the process or thread went away meanwhile
    }
  }
  return threads;
}

// User and system time from a /proc stat line.
function cpuSeconds(stat) {
  const ticksPerSecond = 100;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

function rendererPids(browserPid) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1');
      if (cmdline.includes('--type=renderer') && isDescendant(Number(entry), browserPid)) {
        pids.push(Number(entry));
      }
    } catch {
      // the process went away meanwhile
    }
  }
  return pids;
}

function isDescendant(pid, ancestor) {
  for (let p = pid, hops = 0; p > 1 && hops < 10; ++hops) {
    if (p === ancestor) return true;
    const stat = fs.readFileSync(`/proc/${p}/stat`, 'latin1');
    p = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return false;
}

// The recorder of the native build tree LILYPADS_NATIVE_BUILD, as that tree names it; the
// tests' set-up (recorder.cmake) has brought it up to date there.
let recorder = null;
function recorderFile() {
  if (recorder) return recorder;
  const tree = process.env.LILYPADS_NATIVE_BUILD;
  const how = 'run the browser tests through ctest, whose set-up builds the recorder';
  if (!tree) throw new Error(`LILYPADS_NATIVE_BUILD names no native build tree: ${how}`);
  const location = path.join(tree, 'lilypads-record.location');
  if (!fs.existsSync(location)) throw new Error(`${tree} names no recorder: ${how}`);
  const file = fs.readFileSync(location, 'utf8').trim();
  if (!fs.existsSync(file)) throw new Error(`the recorder ${file} is missing: ${how}`);
  recorder = file;
  return file;
}

export function record(args) {
  return execFileSync(recorderFile(), args, { stdio: ['ignore', 'pipe', 'inherit'] });
}

// A file in the one temporary directory of this test process, which is removed when the process
// exits; a later file of the same name replaces an earlier one.
let tempDir = null;
export function tempPath(name) {
  if (!tempDir) {
    tempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-web-'));
    const dir = tempDir;
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  }
  return path.join(tempDir, name);
}

// A PNG of 8-bit channels or indices: { width, height, channels, data, palette }.
export function readPng(file) {
  const bytes = fs.readFileSync(file);
  let at = 8;
  let width = 0, height = 0, depth = 0, type = 0, palette = null;
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      depth = body[8];
      type = body[9];
    } else if (kind === 'PLTE') {
      palette = body;
    } else if (kind === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[type];
  if (depth !== 8 && !(type === 3 && depth < 8)) throw new Error(`${file}: depth ${depth}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bitsPerPixel = depth * channels;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? out[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  let data = rows;
  if (depth < 8) {
    data = Buffer.alloc(width * height);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const bit = x * depth;
        const byte = rows[y * stride + (bit >> 3)];
        data[y * width + x] = (byte >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
      }
    }
  }
  return { width, height, channels, data, palette };
}

// The mono 16-bit samples of a WAV file.
export function readWav(file) {
  const bytes = fs.readFileSync(file);
  let at = 12;
  let rate = 0;
  while (at < bytes.length) {
    const kind = bytes.toString('latin1', at, at + 4);
    const length = bytes.readUInt32LE(at + 4);
    if (kind === 'fmt ') rate = bytes.readUInt32LE(at + 12);
    if (kind === 'data') {
      const data = bytes.subarray(at + 8, at + 8 + length);
      const samples = new Int16Array(data.length / 2);
      for (let i = 0; i < samples.length; ++i) samples[i] = data.readInt16LE(2 * i);
      return { rate, samples };
    }
    at += 8 + length + (length & 1);
  }
  throw new Error(`${file}: no data`);
}

// The recorder's 320 x 200 screen at a show clock, as colour indices.
export function recordedScreen(clock) {
  const file = tempPath('screen.png');
  record(['--png', file, '--at', String(clock / timerClockHz)]);
  const png = readPng(file);
  if (png.width !== 320 || png.height !== 200 || png.channels !== 1) {
    throw new Error('the recorder gave no indexed 320 x 200 screen');
  }
  return png.data;
}

// Runs named cases; prints the plain summary line CTest and CI read.
export async function runCases(cases) {
  let passed = 0, failed = 0;
  for (const [name, body] of cases) {
    try {
      await body();
      console.log(`ok   ${name}`);
      ++passed;
    } catch (error) {
      console.log(`FAIL ${name}: ${error && error.stack ? error.stack : error}`);
      ++failed;
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}
