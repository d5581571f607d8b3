#!/usr/bin/env node
// The page in the browsers: Debian's chromium (playwright-core) and
// firefox-esr (puppeteer-core over WebDriver BiDi), both from web/'s
// lockfile, each converting two batches in the single file dots.html
// opened from disk:
//
//   small  500 small BID files (40 x 40, 232 bytes each)
//   large  five 9999 x 9999 BID files (12.5 MB each)
//   photo  one 9999 x 9999 greyscale PNG picture (a ramp with a pattern, made
//          by PIL), decoded by the browser and made a BID file
//
// For each batch, in a fresh page (a new browser context) each round:
//
//   to last ms   the file input's change event to the moment the last of the
//                batch is listed as converted (the page's clock)
//   peak MiB     the largest sum of the resident sets of the browser's
//                processes (the browser and every process under it, from
//                /proc, sampled every 20 ms from the hand-over to the end)
//   idle MiB     the same sum just before the hand-over
//   longest task the main thread's longest task from the hand-over to the end
//                over all rounds, as chromium's PerformanceObserver reports
//                tasks ('longtask', only those over 50 ms: "none over 50" in
//                no round); Firefox has no long-task entries
//   longest gap  in both browsers, the longest wait of a chain of zero-delay
//                timeouts on the main thread over the same time: a task that
//                holds the thread shows as a gap (each wait is at least the
//                browser's clamp of 4 ms)
//
// Rounds alternate between the browsers; medians over the rounds, the
// range beside them. Every result's size is checked against the BMP that
// dotsout writes for such a file (62 + 1252 x 9999 bytes and 62 + 8 x 40),
// or the BID file of the picture (32 + 1250 x 9999).
//
// Usage: node bench/page.mjs [--rounds N] [--web DIR] [--browsers chromium,firefox]
// Needs the web build (cmake --workflow --preset web), cd web && npm ci,
// and Python's PIL (python3-pil).
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const top = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(top, 'web', 'package.json'));
const { chromium } = require('playwright-core');
const puppeteer = require('puppeteer-core');

const options = { rounds: 3, web: path.join(top, 'build', 'web'), browsers: ['chromium', 'firefox'] };
for (let i = 2; i < process.argv.length; i += 2) {
  const [flag, value] = [process.argv[i], process.argv[i + 1]];
  if (flag === '--rounds') options.rounds = Number(value);
  else if (flag === '--web') options.web = path.resolve(value);
  else if (flag === '--browsers') options.browsers = value.split(',');
  else {
    console.error('usage: node bench/page.mjs [--rounds N] [--web DIR] [--browsers chromium,firefox]');
    process.exit(2);
  }
}
const page = pathToFileURL(path.join(options.web, 'dots.html')).href;
if (!fs.existsSync(path.join(options.web, 'dots.html'))) {
  console.error(`no dots.html in ${options.web}: cmake --workflow --preset web`);
  process.exit(1);
}

// ---- the batches ------------------------------------------------------------

function bid(width, height, rows) {
  return Buffer.concat([Buffer.from(`${String(width).padStart(4)}x${String(height).padStart(4)} Bit Image Data     \r\n\x1a`, 'latin1'), rows]);
}
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dots-page-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
function batch(name, count, width, height) {
  const folder = path.join(scratch, name);
  fs.mkdirSync(folder);
  const files = [];
  for (let n = 0; n < count; n++) {
    files.push(path.join(folder, `${name}${String(n).padStart(3, '0')}.bid`));
    fs.writeFileSync(files[n], bid(width, height, crypto.randomBytes(((width + 7) >> 3) * height)));
  }
  const stride = ((((width + 7) >> 3) + 3) & ~3);
  return { name, files, outputSize: 62 + stride * height };
}
function photo() {
  const file = path.join(scratch, 'photo.png');
  execFileSync('/usr/bin/python3', ['-c', 'import sys\nfrom PIL import Image, ImageChops\n' +
    'ramp = Image.linear_gradient("L").resize((9999, 9999))\n' +
    'ImageChops.add(ramp, Image.effect_noise((9999, 9999), 40), 1, -128).save(sys.argv[1])', file]);
  return { name: 'photo', files: [file], outputSize: 32 + 1250 * 9999 };
}
const batches = [batch('small', 500, 40, 40), batch('large', 5, 9999, 9999), photo()];

// ---- the browsers' processes --------------------------------------------------

const pageSize = 4096;
// Resident bytes of every process under `root` and of root itself.
function treeRss(root) {
  const children = new Map();
  const rss = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const resident = Number(fs.readFileSync(`/proc/${entry}/statm`, 'latin1').split(' ')[1]) * pageSize;
      rss.set(Number(entry), resident);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (error) {
      // Gone while read.
    }
  }
  let sum = 0;
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop();
    sum += rss.get(pid) || 0;
    stack.push(...(children.get(pid) || []));
  }
  return sum;
}

// The process of ours that runs `binary`.
function browserPid(binary) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid && fs.readlinkSync(`/proc/${entry}/exe`) === fs.realpathSync(binary)) return Number(entry);
    } catch (error) {
      // Gone, or not ours to read.
    }
  }
  throw new Error(`no process of ${binary} under this one`);
}

// ---- one batch in one page ----------------------------------------------------

const drivers = {
  chromium: {
    binary: process.env.CHROMIUM || '/usr/lib/chromium/chromium',
    async launch() {
      const browser = await chromium.launch({ executablePath: this.binary, args: ['--no-sandbox'] });
      return {
        async page() {
          const context = await browser.newContext();
          const tab = await context.newPage();
          return {
            tab,
            evaluate: (fn, arg) => tab.evaluate(fn, arg),
            waitFor: (fn, arg) => tab.waitForFunction(fn, arg, { timeout: 600000, polling: 100 }),
            choose: (files) => tab.setInputFiles('#files', files),
            close: () => context.close(),
          };
        },
        close: () => browser.close(),
      };
    },
  },
  firefox: {
    binary: process.env.FIREFOX || '/usr/lib/firefox-esr/firefox-esr',
    async launch() {
      const browser = await puppeteer.launch({ browser: 'firefox', protocol: 'webDriverBiDi', executablePath: this.binary,
                                               headless: true, userDataDir: fs.mkdtempSync(path.join(scratch, 'profile-')) });
      return {
        async page() {
          const context = await browser.createBrowserContext();
          const tab = await context.newPage();
          return {
            tab,
            evaluate: (fn, arg) => tab.evaluate(fn, arg),
            waitFor: (fn, arg) => tab.waitForFunction(fn, { timeout: 600000, polling: 100 }, arg),
            choose: async (files) => (await tab.$('#files')).uploadFile(...files),
            close: () => context.close(),
          };
        },
        close: () => browser.close(),
      };
    },
  },
};

async function run(driver, browser, pid, work) {
  const tab = await browser.page();
  await tab.tab.goto(page);
  await tab.waitFor(() => document.documentElement.dataset.converter === 'ready');
  await tab.evaluate(() => {
    window.bench = { longest: 0, over: 0, start: 0, last: 0, gap: 0 };
    document.getElementById('files').addEventListener('change', () => {
      window.bench.start = performance.now();
      let previous = performance.now();
      const tick = () => {
        const now = performance.now();
        window.bench.gap = Math.max(window.bench.gap, now - previous);
        previous = now;
        if (window.bench.last === 0) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
    });
    if (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes.includes('longtask')) {
      window.bench.longtasks = true;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          if (window.bench.start === 0 || entry.startTime < window.bench.start) continue;
          window.bench.longest = Math.max(window.bench.longest, entry.duration);
          window.bench.over++;
        }
      }).observe({ type: 'longtask' });
    }
    // The moment the last item of the batch is listed as converted.
    new MutationObserver(() => {
      if (document.querySelector('#results li.working') === null && document.getElementById('status').dataset.busy === 'no') {
        window.bench.last = performance.now();
      }
    }).observe(document.getElementById('results'), { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  });
  const idle = treeRss(pid);
  let peak = idle;
  const sampler = setInterval(() => { peak = Math.max(peak, treeRss(pid)); }, 20);
  try {
    await tab.choose(work.files);
    await tab.waitFor((n) => document.querySelectorAll('#results li.converted').length + document.querySelectorAll('#results li.refused').length >= n &&
      document.getElementById('status').dataset.busy === 'no', work.files.length);
  } finally {
    clearInterval(sampler);
  }
  peak = Math.max(peak, treeRss(pid));
  const facts = await tab.evaluate(() => ({
    ...window.bench,
    converted: document.querySelectorAll('#results li.converted').length,
    sizes: [...document.querySelectorAll('#results .facts')].map((node) => node.textContent),
  }));
  await tab.close();
  const size = `${work.outputSize.toLocaleString('en')} bytes`;
  if (facts.converted !== work.files.length || !facts.sizes.every((text) => text.includes(size))) {
    throw new Error(`${driver} ${work.name}: ${facts.converted} of ${work.files.length} converted, or not to ${size}`);
  }
  return { ms: facts.last - facts.start, peak, idle, gap: facts.gap,
           longest: facts.longtasks ? facts.longest : null, over: facts.longtasks ? facts.over : null };
}

// ---- the rounds --------------------------------------------------------------

const open = {};
for (const name of options.browsers) {
  open[name] = await drivers[name].launch();
  open[name].pid = browserPid(drivers[name].binary);
}
const figures = {};
for (let round = 0; round < options.rounds; round++) {
  const order = round % 2 === 0 ? options.browsers : [...options.browsers].reverse();
  for (const name of order) {
    for (const work of batches) {
      const got = await run(name, open[name], open[name].pid, work);
      (figures[`${name} ${work.name}`] ||= []).push(got);
      process.stderr.write(`round ${round + 1}: ${name} ${work.name}: ${got.ms.toFixed(0)} ms, peak ${(got.peak / 2 ** 20).toFixed(0)} MiB\n`);
    }
  }
}
for (const name of options.browsers) await open[name].close();

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const range = (values, digits = 0) => `${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)}`;
const mib = (bytes) => bytes / 2 ** 20;
console.log(`| browser | batch | to last ms (range) | peak MiB (range) | idle MiB | longest task ms | tasks over 50 ms | longest gap ms (range) | rounds |`);
console.log(`|---|---|---:|---:|---:|---:|---:|---:|---:|`);
for (const [key, runs] of Object.entries(figures)) {
  const [name, batchName] = key.split(' ');
  const ms = runs.map((r) => r.ms);
  const peaks = runs.map((r) => mib(r.peak));
  // The longest over all rounds, and in how many rounds there was one.
  const longest = runs[0].longest === null ? 'n/a' : runs.every((r) => r.over === 0) ? 'none over 50'
    : `${Math.max(...runs.map((r) => r.longest)).toFixed(0)} (${runs.filter((r) => r.over > 0).length} of ${runs.length} rounds)`;
  const over = runs[0].over === null ? 'n/a' : range(runs.map((r) => r.over));
  console.log(`| ${name} | ${batchName} | ${median(ms).toFixed(0)} (${range(ms)}) | ${median(peaks).toFixed(0)} (${range(peaks)}) | ` +
              `${median(runs.map((r) => mib(r.idle))).toFixed(0)} | ${longest} | ${over} | ` +
              `${median(runs.map((r) => r.gap)).toFixed(0)} (${range(runs.map((r) => r.gap))}) | ${runs.length} |`);
}
