// WebKitGTK for the browser tests: Debian's WebKitWebDriver and its MiniBrowser under a private
// Xvfb, driven by selenium-webdriver, behind the small part of puppeteer's Browser and Page
// interface the tests use (evaluate, waitForFunction, $eval, click, keyboard, screenshot,
// setViewport, evaluateOnNewDocument, bringToFront, newPage, and an iframe's contentFrame for
// evaluate, waitForFunction and $eval in it).
//
// WebDriver has no script that runs before a page's own, and WebKit's driver reports no console
// or page errors. So every page is loaded through a small proxy in front of the test's server
// that puts one script of its own at the top of each HTML document: it catches the page's
// errors (uncaught exceptions, rejected promises, console.error, resources that fail to load)
// and then runs the scripts given to evaluateOnNewDocument. Each command collects the errors
// caught since the last one.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { Builder, By, Capabilities, Key } from 'selenium-webdriver';
import { readPng } from './browser.mjs';

const hookPath = '/.webdriver-hooks.js';
const driverStartTimeoutMs = 15000;
const defaultTimeoutMs = 30000;
// The viewport of a page that asks for none.
const defaultViewport = { width: 1000, height: 600, deviceScaleFactor: 1 };

function findMiniBrowser() {
  if (process.env.LILYPADS_MINIBROWSER) return process.env.LILYPADS_MINIBROWSER;
  for (const dir of ['/usr/lib/x86_64-linux-gnu', '/usr/lib/aarch64-linux-gnu', '/usr/lib']) {
    for (const api of ['webkit2gtk-4.1', 'webkitgtk-6.0', 'webkit2gtk-4.0']) {
      const candidate = path.join(dir, api, 'MiniBrowser');
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no MiniBrowser found (Debian package webkit2gtk-driver)');
}

// What runs first in every document: the error catcher, then the given scripts.
function hookScript(preloads) {
  const catcher = () => {
    const errors = [];
    window.webdriverErrors = errors;
    window.addEventListener('error', (event) => {
      if (event.target && event.target !== window && (event.target.src || event.target.href)) {
        errors.push(`failed to load ${event.target.src || event.target.href}`);
      } else {
        errors.push(String(event.error || event.message));
      }
    }, true);
    window.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));
    const consoleError = console.error;
    console.error = (...parts) => {
      errors.push(parts.map(String).join(' '));
      consoleError.apply(console, parts);
    };
  };
  const body = [catcher, ...preloads].map((script) => (typeof script === 'function'
    ? `(${script})();` : `${script};`));
  return body.map((line) => `try { ${line} } catch (e) { window.webdriverErrors.push(String(e)); }`)
    .join('\n');
}

// A proxy to target (an origin) that adds the hook script to every HTML document.
async function startHookProxy(hooks) {
  let target = null;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    if (url.pathname === hookPath) {
      response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
      response.end(hookScript(hooks.preloads));
      return;
    }
    const headers = { ...request.headers };
    delete headers.host;
    // Documents are rewritten, so they travel uncompressed.
    delete headers['accept-encoding'];
    const forward = http.request(new URL(request.url, target), { method: request.method, headers },
                                 (answer) => {
      const type = String(answer.headers['content-type'] || '');
      if (!type.startsWith('text/html')) {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
        return;
      }
      const chunks = [];
      answer.on('data', (chunk) => chunks.push(chunk));
      answer.on('end', () => {
        const html = Buffer.concat(chunks).toString('utf8');
        const tag = `<script src="${hookPath}"></script>`;
        const at = html.search(/<head[^>]*>/i);
        const rewritten = at < 0 ? tag + html
          : html.replace(/<head[^>]*>/i, (head) => head + tag);
        const out = { ...answer.headers };
        delete out['content-length'];
        response.writeHead(answer.statusCode, out);
        response.end(rewritten);
      });
    });
    forward.on('error', () => {
      response.writeHead(502);
      response.end();
    });
    request.pipe(forward);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    retarget(origin) {
      target = origin;
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// A private X server whose screen is width x height; resolves to its display name.
async function startXvfb(children, width, height) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`,
                              '-nolisten', 'tcp', '-noreset'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true });
  children.push(xvfb);
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not start')), driverStartTimeoutMs);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.on('exit', () => reject(new Error('Xvfb ended at its start')));
  });
  return display;
}

function freePort() {
  return new Promise((resolve) => {
    const probe = http.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startDriver(env, children) {
  const port = await freePort();
  // In a process group of its own, which the browser and the engine's processes join, so that
  // all of them can be ended together.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
                       { env, stdio: 'ignore', detached: true });
  children.push(driver);
  const url = `http://127.0.0.1:${port}`;
  const giveUp = Date.now() + driverStartTimeoutMs;
  while (Date.now() < giveUp) {
    const ready = await new Promise((resolve) => {
      http.get(`${url}/status`, (answer) => {
        answer.resume();
        resolve(answer.statusCode === 200);
      }).on('error', () => resolve(false));
    });
    if (ready) return { url, pid: driver.pid };
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('WebKitWebDriver did not answer');
}

// puppeteer's key names for the WebDriver's key values.
function webdriverKey(name) {
  const named = {
    Space: ' ', Escape: Key.ESCAPE, Enter: Key.ENTER, Shift: Key.SHIFT, Control: Key.CONTROL,
    Alt: Key.ALT, Tab: Key.TAB, F11: Key.F11, ArrowLeft: Key.ARROW_LEFT,
    ArrowRight: Key.ARROW_RIGHT, ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN,
  };
  if (named[name]) return named[name];
  const letter = /^Key([A-Z])$/.exec(name);
  if (letter) return letter[1].toLowerCase();
  const digit = /^Digit([0-9])$/.exec(name);
  if (digit) return digit[1];
  if (name.length === 1) return name;
  throw new Error(`no WebDriver key for ${name}`);
}

// CRC-32 as PNG's chunks carry it, computed here: Debian 12's node 18 has no zlib.crc32.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// An RGB PNG of width x height from 4-channel pixels.
function encodePng(width, height, rgba) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const from = (y * width + x) * 4;
      const to = y * (width * 3 + 1) + 1 + x * 3;
      raw[to] = rgba[from];
      raw[to + 1] = rgba[from + 1];
      raw[to + 2] = rgba[from + 2];
    }
  }
  const chunk = (kind, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(kind, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
                        chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw)),
                        chunk('IEND', Buffer.alloc(0))]);
}

// Whether any process of process group pgid is left (Linux's /proc).
function groupAlive(pgid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // A zombie has ended; its parent has yet to collect it.
      if (Number(fields[2]) === pgid && fields[0] !== 'Z') return true;
    } catch {
      // the process went away meanwhile
    }
  }
  return false;
}

function signalGroup(pgid, signal) {
  try {
    process.kill(-pgid, signal);
  } catch {
    // the group has ended
  }
}

// Ends the process group a child leads, and waits until every process in it has gone: the
// engine's processes may outlive the browser that started them for a moment.
async function endGroup(child) {
  const pgid = child.pid;
  signalGroup(pgid, 'SIGTERM');
  const killAt = Date.now() + 5000;
  const giveUp = killAt + 10000;
  while (groupAlive(pgid) && Date.now() < giveUp) {
    if (Date.now() >= killAt) signalGroup(pgid, 'SIGKILL');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (groupAlive(pgid)) throw new Error(`the processes of group ${pgid} did not end`);
}

class WebKitPage {
  constructor(browser) {
    this.browser = browser;
    this.handle = null;
    this.viewport = null;
    this.preloads = [];
    this.listeners = { pageerror: [], console: [] };
    this.keyboard = {
      press: async (key) => this.keys((a) => a.keyDown(webdriverKey(key)).keyUp(webdriverKey(key))),
      down: async (key) => this.keys((a) => a.keyDown(webdriverKey(key))),
      up: async (key) => this.keys((a) => a.keyUp(webdriverKey(key))),
    };
  }

  on(event, listener) {
    if (this.listeners[event]) this.listeners[event].push(listener);
  }

  async driver() {
    const driver = await this.browser.session(this.viewport);
    if (this.handle === null) {
      if (!this.browser.firstWindowTaken) {
        this.browser.firstWindowTaken = true;
        this.handle = await driver.getWindowHandle();
      } else {
        await driver.switchTo().newWindow('window');
        this.handle = await driver.getWindowHandle();
      }
      this.browser.current = this.handle;
    } else if (this.browser.current !== this.handle) {
      await driver.switchTo().window(this.handle);
      this.browser.current = this.handle;
      this.browser.inFrame = false;
    }
    if (this.browser.inFrame) {
      await driver.switchTo().defaultContent();
      this.browser.inFrame = false;
    }
    return driver;
  }

  // The element selector names, as far as the tests use one: the frame it holds.
  async $(selector) {
    return { contentFrame: async () => new WebKitFrame(this, selector) };
  }

  async setViewport({ width, height, deviceScaleFactor = 1 }) {
    this.viewport = { width, height, deviceScaleFactor };
    if (this.browser.started && deviceScaleFactor !== this.browser.scale) {
      throw new Error('WebKit: one device scale per browser');
    }
  }

  // The page's viewport is the one asked for: the window is sized to it. Full screen, MiniBrowser
  // shows no toolbar, so its window is all viewport, and may be narrower than the toolbar; but
  // it opens at a size of its own, not the screen's.
  async fitWindow() {
    if (!this.viewport) return;
    const driver = await this.driver();
    const { width, height } = this.viewport;
    const fits = (inner) => inner[0] === width && inner[1] === height;
    let inner = await driver.executeScript('return [innerWidth, innerHeight]');
    // The window takes its new size a moment after the driver answers, later on a busy machine.
    const giveUp = Date.now() + defaultTimeoutMs;
    while (!fits(inner) && Date.now() < giveUp) {
      await driver.manage().window().setRect({ x: 0, y: 0, width, height });
      for (let look = 0; look < 20 && !fits(inner); ++look) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        inner = await driver.executeScript('return [innerWidth, innerHeight]');
      }
    }
    if (!fits(inner)) {
      throw new Error(`WebKit: the viewport is ${inner.join('x')}, not ${width}x${height}`);
    }
  }

  async evaluateOnNewDocument(script) {
    this.preloads.push(script);
  }

  async goto(url) {
    const target = new URL(url);
    const driver = await this.driver();
    this.browser.hooks.preloads = this.preloads;
    this.browser.proxy.retarget(target.origin);
    await this.fitWindow();
    await driver.get(this.browser.proxy.origin + target.pathname + target.search + target.hash);
    // The first screenshot of a document takes about half a second, the next ones a tenth of
    // that: taken now, the ones the test takes see the picture of their moment.
    await driver.takeScreenshot();
  }

  collectErrors(errors) {
    for (const text of errors) {
      for (const listener of this.listeners.pageerror) listener(new Error(text));
    }
  }

  // Runs fn(...args) in the page, awaiting what it returns; its value as WebDriver returns it.
  async evaluate(fn, ...args) {
    const driver = await this.driver();
    const script = `const done = arguments[arguments.length - 1];
      const errors = () => (window.webdriverErrors || []).splice(0);
      Promise.resolve().then(() => (${fn}).apply(null, ${JSON.stringify(args)}))
        .then((value) => done({ value: value === undefined ? null : value, errors: errors() }),
              (error) => done({ thrown: String(error && error.stack || error),
                                errors: errors() }));`;
    const answer = await driver.executeAsyncScript(script);
    this.collectErrors(answer.errors);
    if (answer.thrown !== undefined) throw new Error(`in the page: ${answer.thrown}`);
    return answer.value;
  }

  async waitForFunction(fn, { timeout = defaultTimeoutMs, polling = 50 } = {}, ...args) {
    const driver = await this.driver();
    const interval = typeof polling === 'number' ? polling : 16;
    await driver.manage().setTimeouts({ script: timeout + 10000 });
    const script = `const done = arguments[arguments.length - 1];
      const errors = () => (window.webdriverErrors || []).splice(0);
      const begun = performance.now();
      const tick = () => {
        let value;
        try {
          value = (${fn}).apply(null, ${JSON.stringify(args)});
        } catch (error) {
          return done({ thrown: String(error), errors: errors() });
        }
        if (value) return done({ value: true, errors: errors() });
        if (performance.now() - begun > ${timeout}) {
          return done({ timedOut: true, errors: errors() });
        }
        setTimeout(tick, ${interval});
      };
      tick();`;
    const answer = await driver.executeAsyncScript(script);
    this.collectErrors(answer.errors);
    if (answer.thrown !== undefined) throw new Error(`in the page: ${answer.thrown}`);
    if (answer.timedOut) throw new Error(`Waiting failed: ${timeout}ms exceeded`);
    return true;
  }

  async $eval(selector, fn, ...args) {
    const element = `document.querySelector(${JSON.stringify(selector)})`;
    return this.evaluate(`(...rest) => (${fn})(${element}, ...rest)`, ...args);
  }

  async click(selector) {
    const driver = await this.driver();
    await driver.findElement(By.css(selector)).click();
  }

  async keys(build) {
    const driver = await this.driver();
    await build(driver.actions()).perform();
  }

  // A page in front is the one window shown: the others are minimized, which hides their
  // documents as a tab in the background does (another window on top hides nothing here, with
  // no window manager), and setting the window's size shows it again.
  async bringToFront() {
    const driver = await this.driver();
    const settles = (state) => driver.executeAsyncScript(`const done = arguments[0];
      const giveUp = performance.now() + ${defaultTimeoutMs};
      const look = () => (document.visibilityState === '${state}' || performance.now() > giveUp
        ? done() : setTimeout(look, 20));
      look();`);
    for (const other of this.browser.pages) {
      if (other === this || other.handle === null) continue;
      await driver.switchTo().window(other.handle);
      await driver.manage().window().minimize();
      await settles('hidden');
    }
    await driver.switchTo().window(this.handle);
    this.browser.current = this.handle;
    const { width, height } = this.viewport || defaultViewport;
    await driver.manage().window().setRect({ x: 0, y: 0, width, height });
    await settles('visible');
    await this.fitWindow();
  }

  // A PNG of the viewport, or of clip (in CSS pixels), in device pixels.
  async screenshot({ clip } = {}) {
    const driver = await this.driver();
    const whole = Buffer.from(await driver.takeScreenshot(), 'base64');
    if (!clip) return whole;
    const file = path.join(this.browser.dir, 'screenshot.png');
    fs.writeFileSync(file, whole);
    const png = readPng(file);
    const scale = Math.round(png.width / (await driver.executeScript('return innerWidth')));
    const [x0, y0] = [Math.round(clip.x * scale), Math.round(clip.y * scale)];
    const [width, height] = [Math.round(clip.width * scale), Math.round(clip.height * scale)];
    const rgba = Buffer.alloc(width * height * 4);
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const from = ((y0 + y) * png.width + x0 + x) * png.channels;
        for (let c = 0; c < 3; ++c) rgba[(y * width + x) * 4 + c] = png.data[from + c];
        rgba[(y * width + x) * 4 + 3] = 255;
      }
    }
    return encodePng(width, height, rgba);
  }
}

// The document in a page's iframe: the page's commands that run script, run in it. The
// frame's document does not come through the proxy, so its errors are not caught.
class WebKitFrame {
  constructor(page, selector) {
    this.page = page;
    this.selector = selector;
  }

  async driver() {
    const driver = await this.page.driver();
    await driver.switchTo().frame(await driver.findElement(By.css(this.selector)));
    this.page.browser.inFrame = true;
    return driver;
  }

  collectErrors(errors) {
    this.page.collectErrors(errors);
  }
}
for (const method of ['evaluate', 'waitForFunction', '$eval']) {
  WebKitFrame.prototype[method] = WebKitPage.prototype[method];
}

class WebKitBrowser {
  constructor(env, dir) {
    this.env = env;
    this.dir = dir;
    this.children = [];
    this.pages = [];
    this.hooks = { preloads: [] };
    this.started = null;
    this.scale = 1;
    this.driverPid = 0;
    this.firstWindowTaken = false;
    // Whether the driver's commands go to a frame of the current window's document.
    this.inFrame = false;
    // A test that dies before it closes the browser leaves none of its processes behind.
    this.onExit = () => {
      for (const child of this.children) signalGroup(child.pid, 'SIGKILL');
    };
    process.on('exit', this.onExit);
  }

  async newPage() {
    const page = new WebKitPage(this);
    this.pages.push(page);
    if (this.started) await page.driver();
    return page;
  }

  // The session starts with the first page that needs it, at that page's device scale (GTK's
  // scale is the whole display's).
  session(viewport) {
    if (!this.started) this.started = this.start(viewport || defaultViewport);
    return this.started;
  }

  // The browser's one window, full screen, on a screen of the first page's viewport.
  async start({ width, height, deviceScaleFactor }) {
    this.scale = deviceScaleFactor;
    this.proxy = await startHookProxy(this.hooks);
    const display = await startXvfb(this.children, width * this.scale, height * this.scale);
    const env = { ...this.env, DISPLAY: display, GDK_SCALE: String(this.scale),
                  GDK_BACKEND: 'x11' };
    delete env.WAYLAND_DISPLAY;
    const { url, pid } = await startDriver(env, this.children);
    this.driverPid = pid;
    const capabilities = new Capabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: findMiniBrowser(),
                                    args: ['--automation', '--full-screen'] },
    });
    const driver = await new Builder().usingServer(url).withCapabilities(capabilities).build();
    await driver.manage().setTimeouts({ script: defaultTimeoutMs + 10000 });
    this.driver = driver;
    return driver;
  }

  process() {
    return { pid: this.driverPid };
  }

  async close() {
    process.off('exit', this.onExit);
    if (this.started) {
      try {
        const driver = await this.started;
        await driver.quit();
      } catch {
        // the session or its start failed; its processes end below all the same
      }
    }
    if (this.proxy) await this.proxy.close();
    for (const child of this.children.reverse()) await endGroup(child);
  }
}

export function launchWebKit(env, dir) {
  return new WebKitBrowser(env, dir);
}
