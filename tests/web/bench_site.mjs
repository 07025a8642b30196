// The site's budgets, measured and reported, never asserted: Lighthouse's four categories on a
// mobile visit (Debian's chromium) and the bytes of its first load, headers included; the bytes a
// brotli visitor is sent for a whole visit with a few seconds of play; and the first picture
// after the gesture over a few starts.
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
const budget = { transferBytes: 40000, firstPictureMs: 50, score: 100 };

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

// A pass-through in front of the server that counts every byte it sends the browser, whoever
// asked: the page, its worker, or the browser itself (the favicon, the manifest, the worker's
// script); the bodies apart from the headers, which depend on the host.
async function countingProxy(target) {
  const { hostname, port } = new URL(target);
  const counted = { bytes: 0, bodyBytes: 0, responses: 0 };
  const sockets = new Set();
  const proxy = net.createServer((client) => {
    const upstream = net.connect(Number(port), hostname);
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    }
    // The server's answers follow one another on the connection, each its headers then as many
    // bytes as its Content-Length says (none for a 304).
    let head = Buffer.alloc(0);
    let bodyLeft = 0;
    upstream.on('data', (chunk) => {
      counted.bytes += chunk.length;
      let at = 0;
      while (at < chunk.length) {
        if (bodyLeft > 0) {
          const taken = Math.min(bodyLeft, chunk.length - at);
          counted.bodyBytes += taken;
          bodyLeft -= taken;
          at += taken;
          continue;
        }
        head = Buffer.concat([head, chunk.subarray(at)]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) break;
        const text = head.subarray(0, end).toString('latin1');
        at = chunk.length - (head.length - end - 4);
        head = Buffer.alloc(0);
        ++counted.responses;
        const status = Number(text.split(' ')[1]);
        const length = /\r\ncontent-length: *(\d+)/i.exec(text);
        bodyLeft = status === 304 || !length ? 0 : Number(length[1]);
      }
    });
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

// A first visit in a fresh profile, as a brotli visitor (Chromium's own Accept-Encoding): what
// the server sent until the worker has kept the site and the show has played a few seconds, and
// what each address cost as the browser's network log tells it (headers included). A visitor's
// page has no test hooks; with them (hooks true) the visit also reads the first picture's time.
async function visit(serverUrl, hooks) {
  const proxy = await countingProxy(serverUrl);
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
    await page.goto(hooks ? `${proxy.url}?test` : proxy.url, { waitUntil: 'load' });
    // The prompt shows only while the page is ready for its gesture.
    await page.waitForFunction(() => !document.getElementById('prompt').hidden,
                               { timeout: 30000 });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('prompt').hidden, { timeout: 30000 });
    await page.waitForFunction(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      return registration && registration.active && registration.active.state === 'activated' &&
             (await caches.keys()).length > 0;
    }, { timeout: 30000, polling: 100 });
    await sleep(3000);
    const firstPictureMs = hooks ?
      await page.evaluate(() => window.lilypads.stats.firstPictureMs) : null;
    return { ...proxy.counted, byUrl, firstPictureMs };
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
                `total-byte-weight ${lh.bytes} B (budget ${budget.transferBytes}, the first load ` +
                'with its headers)');
    for (const line of lh.short) console.log(`  short of full marks: ${line}`);
    console.log(`  long tasks: ${lh.longTasks.join(', ') || 'none'}`);
  }
  for (let run = 1; run <= runs; ++run) {
    const v = await visit(server.url, false);
    if (run === 1) {
      for (const [name, bytes] of [...v.byUrl].sort()) console.log(`  ${name}: ${bytes} B`);
    }
    console.log(`visit ${run}: ${v.bodyBytes} B of files transferred (budget ` +
                `${budget.transferBytes}), ${v.bytes} B with the headers of ${v.responses} ` +
                'answers');
  }
  const pictures = [];
  for (let run = 1; run <= runs; ++run) {
    pictures.push((await visit(server.url, true)).firstPictureMs);
  }
  pictures.sort((a, b) => a - b);
  console.log(`first picture after the key over ${runs} visits: ` +
              `${pictures.map((ms) => ms.toFixed(1)).join(', ')} ms ` +
              `(budget ${budget.firstPictureMs})`);
} finally {
  server.close();
}
