// End-to-end tests of the site as a host serves it: the precompressed copies and the server that
// sends them (scripts/site_server.py), the page installable as an app, playing with no network
// after one visit, a new version of the site taking the old one's place, and a visitor's first
// visit fetching none of the browser tests' hooks.
//
// Usage: node test_site.mjs CASE   (LILYPADS_SITE names the built site, LILYPADS_NATIVE_BUILD the
// native tree whose recorder drew it, LILYPADS_SITE_SERVER the server, LILYPADS_CMAKE with
// LILYPADS_FINISH_SITE and LILYPADS_WORKER_TEMPLATE the build step that finishes a site)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import {
  launch, openPage, readPng, record, recordedScreen, runCases, serveSite, timerClockHz,
} from './browser.mjs';

const site = process.env.LILYPADS_SITE;

// The site's own files, without the compressed copies and the worker made from them.
function originals(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { recursive: true })) {
    const name = String(entry);
    if (fs.statSync(path.join(dir, name)).isDirectory() || /\.(br|gz)$/.test(name)) continue;
    found.push(name.split(path.sep).join('/'));
  }
  return found.sort();
}

// scripts/site_server.py on a free port, serving dir.
async function startServer(dir) {
  const child = spawn('python3', [process.env.LILYPADS_SITE_SERVER, dir, '--port', '0', '--quiet'],
                      { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const line = text.split('\n');
      if (line.length > 1) resolve(line[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`the site server stopped (${code})`)));
  });
  const stopped = new Promise((resolve) => child.on('exit', resolve));
  return { url, close: async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill();
    await stopped;
  } };
}

// One request, to what http.request is given (a URL and options, or options alone); its status,
// headers and body as it came, not decoded.
function send(...target) {
  return new Promise((resolve, reject) => {
    const req = http.request(...target, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
                                         body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

// One plain request.
function request(url, headers = {}, method = 'GET') {
  return send(url, { method, headers });
}

// One request for path exactly as given: no client-side tidying of its dots and slashes, as a
// URL would have.
function rawRequest(url, rawPath, headers = {}) {
  const { hostname, port } = new URL(url);
  return send({ host: hostname, port, path: rawPath, headers });
}

// A PNG's pixels as RGB triplets, whichever of the two colour types it is stored in.
function rgbPixels(png) {
  if (png.channels === 3) return png.data;
  assert.ok(png.channels === 1 && png.palette, `a PNG of ${png.channels} channels`);
  const rgb = Buffer.alloc(3 * png.data.length);
  png.data.forEach((index, i) => png.palette.copy(rgb, 3 * i, 3 * index, 3 * index + 3));
  return rgb;
}

function decode(encoding, body) {
  if (encoding === 'br') return zlib.brotliDecompressSync(body);
  if (encoding === 'gzip') return zlib.gunzipSync(body);
  assert.equal(encoding, undefined, `unknown encoding ${encoding}`);
  return body;
}

function copySite() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-site-'));
  fs.cpSync(site, dir, { recursive: true });
  return dir;
}

// The build step that finishes a site, run again on a copy whose files changed.
function finishSite(dir) {
  execFileSync(process.env.LILYPADS_CMAKE, [
    `-DSITE_DIR=${dir}`, `-DWORKER_TEMPLATE=${process.env.LILYPADS_WORKER_TEMPLATE}`, '-P',
    process.env.LILYPADS_FINISH_SITE], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// Waits until the page's service worker is active, controls the page and has kept the site.
async function waitForWorker(page) {
  await page.waitForFunction(async () => {
    if (!navigator.serviceWorker.controller) return false;
    const registration = await navigator.serviceWorker.ready;
    return registration.active && registration.active.state === 'activated' &&
           (await caches.keys()).length > 0;
  }, { timeout: 30000, polling: 100 });
}

// The files the page's worker keeps, by address path, with their contents.
async function keptFiles(page) {
  const kept = await page.evaluate(async () => {
    const found = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      for (const request of await cache.keys()) {
        const bytes = new Uint8Array(await (await cache.match(request)).arrayBuffer());
        let text = '';
        for (const byte of bytes) text += String.fromCharCode(byte);
        found[new URL(request.url).pathname] = btoa(text);
      }
    }
    return found;
  });
  return new Map(Object.entries(kept).map(([name, base64]) => [name,
                                                               Buffer.from(base64, 'base64')]));
}

function cacheNames(page) {
  return page.evaluate(() => caches.keys());
}

// Cuts the page off the network twice over: the driver's offline mode, and no server at all.
async function goOffline(page, server) {
  await page.setOfflineMode(true);
  await server.close();
}

const cases = {
  // Every file that compresses has a brotli and a gzip copy that decompress to it; pictures have
  // none. The server sends the copy a request accepts, labelled, with Vary, and the original to
  // one that accepts neither; a copy's own ETag revalidates to a 304.
  async precompressed() {
    const files = originals(site);
    assert.ok(files.includes('index.html') && files.includes('lilypads.wasm') &&
              files.includes('sw.js') && files.includes('manifest.webmanifest'), files.join(' '));
    for (const name of files) {
      const original = fs.readFileSync(path.join(site, name));
      const picture = /\.png$/.test(name);
      for (const [suffix, inflate] of [['.br', zlib.brotliDecompressSync],
                                       ['.gz', zlib.gunzipSync]]) {
        const copy = path.join(site, name + suffix);
        assert.equal(fs.existsSync(copy), !picture, `${name}${suffix}`);
        if (picture) continue;
        assert.ok(inflate(fs.readFileSync(copy)).equals(original), `${name}${suffix} differs`);
        assert.ok(fs.statSync(copy).size < original.length, `${name}${suffix} is no smaller`);
        assert.ok((fs.statSync(copy).mode & 0o004) !== 0, `${name}${suffix} is not world-readable`);
      }
    }

    const server = await startServer(site);
    try {
      const rows = [
        // Accept-Encoding, the encoding sent
        ['gzip, deflate, br, zstd', 'br'],
        ['br;q=1.0, gzip;q=0.8', 'br'],
        ['gzip', 'gzip'],
        ['br;q=0, gzip', 'gzip'],
        ['*', 'br'],
        ['*;q=0, gzip', 'gzip'],
        ['identity', undefined],
        ['gzip;q=0', undefined],
        [undefined, undefined],
      ];
      const types = { 'index.html': /^text\/html/, 'lilypads.wasm': /^application\/wasm$/,
                      'page.js': /^text\/javascript/, 'sw.js': /^text\/javascript/,
                      'manifest.webmanifest': /^application\/manifest\+json$/ };
      for (const [name, type] of Object.entries(types)) {
        const original = fs.readFileSync(path.join(site, name));
        const tags = new Set();
        for (const [accept, encoding] of rows) {
          const what = `${name} for ${accept}`;
          const headers = accept === undefined ? {} : { 'Accept-Encoding': accept };
          const got = await request(server.url + name, headers);
          assert.equal(got.status, 200, what);
          assert.equal(got.headers['content-encoding'], encoding, what);
          assert.match(got.headers.vary || '', /accept-encoding/i, what);
          assert.match(got.headers['content-type'] || '', type, what);
          assert.equal(Number(got.headers['content-length']), got.body.length, what);
          assert.match(got.headers['cache-control'] || '', /no-cache/, what);
          assert.ok(decode(encoding, got.body).equals(original), `${what}: the body differs`);
          tags.add(got.headers.etag);
          const again = await request(server.url + name,
                                      { ...headers, 'If-None-Match': got.headers.etag });
          assert.equal(again.status, 304, `${what}, revalidated`);
          assert.equal(again.body.length, 0, `${what}, revalidated`);
          const head = await request(server.url + name, headers, 'HEAD');
          assert.equal(head.headers['content-length'], got.headers['content-length'], what);
          assert.equal(head.body.length, 0, `${what}, HEAD`);
        }
        // One tag for each form sent: a cache never takes one form for another.
        assert.equal(tags.size, 3, `${name}: ${[...tags].join(' ')}`);
      }
      // A picture goes out as it is, to any browser.
      const icon = await request(server.url + 'images/icon-512.png', { 'Accept-Encoding': 'br' });
      assert.equal(icon.status, 200);
      assert.equal(icon.headers['content-encoding'], undefined);
      assert.match(icon.headers['content-type'], /^image\/png$/);
      assert.ok(icon.body.equals(fs.readFileSync(path.join(site, 'images/icon-512.png'))));
      // The page at the site's root, and nothing outside the site.
      const root = await request(server.url, { 'Accept-Encoding': 'gzip' });
      assert.ok(decode(root.headers['content-encoding'], root.body)
                  .equals(fs.readFileSync(path.join(site, 'index.html'))));
      for (const missing of ['nothing.js', '..%2f..%2fetc%2fpasswd', '%2e%2e/%2e%2e/etc/passwd']) {
        assert.equal((await request(server.url + missing)).status, 404, missing);
      }
    } finally {
      await server.close();
    }
  },

  // The server sends only what lies inside the site, on a small site of its own two levels below
  // a file it must never send: no path climbs out, however deep (up to the root of the file
  // system and down again) or however spelt; a symbolic link in the site that leads out (to a
  // file, a directory, or as a compressed copy) is refused, while one to another of the site's
  // files is followed. A file rewritten to the same length with its time set back gets a new
  // ETag, and its old one no longer earns a 304.
  async server() {
    const top = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-server-'));
    try {
      const dir = path.join(top, 'a', 'b', 'site');
      fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
      const secret = path.join(top, 'secret.txt');
      fs.writeFileSync(secret, 'outside the site');
      fs.mkdirSync(path.join(top, 'elsewhere'));
      fs.writeFileSync(path.join(top, 'elsewhere', 'file.txt'), 'outside the site');
      fs.writeFileSync(path.join(dir, 'index.html'), '<p>inside</p>');
      const page = path.join(dir, 'sub', 'page.txt');
      fs.writeFileSync(page, 'inside, one');
      fs.symlinkSync(secret, path.join(dir, 'out.txt'));
      fs.symlinkSync(path.join(top, 'elsewhere'), path.join(dir, 'elsewhere'));
      fs.symlinkSync(secret, path.join(dir, 'index.html.gz'));
      fs.symlinkSync('sub/page.txt', path.join(dir, 'in.txt'));
      // A folder beside the site whose name begins with the site's: outside it all the same.
      const sibling = `${dir}-private`;
      fs.mkdirSync(sibling);
      fs.writeFileSync(path.join(sibling, 'file.txt'), 'outside the site');
      fs.symlinkSync(sibling, path.join(dir, 'private'));
      fs.symlinkSync(path.join(sibling, 'file.txt'), path.join(dir, 'private.txt'));

      const server = await startServer(dir);
      try {
        const up = (step, count) => step.repeat(count);
        const absolute = secret.slice(1);  // the secret's path from the file system's root
        const escapes = [
          `/${up('../', 3)}secret.txt`,
          `/sub/${up('../', 4)}secret.txt`,
          `/${up('../', 64)}${absolute}`,
          `/${up('%2e%2e/', 64)}${absolute}`,
          `/${up('..%2f', 64)}${absolute}`,
          `/${up('%2e%2e%2f', 64)}${absolute}`,
          `/${up('.%2e/', 64)}${absolute}`,
          `/${up('%2E%2E%2F', 3)}secret.txt`,
          `//${absolute}`,
          `/%2f${absolute}`,
          '/out.txt',
          '/elsewhere/file.txt',
          '/private/file.txt',
          '/private.txt',
          '/../site-private/file.txt',
        ];
        for (const escape of escapes) {
          const got = await rawRequest(server.url, escape);
          assert.equal(got.status, 404, escape);
          assert.ok(!got.body.toString().includes('outside'), `${escape}: ${got.body}`);
        }
        // The site's own files, through a link inside it too, and no copy that leads out.
        for (const [file, body] of [['/sub/page.txt', 'inside, one'], ['/in.txt', 'inside, one'],
                                    ['/', '<p>inside</p>']]) {
          const got = await rawRequest(server.url, file, { 'Accept-Encoding': 'gzip' });
          assert.equal(got.status, 200, file);
          assert.equal(got.headers['content-encoding'], undefined, file);
          assert.equal(got.body.toString(), body, file);
        }

        const before = await rawRequest(server.url, '/sub/page.txt');
        const { atime, mtime } = fs.statSync(page);
        fs.writeFileSync(page, 'inside, two');
        fs.utimesSync(page, atime, mtime);
        const after = await rawRequest(server.url, '/sub/page.txt',
                                       { 'If-None-Match': before.headers.etag });
        assert.equal(after.status, 200, 'the old ETag revalidated the edited file');
        assert.equal(after.body.toString(), 'inside, two');
        assert.notEqual(after.headers.etag, before.headers.etag);
        const again = await rawRequest(server.url, '/sub/page.txt',
                                       { 'If-None-Match': after.headers.etag });
        assert.equal(again.status, 304);
      } finally {
        await server.close();
      }
    } finally {
      fs.rmSync(top, { recursive: true, force: true });
    }
  },

  // Chromium finds the page installable, and every icon the manifest names is there, a PNG of
  // the size it declares with the recorder's pixels for that icon, with a maskable one among
  // them.
  async installable() {
    const server = await startServer(site);
    const { browser, close } = await launch();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lilypads-icons-'));
    try {
      const { page, errors } = await openPage(browser, `${server.url}?test`);
      await waitForWorker(page);
      const session = await page.createCDPSession();
      const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
      const { url, errors: manifestErrors, data } = await session.send('Page.getAppManifest');
      assert.deepEqual(manifestErrors, []);
      const manifest = JSON.parse(data);
      assert.ok(['fullscreen', 'standalone'].includes(manifest.display), manifest.display);
      assert.match(manifest.theme_color, /^#[0-9a-f]{6}$/i);
      const sizes = new Set();
      let maskable = 0;
      for (const [i, icon] of manifest.icons.entries()) {
        const served = path.join(dir, `served-${i}.png`);
        const got = await request(new URL(icon.src, url).href);
        assert.equal(got.status, 200, icon.src);
        fs.writeFileSync(served, got.body);
        const png = readPng(served);
        assert.equal(`${png.width}x${png.height}`, icon.sizes, icon.src);
        const purposes = (icon.purpose || 'any').split(' ');
        const drawn = path.join(dir, `drawn-${i}.png`);
        record(['--icon', drawn, '--icon-size', String(png.width),
                ...(purposes.includes('maskable') ? ['--icon-maskable'] : [])]);
        assert.ok(rgbPixels(png).equals(rgbPixels(readPng(drawn))),
                  `${icon.src} is not the recorder's icon`);
        sizes.add(icon.sizes);
        if (purposes.includes('maskable')) ++maskable;
      }
      assert.ok(sizes.has('192x192') && sizes.has('512x512'), [...sizes].join(' '));
      assert.ok(maskable > 0, 'no maskable icon');
      // The favicon and the link preview's picture are there too.
      const [favicon, preview] = await page.evaluate(() => [
        document.querySelector('link[rel="icon"]').href,
        document.querySelector('meta[property="og:image"]').content]);
      for (const picture of [favicon, new URL(preview, server.url).href]) {
        const got = await request(picture);
        assert.equal(got.status, 200, picture);
        assert.match(got.headers['content-type'], /^image\/png$/, picture);
      }
      assert.deepEqual(errors, []);
    } finally {
      await close();
      await server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },

  // A file gone from the site takes its compressed copies with it when the site is finished
  // again: a server would otherwise send a copy of what the site no longer has.
  async gone_file() {
    const dir = copySite();
    try {
      fs.rmSync(path.join(dir, 'hooks.js'));
      finishSite(dir);
      for (const name of ['hooks.js.br', 'hooks.js.gz']) {
        assert.ok(!fs.existsSync(path.join(dir, name)), `${name} is left`);
      }
      for (const name of ['sound.js.br', 'sound.js.gz', 'page.js.br', 'page.js.gz']) {
        assert.ok(fs.existsSync(path.join(dir, name)), `${name} is gone`);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },

  // A visitor's first visit, in which the show plays and the worker keeps the site, fetches no
  // browser tests' hooks, for the page or its worker; a page whose address asks for the hooks
  // has them kept with the rest, so that it loads them offline too.
  async visitor() {
    const rows = [
      { query: '', hooks: false },
      { query: '?test', hooks: true },
    ];
    for (const { query, hooks } of rows) {
      const server = await serveSite(site);
      const { browser, close } = await launch();
      try {
        const page = await browser.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(String(error)));
        await page.goto(server.url + query, { waitUntil: 'load' });
        await page.waitForFunction(() => !document.getElementById('prompt').hidden,
                                   { timeout: 20000 });
        await page.keyboard.press('Space');
        await page.waitForFunction(() => document.getElementById('prompt').hidden,
                                   { timeout: 10000 });
        await waitForWorker(page);
        const what = `the page at "${query}"`;
        assert.equal(server.served.files.includes('hooks.js'), hooks, `${what}: hooks.js sent`);
        const kept = await keptFiles(page);
        assert.ok(kept.has('/page.js') && kept.has('/lilypads.wasm'), [...kept.keys()].join(' '));
        assert.equal(kept.has('/hooks.js'), hooks, `${what}: hooks.js kept`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
        await server.close();
      }
    }
  },

  // After one visit the page loads with no network at all and plays its end exactly: the
  // screen the recorder draws at that clock, then the end at the final pause's deadline.
  async offline() {
    const server = await startServer(site);
    const { browser, close } = await launch();
    try {
      const { page, errors } = await openPage(browser, `${server.url}?test`);
      await waitForWorker(page);
      const { pauseDeadline } = await page.evaluate(() => window.lilypads.clocks());
      await goOffline(page, server);
      // Online, the reload's answer would be the server's: it is gone, so it is the kept copy.
      const startSeconds = pauseDeadline / timerClockHz - 3;
      await page.goto(`${server.url}?start=${startSeconds}`, { waitUntil: 'load' });
      await page.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready',
                                 { timeout: 20000 });
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.lilypads.phase === 'playing', { timeout: 10000 });
      const shown = await page.evaluate(() => window.lilypads.shown());
      const expected = recordedScreen(shown.clock);
      let differing = 0;
      for (let i = 0; i < expected.length; ++i) if (expected[i] !== shown.screen[i]) ++differing;
      assert.equal(differing, 0, `${differing} pixels differ at show clock ${shown.clock}`);
      await page.waitForFunction(() => window.lilypads.phase === 'ended',
                                 { timeout: 30000, polling: 100 });
      const stats = await page.evaluate(() => window.lilypads.stats);
      assert.equal(stats.endClock, pauseDeadline);
      assert.notEqual(stats.sound, 'none', 'the sound did not play offline');
      assert.deepEqual(errors, []);
    } finally {
      await close();
      await server.close();
    }
  },

  // A new version of the site: the next visit gets it, its worker keeps it under a new name and
  // deletes the old copy, and it is the new version that then plays offline. One changed file is
  // one the reload does not load, and of which the browser's own cache still holds the old
  // version: what is kept is still the new one.
  async new_version() {
    const dir = copySite();
    let server = null;
    const { browser, close } = await launch();
    try {
      server = await startServer(dir);
      const { page, errors } = await openPage(browser, `${server.url}?test`);
      await waitForWorker(page);
      const [oldCache] = await cacheNames(page);
      assert.deepEqual(await cacheNames(page), [oldCache]);

      const index = path.join(dir, 'index.html');
      const changed = fs.readFileSync(index, 'utf8').replace('<title>LILYPADS</title>',
                                                              '<title>LILYPADS, again</title>');
      assert.ok(changed.includes('LILYPADS, again'));
      fs.writeFileSync(index, changed);
      fs.appendFileSync(path.join(dir, 'sound.js'), '// another version\n');
      finishSite(dir);

      await page.reload({ waitUntil: 'load' });
      assert.equal(await page.title(), 'LILYPADS, again');
      await page.waitForFunction(async (old) => {
        const names = await caches.keys();
        return names.length === 1 && names[0] !== old;
      }, { timeout: 30000, polling: 100 }, oldCache);
      await page.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready',
                                 { timeout: 20000 });
      const kept = await keptFiles(page);
      assert.ok(kept.has('/') && kept.has('/sound.js'), [...kept.keys()].join(' '));
      for (const [name, bytes] of kept) {
        const file = path.join(dir, name === '/' ? 'index.html' : name);
        assert.ok(bytes.equals(fs.readFileSync(file)), `the kept ${name} is not the new one`);
      }

      await goOffline(page, server);
      await page.reload({ waitUntil: 'load' });
      assert.equal(await page.title(), 'LILYPADS, again');
      await page.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready',
                                 { timeout: 20000 });
      assert.deepEqual(errors, []);
    } finally {
      await close();
      if (server) await server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  },
};

const name = process.argv[2];
if (!cases[name]) {
  console.error(`usage: node test_site.mjs ${Object.keys(cases).join('|')}`);
  process.exit(2);
}
await runCases([[name, cases[name]]]);
