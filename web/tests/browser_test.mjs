// The page in a real browser: the system's chromium, headless, driven by
// playwright-core (web/package-lock.json). Every conversion the page makes
// is compared with what the native programs write from the same file, in a
// folder of its own: the output's name and bytes, or the message and the
// exit status.
//
// Environment (web/tests/run.sh sets it from CTest):
//   DOTS_WEB_BUILD  the web build folder (dots.html, site/)
//   DOTSOUT DOTSIN  the native programs
//   CHROMIUM        the browser binary
//   DOTS_WEB_SHOTS  where the screenshot goes (optional)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import {
  bidFile, buildTable, checkResults as checkListed, checkZipFile, folderInputs, inputs,
  kPreviewSide, listed, native, pictureOf, previewRows, randomBid, unsafeInputs,
} from './common.mjs';

const build = process.env.DOTS_WEB_BUILD;
const programs = { dotsout: process.env.DOTSOUT, dotsin: process.env.DOTSIN };
const singlePage = path.join(build, 'dots.html');
const site = path.join(build, 'site');

let scratch;
let browser;
before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'dots-web-'));
  buildTable(scratch);
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM, args: ['--no-sandbox'] });
});

after(async () => {
  if (browser) await browser.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// ---- the page ---------------------------------------------------------------

// A page with every error it reports collected, and every request that
// would leave the machine refused and recorded.
async function openPage(url, { offline = true, viewport } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport });
  const problems = [];
  const outside = [];
  if (offline) {
    await context.setOffline(true);
    await context.route(/^https?:/, (route) => { outside.push(route.request().url()); route.abort(); });
  }
  const page = await context.newPage();
  page.on('pageerror', (error) => problems.push('page error: ' + error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()} (${message.location().url})`);
  });
  page.on('crash', () => problems.push('the page crashed'));
  await page.goto(url);
  return { context, page, problems, outside };
}

async function settled(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll('#results li:not(.working)').length >= n &&
    document.getElementById('status').dataset.busy === 'no', count, { timeout: 120000 });
}

// One download, clicked for. Headless chromium drops the eleventh download
// of a page (no event, no file; the twelfth and later come again), so a
// click that brings none is tried once more.
async function downloadBytes(page, click) {
  let download;
  for (let attempt = 1; !download; attempt++) {
    try {
      [download] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), click()]);
    } catch (error) {
      if (attempt === 2 || error.name !== 'TimeoutError') throw error;
    }
  }
  const file = await download.path();
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

function checkResults(page, list) {
  return checkListed(page, list, (i) => downloadBytes(page, () => page.locator('#results li').nth(i).locator('a[download]').click()));
}

async function checkZip(page, list) {
  const got = await downloadBytes(page, () => page.click('#zip'));
  assert.equal(got.name, 'dots-results.zip');
  checkZipFile(got.bytes, list);
}

function noProblems(opened) {
  assert.deepEqual(opened.problems, [], 'errors on the page');
  assert.deepEqual(opened.outside, [], 'requests beyond the machine');
}

// ---- the tests --------------------------------------------------------------

test('the single file from disk, offline: files and a folder through the inputs', async () => {
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  await page.setInputFiles('#files', inputs.map((input) => input.file));
  await settled(page, inputs.length);
  await page.setInputFiles('#folder', path.join(scratch, 'in', 'pics'));
  await settled(page, inputs.length + folderInputs.length);
  await page.setInputFiles('#folder', path.join(scratch, 'in', 'unsafe'));
  const all = [...inputs, ...folderInputs, ...unsafeInputs];
  await settled(page, all.length);
  await checkResults(page, all);
  await checkZip(page, all);
  if (process.env.DOTS_WEB_SHOTS) {
    await page.setViewportSize({ width: 820, height: 1010 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(process.env.DOTS_WEB_SHOTS, 'web-page.png') });
  }
  noProblems(opened);
  await opened.context.close();
});

test('the single file from disk, offline: files and a folder dropped', async () => {
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  // A drop as the system makes it: real paths, the folder among them, so
  // that the page walks a real folder entry.
  const cdp = await page.context().newCDPSession(page);
  const box = await page.locator('#drop').boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  // (Not the folder of unsafe names: Chromium's folder handles leave out
  // the files whose names it finds unsafe, and its entries do not work
  // in a page opened from disk.)
  const data = { items: [], files: [...inputs.map((input) => input.file), path.join(scratch, 'in', 'pics')], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
  }
  const all = [...inputs, ...folderInputs];
  await settled(page, all.length);
  await checkResults(page, all);
  await checkZip(page, all);
  noProblems(opened);
  await opened.context.close();
});

test('the served folder keeps converting after its server has stopped', async () => {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
    '.css': 'text/css', '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/\/$/, '/index.html');
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file)) { response.writeHead(404); response.end(); return; }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const opened = await openPage(url, { offline: false });
  const { page } = opened;
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
  });
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  await page.reload();
  const stopped = await page.evaluate(() => fetch('/not-cached').then(() => 'answered', () => 'failed'));
  assert.equal(stopped, 'failed', 'the server still answers');
  // That failure is the one error expected here.
  const probe = opened.problems.findIndex((problem) => problem.includes('/not-cached'));
  if (probe >= 0) opened.problems.splice(probe, 1);
  // The manifest and the page's parts come from the cache now.
  const manifest = await page.evaluate(() => fetch(document.querySelector('link[rel=manifest]').href).then((r) => r.json()));
  assert.equal(manifest.start_url, './');
  const some = inputs.filter((input) => ['sample.bid', 'page.bmp', 'notes.txt'].includes(input.path));
  assert.equal(some.length, 3);
  await page.setInputFiles('#files', some.map((input) => input.file));
  await settled(page, some.length);
  await checkResults(page, some);
  assert.deepEqual(opened.problems, []);
  await opened.context.close();
});

// The served folder as another build of it: the module's wasm with a custom
// section added (so its halves get another name), the worker and the
// service worker naming them, and the page's version line marked.
function anotherBuild(from, to) {
  fs.mkdirSync(to);
  const names = fs.readdirSync(from);
  const js = names.find((name) => /^dots-[0-9a-f]{16}\.js$/.test(name));
  assert.ok(js, `a dots-<hash>.js in ${from}`);
  const oldModule = js.replace(/\.js$/, '');
  const wasm = Buffer.concat([fs.readFileSync(path.join(from, oldModule + '.wasm')),
                              Buffer.from([0, 12, 5, ...Buffer.from('build'), ...Buffer.from('second')])]);
  const newModule = 'dots-' + crypto.createHash('sha256').update(wasm).digest('hex').slice(0, 16);
  for (const name of names) {
    let content = fs.readFileSync(path.join(from, name));
    let target = name.replace(oldModule, newModule);
    if (name === oldModule + '.wasm') content = wasm;
    if (['worker.js', 'sw.js', 'index.html'].includes(name)) {
      let text = content.toString('utf8').replaceAll(oldModule, newModule);
      if (name === 'sw.js') text = text.replace(/const CACHE = '([^']*)'/, "const CACHE = '$1-second'");
      if (name === 'index.html') text = text.replace(/(<p class="version">[^<]*)/, '$1 (second build)');
      content = Buffer.from(text);
    }
    fs.writeFileSync(path.join(to, target), content);
  }
  return { oldModule, newModule };
}

// The folder's files in place of what `served` holds, all with the given
// modification time (as a copy that keeps times, or an unpacked zip, has).
function deploy(from, served, time) {
  for (const name of fs.readdirSync(served)) fs.rmSync(path.join(served, name));
  for (const name of fs.readdirSync(from)) {
    fs.copyFileSync(path.join(from, name), path.join(served, name));
    fs.utimesSync(path.join(served, name), time, time);
  }
}

// Python's http.server on a free port, as the README serves the page; it
// sends Last-Modified and no Cache-Control, so that the browser keeps the
// files of old modification times in its HTTP cache.
async function pythonServer(folder) {
  const server = spawn('/usr/bin/python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', folder, '0'],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (data) => {
      out += data;
      const found = /port (\d+)/.exec(out);
      if (found) resolve(Number(found[1]));
    });
    server.on('exit', (code) => reject(new Error(`http.server ended (${code}): ${out}`)));
  });
  return { url: `http://127.0.0.1:${port}/`, stop: () => server.kill() };
}

async function untilControlled(page) {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
    }
  });
}

test('a new build served: a reload shows it, a page left open goes on converting', async () => {
  const served = fs.mkdtempSync(path.join(scratch, 'served-'));
  const second = path.join(scratch, 'second-build');
  const { oldModule, newModule } = anotherBuild(site, second);
  const day = 24 * 3600 * 1000;
  deploy(site, served, new Date(Date.now() - 60 * day));
  const server = await pythonServer(served);
  const context = await browser.newContext({ acceptDownloads: true });
  const problems = [];
  const watch = (page, label) => {
    page.on('pageerror', (error) => problems.push(`${label}: page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`${label}: console: ${message.text()}`);
    });
  };
  try {
    // The page left open: visited until its service worker controls it, a
    // batch converted.
    const open = await context.newPage();
    watch(open, 'the page left open');
    await open.goto(server.url);
    await untilControlled(open);
    const before = inputs.filter((input) => ['sample.bid', 'page.bmp'].includes(input.path));
    await open.setInputFiles('#files', before.map((input) => input.file));
    await settled(open, before.length);
    await checkResults(open, before);
    const oldVersion = await open.textContent('.version');
    // Another tab of it, to be reloaded.
    const reloaded = await context.newPage();
    watch(reloaded, 'the reloaded page');
    await reloaded.goto(server.url);
    assert.ok(await reloaded.evaluate(() => Boolean(navigator.serviceWorker.controller)));
    assert.equal(await reloaded.textContent('.version'), oldVersion);
    await reloaded.waitForFunction(() => document.documentElement.dataset.converter === 'ready');

    deploy(second, served, new Date(Date.now() - 30 * day));
    await reloaded.reload();
    // The old service worker shows the old page once; the new one takes
    // over and the page, with nothing listed, reloads itself.
    let version = '';
    for (const start = Date.now(); Date.now() - start < 60000; await new Promise((resolve) => setTimeout(resolve, 200))) {
      version = await reloaded.textContent('.version').catch(() => '');
      if (version === oldVersion + ' (second build)') break;
    }
    assert.equal(version, oldVersion + ' (second build)', 'the reloaded page is the new build');
    await reloaded.waitForFunction(() => document.documentElement.dataset.converter === 'ready');
    assert.equal(await reloaded.workers()[0].evaluate(() => kModule), newModule);
    const after = inputs.filter((input) => ['scan.bid', 'inverse.bmp', 'notes.txt'].includes(input.path));
    await reloaded.setInputFiles('#files', after.map((input) => input.file));
    await settled(reloaded, after.length);
    await checkResults(reloaded, after);

    // The page left open: taken over by the new service worker, it keeps its
    // list and its worker (the old module, whole) and converts on.
    await open.waitForFunction(() => !document.getElementById('update').hidden);
    assert.equal(await open.textContent('.version'), oldVersion);
    assert.equal(await open.workers()[0].evaluate(() => kModule), oldModule);
    await open.setInputFiles('#files', after.map((input) => input.file));
    await settled(open, before.length + after.length);
    await checkResults(open, [...before, ...after]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    server.stop();
  }
});

test('the served folder opened from disk points to dots.html', async () => {
  const opened = await openPage(pathToFileURL(path.join(site, 'index.html')).href);
  const { page } = opened;
  const advice = 'This copy of the page is for serving from a web server; opened from disk, use dots.html.';
  assert.equal(await page.textContent('#status'), advice);
  await page.setInputFiles('#files', [inputs[0].file]);
  await settled(page, 1);
  const [item] = await listed(page);
  assert.equal(item.message, 'Refused: ' + advice);
  noProblems(opened);
  await opened.context.close();
});

test('a 9999 x 9999 picture converted and previewed', async (t) => {
  const big = path.join(scratch, 'big', 'large.bid');
  fs.mkdirSync(path.dirname(big));
  const content = Buffer.concat([bidFile(9999, 9999, Buffer.alloc(0)).subarray(0, 32), crypto.randomBytes(1250 * 9999)]);
  fs.writeFileSync(big, content);
  const input = { path: 'large.bid', file: big, content, program: 'dotsout', expected: native('dotsout', 'large.bid', content), safe: 'large.bmp' };
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  const times = [];
  for (let round = 0; round < 3; round++) {
    if (round > 0) await page.click('#clear');
    await page.setInputFiles('#files', [big]);
    await settled(page, 1);
    const [item] = await listed(page);
    assert.equal(item.state, 'converted', item.message);
    assert.deepEqual(item.preview, [kPreviewSide, kPreviewSide], `preview ${item.preview}`);
    await page.waitForFunction(() => document.querySelector('#results li').dataset.ms);
    times.push((await listed(page))[0].ms);
  }
  // Converted off the page's thread: the module lives in the one worker.
  assert.equal(await page.evaluate(() => typeof createDots), 'undefined');
  assert.equal(page.workers().length, 1);
  await checkResults(page, [input]);
  times.sort((a, b) => a - b);
  t.diagnostic(`9999 x 9999 BID: converted and shown in ${times.join(', ')} ms (median ${times[1]} ms)`);
  console.log(`# 9999 x 9999 in the page: ${times.join(', ')} ms, median ${times[1]} ms`);
  noProblems(opened);
  await opened.context.close();
});

test('junk of any size is refused from its header, with the programs\' words', async () => {
  // Sparse files: a gibibyte and three of zero bytes, one named as a BMP.
  const folder = path.join(scratch, 'junk');
  fs.mkdirSync(folder);
  const junk = [];
  for (const [name, size] of [['huge.bid', 2 ** 30], ['larger.bmp', 3 * 2 ** 30]]) {
    const file = path.join(folder, name);
    fs.closeSync(fs.openSync(file, 'w'));
    fs.truncateSync(file, size);
    const program = name.endsWith('.bmp') ? 'dotsin' : 'dotsout';
    const run = spawnSync(programs[program], [name], { cwd: folder });
    assert.equal(fs.readdirSync(folder).includes(name.replace(/\.[^.]*$/, program === 'dotsin' ? '.bid' : '.bmp')), false);
    junk.push({ path: name, file, program, expected: { status: run.status, message: run.stderr.toString('latin1').trim() } });
  }
  assert.ok(junk.every((input) => input.expected.status === 1 && input.expected.message));
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  await page.setInputFiles('#files', junk.map((input) => input.file));
  await settled(page, junk.length);
  await checkResults(page, junk);
  noProblems(opened);
  await opened.context.close();
});

test('a batch cancelled: the files not yet handed over are not converted', async () => {
  const folder = path.join(scratch, 'many');
  fs.mkdirSync(folder);
  const files = [];
  for (let n = 0; n < 300; n++) {
    files.push(path.join(folder, `page${n}.bid`));
    fs.writeFileSync(files[n], randomBid(40, 40, n));
  }
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  await page.setInputFiles('#files', files);
  await page.click('#cancel');
  await page.waitForFunction(() => document.getElementById('status').dataset.busy === 'no', null, { timeout: 120000 });
  const states = await page.$$eval('#results li', (items) => items.map((li) => li.className));
  const converted = states.filter((state) => state === 'converted').length;
  const cancelled = states.filter((state) => state === 'cancelled').length;
  assert.ok(cancelled > 0 && converted < files.length, `${converted} converted, ${cancelled} cancelled`);
  assert.equal(converted + cancelled, states.length);
  // Listed in slices: what was not listed when the cancel came is not listed.
  assert.ok(states.length <= files.length);
  assert.match(await page.textContent('#status'), new RegExp(`^${converted} converted, 0 refused, ${cancelled} cancelled\\.$`));
  // The page goes on: a new batch converts.
  await page.setInputFiles('#files', [inputs[0].file]);
  await settled(page, states.length + 1);
  assert.equal(await page.locator('#results li').last().getAttribute('class'), 'converted');
  noProblems(opened);
  await opened.context.close();
});

test('opened with the installed page ("Open with"), shared to it and pasted', async () => {
  // An installed page needs a profile of its own (not an incognito context).
  const profile = fs.mkdtempSync(path.join(scratch, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: process.env.CHROMIUM, args: ['--no-sandbox'] });
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/\/$/, '/index.html');
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site + path.sep) || !fs.existsSync(file)) { response.writeHead(404); response.end(); return; }
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json' };
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(url);
    await untilControlled(page);
    const manifest = await page.evaluate(() => fetch('manifest.webmanifest').then((r) => r.json()));
    assert.ok(['auto', 'focus-existing', 'navigate-existing', 'navigate-new'].includes(manifest.launch_handler.client_mode));
    const cdp = await context.newCDPSession(page);
    await cdp.send('PWA.install', { manifestId: url });
    // The handlers take .bid and .bmp files.
    const some = inputs.filter((input) => ['sample.bid', 'page.bmp', 'short.bid'].includes(input.path));
    const browserCdp = await context.browser().newBrowserCDPSession();
    await browserCdp.send('PWA.launchFilesInApp', { manifestId: url, files: some.map((input) => input.file) });
    // focus-existing: the files arrive in the page's window.
    await settled(page, some.length);
    await checkResults(page, some);

    // Pasted: a file on the clipboard, as the paste event hands it over.
    const pasted = { path: 'pasted.bid', content: randomBid(14, 6, 20), program: 'dotsout' };
    pasted.expected = native('dotsout', pasted.path, pasted.content);
    pasted.safe = pasted.expected.outputName;
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'pasted.bid'));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, cancelable: true }));
    }, pasted.content.toString('base64'));
    await settled(page, some.length + 1);
    await checkResults(page, [...some, pasted]);

    // The manifest as Chromium reads it: no errors, and its share target.
    const read = await cdp.send('Page.getAppManifest');
    assert.deepEqual(read.errors, [], 'the manifest as Chromium reads it');
    assert.deepEqual(JSON.parse(read.data).share_target.params.files.map((field) => field.name), ['files']);
    // A share: the form that the share sheet posts to the share target, as
    // a navigation; the service worker keeps the files and opens the page,
    // which takes them.
    const shared = inputs.filter((input) => ['scan.bid', 'inverse.bmp', 'notes.txt'].includes(input.path));
    await Promise.all([page.waitForEvent('load', { timeout: 60000 }), page.evaluate((list) => {
      const form = document.createElement('form');
      form.method = 'post';
      form.enctype = 'multipart/form-data';
      form.action = 'share';
      const field = document.createElement('input');
      field.type = 'file';
      field.name = 'files';
      field.multiple = true;
      const transfer = new DataTransfer();
      for (const { name, data } of list) transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      field.files = transfer.files;
      form.append(field);
      document.body.append(form);
      form.submit();
    }, shared.map((input) => ({ name: input.path, data: input.content.toString('base64') })))]);
    await settled(page, shared.length);
    await checkResults(page, shared);
    assert.equal(await page.evaluate(() => caches.open('dots-shared').then((cache) => cache.keys()).then((keys) => keys.length)), 0,
                 'the shared files are taken out of their cache');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    server.close();
  }
});

test('labels, keyboard and phone width', async () => {
  const opened = await openPage(pathToFileURL(singlePage).href, { viewport: { width: 360, height: 740 } });
  const { page } = opened;
  // Playwright starts intercepting the chooser when the first listener is
  // registered, without waiting for the browser: registered here, the round
  // trips below come between it and the key press that opens the chooser.
  const chooserOpened = page.waitForEvent('filechooser', { timeout: 120000 });
  const unlabelled = await page.$$eval('input, button', (nodes) => nodes
    .filter((node) => !(node.labels && node.labels.length) && !node.textContent.trim() && !node.getAttribute('aria-label'))
    .map((node) => node.outerHTML));
  assert.deepEqual(unlabelled, []);
  // The first stop of the keyboard is the file input, which opens the chooser.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'files');
  await page.keyboard.press('Space');
  const chooser = await chooserOpened;
  assert.ok(chooser.isMultiple());
  await chooser.setFiles(inputs.map((input) => input.file));
  await settled(page, inputs.length);
  const links = await page.$$eval('#results a[download]', (nodes) => nodes.map((node) => node.textContent));
  assert.ok(links.length > 0 && links.every((text) => text.startsWith('Download ')));
  assert.ok(await page.$$eval('#results canvas', (nodes) => nodes.every((node) => node.getAttribute('aria-label'))));
  assert.equal(await page.getAttribute('#status', 'role'), 'status');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the page is ${width} pixels wide at a width of 360`);
  noProblems(opened);
  await opened.context.close();
});

// ---- pictures in, PNG out ---------------------------------------------------

const picturesScript = path.join(path.dirname(new URL(import.meta.url).pathname), 'pictures.py');
const pictureTool = (...args) => JSON.parse(execFileSync('/usr/bin/python3', [picturesScript, ...args]));

// A PNG the page made, as PIL reads it: its header's bit depth and colour
// type, and its picture in rows of '#' and '.'.
function pngPicture(bytes) {
  const file = path.join(scratch, 'download.png');
  fs.writeFileSync(file, bytes);
  return pictureTool('png', file);
}

test('pictures in: BID files by threshold or dithered, and every result as a 1-bit PNG', async () => {
  const folder = path.join(scratch, 'pictures');
  fs.mkdirSync(folder);
  const made = pictureTool('make', folder);
  const picture = (name, bid, shown = name) => {
    const file = path.join(folder, shown);
    if (shown !== name) fs.copyFileSync(path.join(folder, name), file);
    const bytes = Buffer.from(bid, 'base64');
    const outputName = shown.replace(/\..*$/, '') + '.bid';
    return { path: shown, file, program: 'picture', expected: { status: 0, outputName, bytes }, safe: outputName };
  };
  const byThreshold = Object.keys(made).filter((name) => name !== 'ramp.png').map((name) => picture(name, made[name].threshold));
  // Not pictures the browser decodes: the programs' words, and a note.
  const broken = { path: 'broken.png', file: path.join(folder, 'broken.png'), program: 'dotsout',
                   content: Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), Buffer.from('not really')]) };
  fs.writeFileSync(broken.file, broken.content);
  broken.expected = native('dotsout', broken.path, broken.content);
  const wide = { path: 'wide.png', file: path.join(folder, 'wide.png'), program: 'picture',
                 expected: { status: 1, message: 'A 10000 \u00d7 1 picture does not fit a BID file, which holds at most 9999 \u00d7 9999 pixels.' } };
  // Pictures beside files of the programs, which go through them as ever.
  const programs = inputs.filter((input) => ['sample.bid', 'scan.bid', 'page.bmp', 'inverse.bmp', 'notes.txt'].includes(input.path));
  const opened = await openPage(pathToFileURL(singlePage).href);
  const { page } = opened;
  assert.equal(await page.inputValue('#dither'), 'threshold', 'no dithering unless asked for');
  const first = [...programs, ...byThreshold, broken, wide];
  await page.setInputFiles('#files', first.map((input) => input.file));
  await settled(page, first.length);
  await page.selectOption('#dither', 'floyd-steinberg');
  const dithered = [picture('ramp.png', made['ramp.png'].dithered),
                    picture('colours.png', made['colours.png'].dithered, 'colours dithered.png')];
  await page.setInputFiles('#files', dithered.map((input) => input.file));
  const all = [...first, ...dithered];
  await settled(page, all.length);
  await checkResults(page, all);
  const items = await listed(page);
  const itemOf = (name) => items.findIndex((item) => item.text === name || item.text.startsWith(name + ' \u2192 '));
  assert.match(items[itemOf('colours.png')].facts, /^Picture \u2192 BID, black below grey 128 \u00b7 13 \u00d7 8 pixels/);
  assert.match(items[itemOf('ramp.png')].facts, /^Picture \u2192 BID, Floyd\u2013Steinberg dithering/);
  // The dithered ramp is no threshold: its greys show as a mix.
  assert.notDeepEqual(made['ramp.png'].dithered, made['ramp.png'].threshold);
  const note = (name) => page.locator('#results li').nth(itemOf(name)).locator('.note').allTextContents();
  assert.deepEqual(await note('broken.png'), ['Nor can this browser decode it as a PNG picture.']);
  assert.deepEqual(await note('page.bmp'), [], 'a BMP with black first has no note');
  const refusal = native('dotsin', 'uncounted.bmp', fs.readFileSync(path.join(folder, 'uncounted.bmp')));
  assert.equal(refusal.status, 1);
  assert.deepEqual(await note('uncounted.bmp'), [`dotsin refuses this BMP file (${refusal.message}); the browser decoded it, and it is converted by its colours.`]);
  assert.deepEqual(await note('colour.bmp'), [`dotsin refuses this BMP file (${native('dotsin', 'colour.bmp', fs.readFileSync(path.join(folder, 'colour.bmp'))).message}); the browser decoded it, and it is converted by its colours.`]);
  assert.deepEqual(await note('sample.bid'), []);

  // Every result as a PNG: one bit a pixel, greyscale, the BMP's or the
  // BID file's picture pixel for pixel.
  for (const input of all.filter((candidate) => candidate.expected.status === 0)) {
    const at = itemOf(input.path);
    const pngName = path.posix.basename(input.safe).replace(/\.[^.]*$/, '') + '.png';
    const got = await downloadBytes(page, () => page.locator('#results li').nth(at).locator('button.png').click());
    assert.equal(got.name, pngName, `${input.path}: the PNG's name`);
    const decoded = pngPicture(got.bytes);
    assert.equal(Buffer.from(decoded.signature, 'base64').toString('latin1'), '\x89PNG\r\n\x1a\n');
    assert.deepEqual([decoded.depth, decoded.colour_type, decoded.mode], [1, 0, '1'], `${input.path}: a 1-bit greyscale PNG`);
    const want = pictureOf(input.program === 'dotsout' ? 'dotsout' : 'dotsin', input.expected.bytes);
    assert.deepEqual([decoded.width, decoded.height], [want.width, want.height], `${input.path}: the PNG's size`);
    assert.deepEqual(decoded.rows, want.rows, `${input.path}: the PNG's pixels`);
  }

  // A BMP with white first in its palette: dotsin's negative, said so;
  // by its colours when asked, as PIL reads the BMP; and back.
  const inverse = programs.find((input) => input.path === 'inverse.bmp');
  const row = page.locator('#results li').nth(itemOf('inverse.bmp'));
  assert.match((await note('inverse.bmp'))[0], /palette puts white first.*negative, as dotsin converts it/);
  await row.locator('button.again').click();
  await settled(page, all.length);
  const byColours = Buffer.from(pictureTool('bid', inverse.file), 'base64');
  assert.ok(!byColours.equals(inverse.expected.bytes));
  assert.match((await listed(page))[itemOf('inverse.bmp')].facts, /^BMP \u2192 BID, by its colours/);
  assert.match((await note('inverse.bmp'))[0], /^Converted by its colours/);
  const colourInput = { ...inverse, expected: { ...inverse.expected, bytes: byColours } };
  const got = await downloadBytes(page, () => row.locator('a[download]').click());
  assert.equal(got.name, 'inverse.bid');
  assert.ok(got.bytes.equals(byColours), 'by its colours: the download');
  assert.deepEqual(await previewRows(page, itemOf('inverse.bmp')), pictureOf('dotsin', byColours).rows);
  const png = pngPicture((await downloadBytes(page, () => row.locator('button.png').click())).bytes);
  assert.deepEqual(png.rows, pictureOf('dotsin', byColours).rows, 'by its colours: the PNG');
  // The ZIP holds what is listed.
  await checkZip(page, all.map((input) => (input === inverse ? colourInput : input)));
  await row.locator('button.again').click();
  await settled(page, all.length);
  await checkResults(page, all);
  noProblems(opened);
  await opened.context.close();
});
