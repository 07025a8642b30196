// The web page's figures over one whole run in headless Chromium, with no test instrumentation
// (no sample tap, no polling): what it loads, how soon the first picture follows the key, and
// the CPU share of the browser's renderer processes, and the main thread's tasks over 50 ms from
// the load to the end. Not a test; run after a web build:
//   node bench/web_page.mjs [build/web/site]
import path from 'node:path';
import { launch, openPage, rendererCpuSeconds, serveSite } from '../tests/web/browser.mjs';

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
  const wallBefore = Date.now();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.lilypads.phase === 'ended',
                             { timeout: 150000, polling: 2000 });
  const wallSeconds = (Date.now() - wallBefore) / 1000;
  const cpuSeconds = rendererCpuSeconds(pid) - cpuBefore;
  const stats = await page.evaluate(() => window.lilypads.stats);
  const longTasks = await page.evaluate(() => window.longTasks);
  console.log(`loaded ${server.served.bytes} bytes: ${server.served.files.join(', ')}`);
  console.log(`sound ${stats.sound} at ${stats.sampleRateHz} Hz; first picture ` +
              `${stats.firstPictureMs.toFixed(1)} ms after the key; ${stats.pictures} pictures`);
  console.log(`main-thread tasks over 50 ms from the load to the end: ${longTasks.length}` +
              (longTasks.length ? ` (${longTasks.map((ms) => ms.toFixed(0)).join(', ')} ms)` : ''));
  console.log(`renderer CPU ${cpuSeconds.toFixed(2)} s over ${wallSeconds.toFixed(1)} s: ` +
              `${((100 * cpuSeconds) / wallSeconds).toFixed(2)}% of one core`);
} finally {
  await close();
  await server.close();
}
