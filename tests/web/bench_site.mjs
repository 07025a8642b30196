// The site's budgets, measured and reported, never asserted: Lighthouse's four categories on a
// mobile visit (Debian's chromium), the bytes a brotli visitor is sent for a whole visit with a
// few seconds of play, and the first picture after the gesture over a few starts.
//
// Usage: node bench_site.mjs SITE_DIR [RUNS]   (after the web build; a run takes about a minute)
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import lighthouse from 'lighthouse';
import { launch } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '../../build/web/site'));
const runs = Number(process.argv[3] || 3);
const budget = { transferBytes: 40 * 1024, firstPictureMs: 50, score: 100 };

async function startServer(dir) {
  const child = spawn('python3', [path.join(here, '../../scripts/site_server.py'), dir, '--port',
                                  '0', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    child.on('exit', (code) => reject(new Error(`the site server stopped (${code})`)));
  });
  return { url, close: () => child.kill() };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A pass-through in front of the server that counts every byte it sends the browser, headers
// included, whoever asked: the page, its worker, or the browser itself (the favicon, the
// manifest, the worker's script).
async function countingProxy(target) {
  const { hostname, port } = new URL(target);
  const counted = { bytes: 0 };
  const sockets = new Set();
  const proxy = net.createServer((client) => {
    const upstream = net.connect(Number(port), hostname);
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    }
    upstream.on('data', (chunk) => { counted.bytes += chunk.length; });
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('error', () => upstream.destroy());
    upstream.on('error', () => client.destroy());
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${proxy.address().port}/`, counted,
           close: () => new Promise((resolve) => {
             proxy.close(resolve);
             for (const socket of sockets) socket.destroy();
           }) };
}

// One Lighthouse mobile run (its default: a slowed phone, simulated) in a fresh browser.
async function lighthouseRun(url) {
  const { browser, close } = await launch();
  try {
    const port = Number(new URL(browser.wsEndpoint()).port);
    const result = await lighthouse(url, {
      port, output: 'json', logLevel: 'error',
      onlyCategories: ['performance', 'accessibility', 'best-practices', 'seo'] });
    const lhr = result.lhr;
    const scores = Object.fromEntries(Object.values(lhr.categories).map(
      (category) => [category.id, Math.round(100 * category.score)]));
    // The audits that cost points: scored, weighted, and short of full marks.
    const short = [];
    for (const category of Object.values(lhr.categories)) {
      for (const ref of category.auditRefs) {
        const audit = lhr.audits[ref.id];
        if (ref.weight > 0 && audit.score !== null && audit.score < 1) {
          short.push(`${category.id}/${ref.id} ${audit.score} ${audit.displayValue || ''}`.trim());
        }
      }
    }
    const metric = (id) => lhr.audits[id] && lhr.audits[id].numericValue;
    // The main thread's long tasks as Lighthouse sees them, on its slowed phone's CPU.
    const longTasks = ((lhr.audits['long-tasks'].details || {}).items || []).map(
      (task) => `${Math.round(task.duration)} ms at ${Math.round(task.startTime)} ms`);
    return { scores, short, longTasks, tbtMs: metric('total-blocking-time'), lcpMs: metric('largest-contentful-paint'),
             fcpMs: metric('first-contentful-paint'), bytes: metric('total-byte-weight'),
             version: lhr.lighthouseVersion, chrome: lhr.environment.hostUserAgent };
  } finally {
    await close();
  }
}

// A first visit in a fresh profile, as a brotli visitor (Chromium's own Accept-Encoding): every
// byte the server sent, headers included, until the worker has kept the site and the show has
// played a few seconds; and what each address cost, as the browser's network log tells it.
async function visit(serverUrl) {
  const proxy = await countingProxy(serverUrl);
  const url = proxy.url;
  const { browser, close } = await launch();
  try {
    const page = await browser.newPage();
    const session = await page.createCDPSession();
    await session.send('Network.enable');
    const byUrl = new Map();
    const seen = new Map();
    session.on('Network.responseReceived', (e) => seen.set(e.requestId, e.response));
    session.on('Network.loadingFinished', (e) => {
      const response = seen.get(e.requestId);
      if (!response || response.fromServiceWorker) return;
      const name = new URL(response.url).pathname;
      byUrl.set(name, (byUrl.get(name) || 0) + e.encodedDataLength);
    });
    // The worker's own requests are its target's: followed too.
    browser.on('targetcreated', async (target) => {
      if (target.type() !== 'service_worker') return;
      const worker = await target.createCDPSession();
      await worker.send('Network.enable');
      worker.on('Network.responseReceived', (e) => seen.set(`sw${e.requestId}`, e.response));
      worker.on('Network.loadingFinished', (e) => {
        const response = seen.get(`sw${e.requestId}`);
        if (!response) return;
        const name = `${new URL(response.url).pathname} (worker)`;
        byUrl.set(name, (byUrl.get(name) || 0) + e.encodedDataLength);
      });
    });
    // The test hooks, for the first picture's time; they add one small script to what is sent.
    await page.goto(`${url}?test`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.lilypads && window.lilypads.phase === 'ready');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.lilypads.phase === 'playing');
    await page.waitForFunction(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration && registration.active && registration.active.state === 'activated';
    }, { timeout: 30000, polling: 100 });
    await sleep(3000);
    const firstPictureMs = await page.evaluate(() => window.lilypads.stats.firstPictureMs);
    return { total: proxy.counted.bytes, byUrl, firstPictureMs };
  } finally {
    await close();
    await proxy.close();
  }
}

const server = await startServer(site);
try {
  console.log(`site ${site}`);
  for (let run = 1; run <= runs; ++run) {
    const lh = await lighthouseRun(server.url);
    console.log(`lighthouse ${lh.version} mobile run ${run}: ` +
                Object.entries(lh.scores).map(([k, v]) => `${k} ${v}`).join(', ') +
                ` (budget ${budget.score} each); FCP ${Math.round(lh.fcpMs)} ms, LCP ` +
                `${Math.round(lh.lcpMs)} ms, TBT ${Math.round(lh.tbtMs)} ms, ` +
                `total-byte-weight ${lh.bytes} B`);
    for (const line of lh.short) console.log(`  short of full marks: ${line}`);
    console.log(`  long tasks: ${lh.longTasks.join(', ') || 'none'}`);
  }
  const pictures = [];
  for (let run = 1; run <= runs; ++run) {
    const v = await visit(server.url);
    pictures.push(v.firstPictureMs);
    if (run === 1) {
      for (const [name, bytes] of [...v.byUrl].sort()) console.log(`  ${name}: ${bytes} B`);
    }
    console.log(`visit ${run}: ${v.total} B transferred (budget ${budget.transferBytes}), ` +
                `first picture ${v.firstPictureMs.toFixed(1)} ms after the key ` +
                `(budget ${budget.firstPictureMs})`);
  }
  pictures.sort((a, b) => a - b);
  console.log(`first picture over ${runs} visits: ${pictures.map((ms) => ms.toFixed(1)).join(', ')} ms`);
} finally {
  server.close();
}
