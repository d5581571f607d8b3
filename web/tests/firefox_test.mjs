// The page in Firefox: Debian's firefox-esr, headless, driven by
// puppeteer-core over WebDriver BiDi (web/package-lock.json). The same
// table as in chromium (common.mjs): the single file from disk, offline,
// files chosen and dropped, every result and the ZIP against the native
// programs. What Firefox cannot be driven to do is tried, and its test
// skipped with what Firefox said.
//
// Environment (web/tests/run.sh sets it from CTest):
//   DOTS_WEB_BUILD  the web build folder (dots.html, site/)
//   DOTSOUT DOTSIN  the native programs
//   FIREFOX         the browser binary
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { buildTable, checkResults, checkZipFile, folderInputs, inputs, pictureOf } from './common.mjs';

const singlePage = pathToFileURL(path.join(process.env.DOTS_WEB_BUILD, 'dots.html')).href;
let scratch;
let downloads;
let browser;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dots-firefox-'));
  buildTable(scratch);
  downloads = path.join(scratch, 'downloads');
  fs.mkdirSync(downloads);
  browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: process.env.FIREFOX,
    headless: true,
    userDataDir: path.join(scratch, 'profile'),
    // Downloads go to the folder without a question.
    extraPrefsFirefox: {
      'browser.download.folderList': 2,
      'browser.download.dir': downloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.download.alwaysOpenPanel': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,image/bmp,image/png,application/zip',
    },
  });
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// The page from disk, with every error it reports collected; the network
// is never asked (a request beyond the machine is recorded and refused).
async function openPage() {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push('console: ' + message.text());
  });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (/^https?:/.test(request.url())) {
      problems.push('request beyond the machine: ' + request.url());
      request.abort();
    } else {
      request.continue();
    }
  });
  await page.goto(singlePage);
  await page.waitForFunction(() => document.documentElement.dataset.converter === 'ready', { timeout: 60000 });
  return { page, problems };
}

async function settled(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#results li:not(.working)').length >= n &&
    document.getElementById('status').dataset.busy === 'no', { timeout: 120000 }, count);
}

// The file a click downloads, taken out of the downloads folder once
// Firefox has written it whole: it writes a file of another name first and
// renames it, so a name is taken when it has stayed the one new file, of
// one size, for a tenth of a second.
async function downloaded(click) {
  const before = new Set(fs.readdirSync(downloads));
  await click();
  const fresh = () => fs.readdirSync(downloads).filter((name) => !before.has(name));
  const sizeOf = (name) => { try { return fs.statSync(path.join(downloads, name)).size; } catch (error) { return -1; } };
  const deadline = Date.now() + 30000;
  let seen = '';
  for (;;) {
    const names = fresh();
    const now = names.length === 1 && !names[0].endsWith('.part') ? names[0] + '/' + sizeOf(names[0]) : '';
    if (now && now === seen) {
      const file = path.join(downloads, names[0]);
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return { name: names[0], bytes };
    }
    seen = now;
    assert.ok(Date.now() < deadline, 'no download came');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const clickIn = (page, index, selector) => () => page.evaluate((at, inner) => {
  document.querySelectorAll('#results li')[at].querySelector(inner).click();
}, index, selector);

async function choose(page, selector, files) {
  const input = await page.$(selector);
  await input.uploadFile(...files);
}

test('firefox: the single file from disk, offline: files chosen, results and the ZIP', async () => {
  const { page, problems } = await openPage();
  await choose(page, '#files', inputs.map((input) => input.file));
  await settled(page, inputs.length);
  await checkResults(page, inputs, (i) => downloaded(clickIn(page, i, 'a[download]')));
  const zip = await downloaded(() => page.click('#zip'));
  assert.equal(zip.name, 'dots-results.zip');
  checkZipFile(zip.bytes, inputs);
  assert.deepEqual(problems, []);
  await page.close();
});

test('firefox: files dropped', async () => {
  const { page, problems } = await openPage();
  // No driven drag from the system here: the drop event as Firefox makes
  // it, its DataTransfer holding the files.
  const files = [...inputs, ...folderInputs];
  await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, data } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    }
    const zone = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      zone.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, files.map((input) => ({ name: path.basename(input.path), data: input.content.toString('base64') })));
  await settled(page, files.length);
  // Dropped as files, each under its own name, in the order of the table.
  const asDropped = files.map((input) => ({ ...input, path: path.basename(input.path), safe: input.safe && path.basename(input.safe) }));
  await checkResults(page, asDropped, (i) => downloaded(clickIn(page, i, 'a[download]')));
  const zip = await downloaded(() => page.click('#zip'));
  checkZipFile(zip.bytes, asDropped);
  assert.deepEqual(problems, []);
  await page.close();
});

test('firefox: a folder through the folder input', async (t) => {
  const { page, problems } = await openPage();
  try {
    await choose(page, '#folder', [path.join(scratch, 'in', 'pics')]);
  } catch (error) {
    // Firefox refuses a folder handed to its file input by a driver.
    t.skip('Firefox cannot be driven to choose a folder: ' + error.message.split('\n')[0].replace(/ RemoteError@.*/, ''));
    await page.close();
    return;
  }
  await settled(page, folderInputs.length);
  await checkResults(page, folderInputs, (i) => downloaded(clickIn(page, i, 'a[download]')));
  assert.deepEqual(problems, []);
  await page.close();
});

test('firefox: "Open with" needs file handlers', async (t) => {
  const { page } = await openPage();
  const has = await page.evaluate(() => 'launchQueue' in window);
  await page.close();
  if (!has) t.skip('Firefox has no File Handling API (launchQueue): an installed page is not offered for files');
  else assert.fail('Firefox has launchQueue now: test "Open with" here too');
});

test('firefox: pictures in, by threshold, and a result as a PNG', async () => {
  const folder = path.join(scratch, 'pictures');
  fs.mkdirSync(folder);
  const tool = path.join(path.dirname(new URL(import.meta.url).pathname), 'pictures.py');
  const made = JSON.parse(execFileSync('/usr/bin/python3', [tool, 'make', folder]));
  const pictures = Object.keys(made).map((name) => {
    const outputName = name.replace(/\..*$/, '') + '.bid';
    return { path: name, file: path.join(folder, name), program: 'picture', safe: outputName,
             expected: { status: 0, outputName, bytes: Buffer.from(made[name].threshold, 'base64') } };
  });
  const { page, problems } = await openPage();
  await choose(page, '#files', pictures.map((input) => input.file));
  await settled(page, pictures.length);
  await checkResults(page, pictures, (i) => downloaded(clickIn(page, i, 'a[download]')));
  const png = await downloaded(clickIn(page, 0, 'button.png'));
  assert.equal(png.name, pictures[0].safe.replace(/\.bid$/, '.png'));
  fs.writeFileSync(path.join(scratch, 'first.png'), png.bytes);
  const decoded = JSON.parse(execFileSync('/usr/bin/python3', [tool, 'png', path.join(scratch, 'first.png')]));
  assert.deepEqual([decoded.depth, decoded.colour_type], [1, 0]);
  assert.deepEqual(decoded.rows, pictureOf('dotsin', pictures[0].expected.bytes).rows);
  assert.deepEqual(problems, []);
  await page.close();
});
