// The browser engines the page is tested in, chosen by LILYPADS_ENGINE: "chromium" (the
// default: Debian's chromium through puppeteer-core), "firefox" (Debian's firefox-esr through
// puppeteer-core over WebDriver BiDi, headless) and "webkit" (WebKitGTK's MiniBrowser through
// its WebDriver, see webkit.mjs). Firefox and WebKit play only to a real sound server, so each
// of their browsers gets a private PulseAudio with a null sink of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { launch as launchChromium } from './browser.mjs';
import { startSoundServer } from './sound_server.mjs';
import { launchWebKit } from './webkit.mjs';

export const engines = ['chromium', 'firefox', 'webkit'];
export const engine = process.env.LILYPADS_ENGINE || 'chromium';
if (!engines.includes(engine)) throw new Error(`LILYPADS_ENGINE: no engine ${engine}`);

function firefoxPath() {
  return process.env.LILYPADS_FIREFOX || '/usr/bin/firefox-esr';
}

// puppeteer's BiDi keyboard takes key values where its CDP keyboard also takes codes.
function bidiKey(name) {
  if (name === 'Space') return ' ';
  const code = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(name);
  if (code) return code[1] ? code[1].toLowerCase() : code[2];
  return name;
}

// A Firefox page as the tests drive it: keys by their values, and conditions polled on a timer
// unless told otherwise, not on animation frames, which headless Firefox may hold back for long
// on a busy machine.
function forTests(page) {
  const { keyboard } = page;
  for (const method of ['press', 'down', 'up']) {
    const original = keyboard[method].bind(keyboard);
    keyboard[method] = (key, options) => original(bidiKey(key), options);
  }
  const waitForFunction = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, options = {}, ...args) =>
    waitForFunction(fn, { polling: 50, ...options }, ...args);
  return page;
}

async function launchFirefox() {
  const sound = await startSoundServer();
  try {
    const browser = await puppeteer.launch({
      browser: 'firefox', executablePath: firefoxPath(), headless: true, defaultViewport: null,
      env: sound.env,
      // Sound without a gesture, as the Chromium the tests drive has it.
      extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
    });
    const newPage = browser.newPage.bind(browser);
    browser.newPage = async (...args) => forTests(await newPage(...args));
    // A browser that stopped answering its driver does not answer its close either.
    const close = async () => {
      try {
        let timer = 0;
        const closed = browser.close().then(() => true, () => false);
        const timedOut = new Promise((resolve) => { timer = setTimeout(() => resolve(false), 10000); });
        const answered = await Promise.race([closed, timedOut]);
        clearTimeout(timer);
        if (!answered) browser.process()?.kill('SIGKILL');
      } finally {
        await sound.stop();
      }
    };
    return { browser, close };
  } catch (error) {
    await sound.stop();
    throw error;
  }
}

async function launchWebKitBrowser() {
  const sound = await startSoundServer();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-webkit-'));
  const browser = launchWebKit({ ...sound.env, HOME: dir, XDG_CACHE_HOME: path.join(dir, 'cache'),
                                 XDG_DATA_HOME: path.join(dir, 'data'),
                                 XDG_CONFIG_HOME: path.join(dir, 'config') }, dir);
  const close = async () => {
    try {
      await browser.close();
    } finally {
      await sound.stop();
      // The engine's helper processes may still be writing their caches as they end.
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  };
  return { browser, close };
}

// { browser, close } for the chosen engine; the browser speaks puppeteer's interface.
export async function launch() {
  if (engine === 'firefox') return launchFirefox();
  if (engine === 'webkit') return launchWebKitBrowser();
  return launchChromium();
}

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function descends(pid, ancestor) {
  for (let p = pid, hops = 0; p > 1 && hops < 10; ++hops, p = parentOf(p)) {
    if (p === ancestor) return true;
  }
  return false;
}

// Which of a browser's processes run its pages.
const contentProcess = {
  chromium: (cmdline) => cmdline.includes('--type=renderer'),
  firefox: (cmdline) => cmdline.includes('-contentproc'),
  webkit: (cmdline) => cmdline.includes('WebKitWebProcess'),
};

// The CPU time of the processes that run the browser's pages so far, in seconds (from Linux's
// /proc; the ticks are USER_HZ, 100 on Linux).
export function contentCpuSeconds(browser) {
  const ticksPerSecond = 100;
  const browserPid = browser.process().pid;
  let total = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!contentProcess[engine](fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1'))) continue;
      if (!descends(Number(entry), browserPid)) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
    } catch {
      // the process went away meanwhile
    }
  }
  return total;
}
