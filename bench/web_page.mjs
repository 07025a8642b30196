// The web page's figures over one whole run in headless Chromium, with no test instrumentation
// (no sample tap, no polling): what it loads, how soon the first picture follows the key, and
// the CPU share of the browser's renderer processes, and the main thread's tasks over 50 ms from
// the load to the end. Then, in the same browser for as long, the same share for its floor, a
// page that only plays a square wave through an AudioWorklet (bench/web_floor). Not a test; run
// after a web build:
//   node bench/web_page.mjs [build/web/site]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage, rendererCpuSeconds, rendererThreadCpuSeconds, serveSite } from
  '../tests/web/browser.mjs';

// The renderers' CPU from now until stop(), in all and by thread name. Each thread's time is
// kept as last seen: the sound's threads end with the show, so they are looked at every second.
function watchRenderers(pid) {
  const cpuBefore = rendererCpuSeconds(pid);
  const threadsBefore = rendererThreadCpuSeconds(pid);
  const threadsSeen = new Map(threadsBefore);
  const look = () => {
    for (const [id, thread] of rendererThreadCpuSeconds(pid)) threadsSeen.set(id, thread);
  };
  const looking = setInterval(look, 1000);
  return () => {
    const cpuSeconds = rendererCpuSeconds(pid) - cpuBefore;
    clearInterval(looking);
    look();
    const byName = new Map();
    for (const [id, { name, seconds }] of threadsSeen) {
      const before = threadsBefore.has(id) ? threadsBefore.get(id).seconds : 0;
      byName.set(name, (byName.get(name) || 0) + seconds - before);
    }
    const threads = [...byName].filter(([, seconds]) => seconds >= 0.01)
      .sort((a, b) => b[1] - a[1]);
    return { cpuSeconds, threads };
  };
}

function printCpu(what, { cpuSeconds, threads }, wallSeconds) {
  console.log(`${what} CPU ${cpuSeconds.toFixed(2)} s over ${wallSeconds.toFixed(1)} s: ` +
              `${((100 * cpuSeconds) / wallSeconds).toFixed(2)}% of one core`);
  console.log(`  by thread: ${threads.map(([name, seconds]) =>
    `${name} ${((100 * seconds) / wallSeconds).toFixed(2)}%`).join(', ')}`);
}

const site = path.resolve(process.argv[2] || 'build/web/site');
const server = await serveSite(site);
const { browser, close } = await launch();
let floorServer = null;
try {
  // The browser's own record of long tasks, from the page's first moment.
  const before = () => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const task of list.getEntries()) window.longTasks.push(task.duration);
    }).observe({ type: 'longtask', buffered: true });
  };
  const { page } = await openPage(browser, `${server.url}?test`, { before });
  const pid = browser.process().pid;
  const stopWatching = watchRenderers(pid);
  const wallBefore = Date.now();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.lilypads.phase === 'ended',
                             { timeout: 150000, polling: 2000 });
  const wallSeconds = (Date.now() - wallBefore) / 1000;
  const pageCpu = stopWatching();
  const stats = await page.evaluate(() => window.lilypads.stats);
  const longTasks = await page.evaluate(() => window.longTasks);
  console.log(`loaded ${server.served.bytes} bytes: ${server.served.files.join(', ')}`);
  console.log(`sound ${stats.sound} at ${stats.sampleRateHz} Hz; first picture ` +
              `${stats.firstPictureMs.toFixed(1)} ms after the key; ${stats.pictures} pictures`);
  console.log(`main-thread tasks over 50 ms from the load to the end: ${longTasks.length}` +
              (longTasks.length ? ` (${longTasks.map((ms) => ms.toFixed(0)).join(', ')} ms)` : ''));
  printCpu('renderer', pageCpu, wallSeconds);

  // The floor, for as long, once the page and its renderer have gone.
  await page.close();
  const floorDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'web_floor');
  floorServer = await serveSite(floorDir);
  const { page: floorPage } = await openPage(browser, floorServer.url);
  const stopWatchingFloor = watchRenderers(pid);
  const floorBefore = Date.now();
  await floorPage.keyboard.press('Space');
  await floorPage.waitForFunction(() => window.lilypads.phase === 'playing', { timeout: 10000 });
  const floorLeftMs = wallSeconds * 1000 - (Date.now() - floorBefore);
  await new Promise((resolve) => setTimeout(resolve, floorLeftMs));
  const floorCpu = stopWatchingFloor();
  const floorWallSeconds = (Date.now() - floorBefore) / 1000;
  printCpu('floor (an AudioWorklet alone): renderer', floorCpu, floorWallSeconds);
  const times = (pageCpu.cpuSeconds / wallSeconds) / (floorCpu.cpuSeconds / floorWallSeconds);
  console.log(`the page costs ${times.toFixed(2)} times its floor`);
} finally {
  await close();
  await server.close();
  if (floorServer) await floorServer.close();
}
