// The web page's figures over one whole run in headless Chromium, with no test instrumentation
// (no sample tap, no polling): what it loads, how soon the first picture follows the key, and
// the CPU share of the browser's renderer processes. Not a test; run after a web build:
//   node bench/web_page.mjs [build/web/site]
import path from 'node:path';
import { launch, openPage, rendererCpuSeconds, serveSite } from '../tests/web/browser.mjs';

const site = path.resolve(process.argv[2] || 'build/web/site');
const server = await serveSite(site);
const { browser, close } = await launch();
try {
  const { page } = await openPage(browser, `${server.url}?test`);
  const pid = browser.process().pid;
  const cpuBefore = rendererCpuSeconds(pid);
  const wallBefore = Date.now();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.lilypads.phase === 'ended',
                             { timeout: 150000, polling: 2000 });
  const wallSeconds = (Date.now() - wallBefore) / 1000;
  const cpuSeconds = rendererCpuSeconds(pid) - cpuBefore;
  const stats = await page.evaluate(() => window.lilypads.stats);
  console.log(`loaded ${server.served.bytes} bytes: ${server.served.files.join(', ')}`);
  console.log(`sound ${stats.sound} at ${stats.sampleRateHz} Hz; first picture ` +
              `${stats.firstPictureMs.toFixed(1)} ms after the key; ${stats.pictures} pictures`);
  console.log(`renderer CPU ${cpuSeconds.toFixed(2)} s over ${wallSeconds.toFixed(1)} s: ` +
              `${((100 * cpuSeconds) / wallSeconds).toFixed(2)}% of one core`);
} finally {
  await close();
  await server.close();
}
