// The web page's figures over one whole run in headless Chromium, with no test instrumentation
// (no sample tap, no polling): what it loads, how soon the first picture follows the key, and
// the CPU share of the browser's renderer processes. Not a test; run after a web build:
//   node bench/web_page.mjs [build/web/site]
import fs from 'node:fs';
import path from 'node:path';
import { launch, openPage, serveSite } from '../tests/web/browser.mjs';

const site = path.resolve(process.argv[2] || 'build/web/site');
const ticksPerSecond = 100;

function parentOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// CPU seconds of the renderer processes under the browser, by /proc.
function rendererCpuSeconds(browserPid) {
  let total = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/cmdline`, 'latin1').includes('--type=renderer')) continue;
      let p = Number(entry);
      for (let hops = 0; p > 1 && p !== browserPid && hops < 10; ++hops) p = parentOf(p);
      if (p !== browserPid) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
    } catch {
      // the process went away meanwhile
    }
  }
  return total;
}

const server = await serveSite(site);
const { browser, close } = await launch();
try {
  const { page } = await openPage(browser, server.url);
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
