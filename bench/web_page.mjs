// The web page's figures over one whole run in headless Chromium, with no test instrumentation
// (no sample tap, no polling): what it loads, how soon the first picture follows the key, and
// the CPU share of the browser's renderer processes, and the main thread's tasks over 50 ms from
// the load to the end. Not a test; run after a web build:
//   node bench/web_page.mjs [build/web/site]
import path from 'node:path';
import { launch, openPage, rendererCpuSeconds, rendererThreadCpuSeconds, serveSite } from
  '../tests/web/browser.mjs';

const site = path.resolve(process.argv[2] || 'build/web/site');
const server = await serveSite(site);
const { browser, close } = await launch();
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
  const cpuBefore = rendererCpuSeconds(pid);
  // Each thread's time as last seen: the sound's threads end with the show, so they are looked at
  // every second while it plays.
  const threadsBefore = rendererThreadCpuSeconds(pid);
  const threadsSeen = new Map(threadsBefore);
  const look = () => {
    for (const [id, thread] of rendererThreadCpuSeconds(pid)) threadsSeen.set(id, thread);
  };
  const looking = setInterval(look, 1000);
  const wallBefore = Date.now();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.lilypads.phase === 'ended',
                             { timeout: 150000, polling: 2000 });
  const wallSeconds = (Date.now() - wallBefore) / 1000;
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
  const stats = await page.evaluate(() => window.lilypads.stats);
  const longTasks = await page.evaluate(() => window.longTasks);
  console.log(`loaded ${server.served.bytes} bytes: ${server.served.files.join(', ')}`);
  console.log(`sound ${stats.sound} at ${stats.sampleRateHz} Hz; first picture ` +
              `${stats.firstPictureMs.toFixed(1)} ms after the key; ${stats.pictures} pictures`);
  console.log(`main-thread tasks over 50 ms from the load to the end: ${longTasks.length}` +
              (longTasks.length ? ` (${longTasks.map((ms) => ms.toFixed(0)).join(', ')} ms)` : ''));
  console.log(`renderer CPU ${cpuSeconds.toFixed(2)} s over ${wallSeconds.toFixed(1)} s: ` +
              `${((100 * cpuSeconds) / wallSeconds).toFixed(2)}% of one core`);
  console.log(`  by thread: ${threads.map(([name, seconds]) =>
    `${name} ${((100 * seconds) / wallSeconds).toFixed(2)}%`).join(', ')}`);
} finally {
  await close();
  await server.close();
}
