// What the browser tests of both browsers share: the pictures and the
// table of inputs, what the native programs make of each, and the checks of
// what a page lists, downloads and zips. The page functions take a page of
// playwright-core or of puppeteer-core alike (evaluate, $$eval).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const programs = { dotsout: process.env.DOTSOUT, dotsin: process.env.DOTSIN };
export const kPreviewSide = 256;  // as web/page/worker.js asks for
let scratch;

// ---- pictures ---------------------------------------------------------------

export function bidFile(width, height, rows) {
  const header = Buffer.from(`${String(width).padStart(4)}x${String(height).padStart(4)} Bit Image Data     \r\n\x1a`, 'latin1');
  assert.equal(header.length, 32);
  return Buffer.concat([header, rows]);
}

export function randomBid(width, height, seed) {
  const length = ((width + 7) >> 3) * height;
  const rows = Buffer.alloc(length);
  let x = seed >>> 0;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    rows[i] = x >>> 24;
  }
  return bidFile(width, height, rows);
}

// A 1-bit BMP of the BID rows as another writer makes it: bottom row first,
// white first in the palette (so index 1 is black: the bits as in the BID).
export function whiteFirstBmp(width, height, rows) {
  const length = (width + 7) >> 3;
  const stride = (length + 3) & ~3;
  const header = Buffer.alloc(62);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(62 + stride * height, 2);
  header.writeUInt32LE(62, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(1, 28);
  header.writeUInt32LE(stride * height, 34);
  header.writeUInt32LE(2, 46);
  header.writeUInt32LE(2, 50);
  Buffer.from([0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0]).copy(header, 54);
  const body = Buffer.alloc(stride * height);
  for (let r = 0; r < height; r++) rows.copy(body, (height - 1 - r) * stride, r * length, (r + 1) * length);
  return Buffer.concat([header, body]);
}

// The picture a program wrote, as rows of '#' (black) and '.' (white), top
// row first: dotsout's BMP (bottom row first, palette index 0 black) or
// dotsin's BID file (a set bit black).
export function pictureOf(program, bytes) {
  const bmp = program === 'dotsout';
  const width = bmp ? bytes.readInt32LE(18) : Number(bytes.toString('latin1', 0, 4));
  const height = bmp ? bytes.readInt32LE(22) : Number(bytes.toString('latin1', 5, 9));
  const length = (width + 7) >> 3;
  const stride = bmp ? (length + 3) & ~3 : length;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const at = (bmp ? 62 + (height - 1 - y) * stride : 32 + y * stride);
    let row = '';
    for (let x = 0; x < width; x++) {
      const set = (bytes[at + (x >> 3)] >> (7 - (x & 7))) & 1;
      row += (set === 1) !== bmp ? '#' : '.';
    }
    rows.push(row);
  }
  return { width, height, rows };
}

// The preview canvas of listed item `index` in the same rows: '#' opaque
// black, '.' opaque white, '?' anything else.
export async function previewRows(page, index) {
  return page.evaluate((at) => {
    const canvas = document.querySelectorAll('#results li')[at].querySelector('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const rows = [];
    for (let y = 0; y < canvas.height; y++) {
      let row = '';
      for (let x = 0; x < canvas.width; x++) {
        const [r, g, b, a] = data.subarray((y * canvas.width + x) * 4, (y * canvas.width + x + 1) * 4);
        row += a !== 255 || r !== g || g !== b ? '?' : r === 0 ? '#' : r === 255 ? '.' : '?';
      }
      rows.push(row);
    }
    return rows;
  }, index);
}

// The grey levels of the preview canvas of listed item `index`, row by
// row; -1 for a pixel that is not an opaque grey.
export async function previewGreys(page, index) {
  return page.evaluate((at) => {
    const canvas = document.querySelectorAll('#results li')[at].querySelector('canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const greys = [];
    for (let k = 0; k < data.length; k += 4) {
      greys.push(data[k + 3] === 255 && data[k] === data[k + 1] && data[k + 1] === data[k + 2] ? data[k] : -1);
    }
    return greys;
  }, index);
}

// The largest size of the picture's shape within side x side, sides
// rounded to the nearest pixel.
export function fittedSize(width, height, side) {
  if (width <= side && height <= side) return [width, height];
  if (width >= height) return [side, Math.max(1, Math.round(height * side / width))];
  return [Math.max(1, Math.round(width * side / height)), side];
}

// The exact area average of a picture (rows of '#' and '.') at
// outWidth x outHeight: 255 times the white share of the picture's area
// under each pixel, row by row.
export function areaAverage(picture, outWidth, outHeight) {
  const sx = picture.width / outWidth;
  const sy = picture.height / outHeight;
  const black = new Float64Array(outWidth * outHeight);
  const rowBlack = new Float64Array(outWidth);
  for (let y = 0; y < picture.height; y++) {
    rowBlack.fill(0);
    const row = picture.rows[y];
    for (let x = 0; x < picture.width; x++) {
      if (row[x] !== '#') continue;
      for (let j = Math.floor(x / sx); j < outWidth && j * sx < x + 1; j++) {
        rowBlack[j] += Math.max(0, Math.min(x + 1, (j + 1) * sx) - Math.max(x, j * sx));
      }
    }
    for (let i = Math.floor(y / sy); i < outHeight && i * sy < y + 1; i++) {
      const overlap = Math.max(0, Math.min(y + 1, (i + 1) * sy) - Math.max(y, i * sy));
      for (let j = 0; j < outWidth; j++) black[i * outWidth + j] += overlap * rowBlack[j];
    }
  }
  return Array.from(black, (b) => 255 * (1 - b / (sx * sy)));
}

// What a native program does with a file of that name and content, run in
// a folder of its own: {status, message, outputName, bytes}.
export function native(program, name, content) {
  const folder = fs.mkdtempSync(path.join(scratch, 'native-'));
  fs.writeFileSync(path.join(folder, name), content);
  const run = spawnSync(programs[program], [name], { cwd: folder });
  const made = fs.readdirSync(folder).filter((entry) => entry !== name);
  const result = { status: run.status, message: run.stderr.toString('latin1').trim() };
  if (made.length === 1) {
    result.outputName = made[0];
    result.bytes = fs.readFileSync(path.join(folder, made[0]));
  }
  fs.rmSync(folder, { recursive: true });
  return result;
}

// The inputs: name (the path the page shows), content, the program that
// the page is to run, and the name that program is given.
export const inputs = [];
export const folderInputs = [];
// A folder of names that are legal on Linux but unsafe in a ZIP or on
// another system, each with the safe path its result gets.
export const unsafeInputs = [];

// `given`: the name the program is given, where it is not the file's own;
// `safe`: the result's path in the ZIP (its last part the download's name),
// where it is not the input's folder and the output's name.
function addInput(list, relative, content, program, { given = path.basename(relative), safe } = {}) {
  const file = path.join(scratch, 'in', relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  const expected = native(program, given, content);
  if (expected.status === 0 && safe === undefined) safe = path.posix.join(path.dirname(relative), expected.outputName);
  list.push({ path: relative, file, content, program, expected, safe });
}
// The table, in a scratch folder of the caller's.
export function buildTable(folder) {
  scratch = folder;
  const sample = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), '../../samples/sample.bid'));
  const rows13 = randomBid(13, 7, 1).subarray(32);
  const blackFirst = native('dotsout', 'page.bid', randomBid(21, 9, 2)).bytes;
  addInput(inputs, 'sample.bid', sample, 'dotsout');
  addInput(inputs, 'notes.txt', Buffer.from('Shopping: bread, milk.\n'), 'dotsout');
  addInput(inputs, 'scan.bid', bidFile(13, 7, rows13), 'dotsout');
  addInput(inputs, 'page.bmp', blackFirst, 'dotsin');
  addInput(inputs, 'inverse.bmp', whiteFirstBmp(13, 7, rows13), 'dotsin');
  // Cut three bytes into its fifth row, which keeps them.
  addInput(inputs, 'short.bid', randomBid(40, 30, 3).subarray(0, 32 + 5 * 4 + 3), 'dotsout');
  addInput(inputs, 'photo.bmp', Buffer.concat([Buffer.from('BM'), Buffer.alloc(60, 0x18)]), 'dotsin');
  addInput(inputs, 'empty.bid', Buffer.alloc(0), 'dotsout');
  // Neither header, named .BMP in upper case: dotsin's refusal, as for .bmp.
  addInput(inputs, 'NOTES.BMP', Buffer.from('Not a picture.\n'), 'dotsin');
  // Larger than the preview and cut amid its third row from the end: the
  // preview's last band holds rows read, the rest of the cut row and rows
  // the file lacks, all white where the file has no byte.
  addInput(inputs, 'cut.bid', randomBid(600, 500, 21).subarray(0, 32 + 75 * 497 + 20), 'dotsout');
  // Named as another picture's output: a second scan.bmp, which the ZIP
  // holds as scan (2).bmp.
  addInput(inputs, 'scan.old.bid', randomBid(11, 5, 8), 'dotsout', { safe: 'scan (2).bmp' });
  // A control byte and UTF-8 in names, as the programs show them.
  addInput(inputs, 'tab\there.txt', Buffer.from('junk'), 'dotsout');
  addInput(inputs, '\u00fcn\u00efcode.bid', randomBid(12, 3, 9), 'dotsout');
  // A BMP named .bid: its output would be the input itself.
  addInput(inputs, 'swapped.bid', blackFirst, 'dotsin');
  // No dot: stored under the name that dotsout completes it to.
  addInput(inputs, 'nodot', randomBid(9, 4, 4), 'dotsout', { given: 'nodot.bid' });
  // A third scan.bmp in another case: the same name on Windows and macOS.
  addInput(inputs, 'Scan.BID', randomBid(10, 2, 10), 'dotsout', { safe: 'Scan (3).bmp' });
  addInput(folderInputs, 'pics/a.bid', randomBid(30, 20, 5), 'dotsout');
  addInput(folderInputs, 'pics/b.bmp', native('dotsout', 'b.bid', randomBid(17, 3, 6)).bytes, 'dotsin');
  addInput(folderInputs, 'pics/deeper/c.bid', randomBid(8, 8, 7), 'dotsout');
  addInput(folderInputs, 'pics/deeper/readme.txt', Buffer.from('not a picture'), 'dotsout');
  // Chromium's folder input turns the backslashes into slashes:
  // unsafe/../../../../tmp/x.bmp. (dotsout names the output of a name
  // that starts with a dot by its extension alone.)
  addInput(unsafeInputs, 'unsafe/..\\..\\..\\..\\tmp\\x.bid', randomBid(6, 6, 19), 'dotsout', { safe: 'unsafe/_.bmp' });
  addInput(unsafeInputs, 'unsafe/..\\..\\..\\..\\tmp/x.bmp', blackFirst, 'dotsin', { safe: 'unsafe/tmp/x.bid' });
  addInput(unsafeInputs, 'unsafe/sub/a:b?c*.bid', randomBid(5, 5, 11), 'dotsout', { safe: 'unsafe/sub/a_b_c_.bmp' });
  addInput(unsafeInputs, 'unsafe/"q"<l>|p.bid', randomBid(6, 2, 12), 'dotsout', { safe: 'unsafe/_q__l__p.bmp' });
  addInput(unsafeInputs, 'unsafe/CON.bid', randomBid(7, 3, 13), 'dotsout', { safe: 'unsafe/_CON.bmp' });
  addInput(unsafeInputs, 'unsafe/aux', randomBid(3, 3, 14), 'dotsout', { given: 'aux.bid', safe: 'unsafe/_aux.bmp' });
  addInput(unsafeInputs, 'unsafe/lpt1/c.bid', randomBid(4, 4, 15), 'dotsout', { safe: 'unsafe/_lpt1/c.bmp' });
  addInput(unsafeInputs, 'unsafe/end. /d.bid', randomBid(2, 9, 16), 'dotsout', { safe: 'unsafe/end__/d.bmp' });
  addInput(unsafeInputs, 'unsafe/\u202egpj.bid', randomBid(9, 1, 17), 'dotsout', { safe: 'unsafe/_gpj.bmp' });
  addInput(unsafeInputs, 'unsafe/tab\there.bid', randomBid(8, 2, 18), 'dotsout', { safe: 'unsafe/tab_here.bmp' });
  // A large white page, which deflates to almost nothing.
  addInput(unsafeInputs, 'unsafe/white.bid', bidFile(800, 600, Buffer.alloc(100 * 600)), 'dotsout');
  for (const input of [...inputs, ...folderInputs, ...unsafeInputs]) {
    assert.ok(input.expected.status === 0 || input.expected.status === 1, `${input.path}: native status ${input.expected.status}`);
  }
  // The table holds both kinds of outcome.
  assert.ok(inputs.some((i) => i.expected.status === 0) && inputs.some((i) => i.expected.status === 1));
}

// ---- the page ---------------------------------------------------------------

// What the page lists, in order: {path, state, message, outputName, href}.
export async function listed(page) {
  return page.$$eval('#results li', (items) => items.map((li) => {
    const link = li.querySelector('a[download]');
    return {
      text: li.querySelector('.name') ? li.querySelector('.name').textContent : li.textContent,
      state: li.className,
      message: li.querySelector('.message') ? li.querySelector('.message').textContent : null,
      outputName: link ? link.getAttribute('download') : null,
      facts: li.querySelector('.facts') ? li.querySelector('.facts').textContent : null,
      preview: li.querySelector('canvas') ? [li.querySelector('canvas').width, li.querySelector('canvas').height] : null,
      ms: li.dataset.ms ? Number(li.dataset.ms) : null,
    };
  }));
}
// Each listed item against the native outcome of its input; every download
// link's bytes too, as download(index) gets them: {name, bytes}.
export async function checkResults(page, expectedInputs, download) {
  const items = await listed(page);
  assert.equal(items.length, expectedInputs.length, 'one item a file');
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    // Chromium's folder input shows a backslash in a name as a slash.
    const shown = (candidate) => [candidate.path, candidate.path.replaceAll('\\', '/')];
    const input = expectedInputs.find((candidate) => shown(candidate).some((name) => item.text === name ||
      item.text.startsWith(name + ' \u2192 ')));
    assert.ok(input, `listed ${item.text}, which is none of the inputs`);
    const want = input.expected;
    if (want.status === 0) {
      assert.equal(item.state, 'converted', `${input.path}: ${item.message}`);
      assert.equal(item.outputName, path.posix.basename(input.safe), `${input.path}: the download's name`);
      assert.match(item.facts, new RegExp(`${want.bytes.length.toLocaleString('en')} bytes`));
      assert.ok(item.preview, `${input.path}: a preview`);
      // A picture that fits the preview is previewed pixel for pixel as the
      // program wrote it, a file cut short included; a larger one at the
      // largest size of its shape that fits, each pixel the area average
      // of the picture under it.
      const picture = pictureOf(input.program, want.bytes);
      if (picture.width <= kPreviewSide && picture.height <= kPreviewSide) {
        assert.deepEqual(item.preview, [picture.width, picture.height], `${input.path}: the preview's size`);
        assert.deepEqual(await previewRows(page, i), picture.rows, `${input.path}: the preview's pixels`);
      } else {
        const size = fittedSize(picture.width, picture.height, kPreviewSide);
        assert.deepEqual(item.preview, size, `${input.path}: the preview's size`);
        const model = areaAverage(picture, size[0], size[1]);
        const greys = await previewGreys(page, i);
        let worst = 0;
        for (let k = 0; k < model.length; k++) worst = Math.max(worst, Math.abs(greys[k] - model[k]));
        assert.ok(worst <= 2, `${input.path}: a preview pixel ${worst} grey levels from the area average`);
      }
      const got = await download(i);
      assert.equal(got.name, path.posix.basename(input.safe), `${input.path}: the name the browser downloads under`);
      assert.ok(got.bytes.equals(want.bytes), `${input.path}: the download differs from what ${input.program} writes`);
    } else {
      assert.equal(item.state, 'refused', `${input.path} is refused by ${input.program}`);
      assert.equal(item.message, 'Refused: ' + want.message, `${input.path}: the message`);
    }
  }
}

// The entries of a ZIP file as Python's zipfile reads them, with what its
// headers say of each.
export function zipEntries(file) {
  const script = 'import base64, json, sys, zipfile, zlib\n' +
    'z = zipfile.ZipFile(sys.argv[1])\n' +
    'assert z.testzip() is None\n' +
    'def packed(data):\n' +
    '    c = zlib.compressobj(6, zlib.DEFLATED, -15)\n' +
    '    return len(c.compress(data) + c.flush())\n' +
    'print(json.dumps({i.filename: {"data": base64.b64encode(z.read(i)).decode(), "system": i.create_system,\n' +
    '    "mode": i.external_attr >> 16, "method": i.compress_type, "packed": i.compress_size,\n' +
    '    "deflates_to": packed(z.read(i))} for i in z.infolist()}))\n';
  const out = execFileSync('/usr/bin/python3', ['-c', script, file]);
  return Object.fromEntries(Object.entries(JSON.parse(out)).map(([name, entry]) => [name, { ...entry, data: Buffer.from(entry.data, 'base64') }]));
}

// Every result once, under its safe path, in the order listed.
export function expectedZip(list) {
  const entries = {};
  for (const input of list) {
    if (input.expected.status !== 0) continue;
    assert.ok(!(input.safe in entries), `the test gives two inputs the path ${input.safe}`);
    entries[input.safe] = input.expected.bytes;
  }
  return entries;
}

// Every regular file under `folder`: relative path -> bytes; anything else
// (a link, a device) is named as such.
export function treeOf(folder) {
  const files = {};
  const walk = (at) => {
    for (const entry of fs.readdirSync(path.join(folder, at), { withFileTypes: true })) {
      const relative = at ? at + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(relative);
      else if (entry.isFile()) files[relative] = fs.readFileSync(path.join(folder, relative));
      else files[relative] = 'not a regular file';
    }
  };
  walk('');
  return files;
}

// How each extractor is asked to unpack `zip` into the folder `out`.
export const extractors = {
  unzip: (zip, out) => ['unzip', ['-q', zip, '-d', out]],
  bsdtar: (zip, out) => ['bsdtar', ['-xf', zip, '-C', out]],
  '7z': (zip, out) => ['7z', ['x', '-bd', '-y', '-o' + out, zip]],
  'python zipfile': (zip, out) => ['/usr/bin/python3', ['-m', 'zipfile', '-e', zip, out]],
};

// The ZIP file of the results of `list`, as downloaded: its entries and
// what each extractor makes of it.
export function checkZipFile(bytes, list) {
  const file = path.join(scratch, 'results.zip');
  fs.writeFileSync(file, bytes);
  const entries = zipEntries(file);
  const want = expectedZip(list);
  assert.deepEqual(Object.keys(entries).sort(), Object.keys(want).sort());
  for (const [name, entry] of Object.entries(entries)) {
    assert.ok(entry.data.equals(want[name]), `ZIP entry ${name}`);
    assert.equal(entry.system, 3, `ZIP entry ${name}: made on Unix`);
    assert.equal(entry.mode, 0o100644, `ZIP entry ${name}: a regular file, mode 0644`);
    // Deflated where that pays (a tenth or more), stored otherwise.
    if (entry.deflates_to < 0.9 * entry.data.length) assert.equal(entry.method, 8, `ZIP entry ${name} is deflated`);
    if (entry.method === 8) assert.ok(entry.packed < entry.data.length, `ZIP entry ${name}: deflated larger`);
    else assert.equal(entry.method, 0, `ZIP entry ${name}: stored`);
  }
  // Each extractor, into a fresh folder: the files and bytes as listed,
  // nothing beside the folder, every file readable by all (mode 0644 under
  // umask 022).
  for (const [tool, command] of Object.entries(extractors)) {
    const fresh = fs.mkdtempSync(path.join(scratch, 'extract-'));
    const out = path.join(fresh, 'out');
    fs.mkdirSync(out);
    const [program, args] = command(file, out);
    const run = spawnSync('sh', ['-c', 'umask 022 && exec "$0" "$@"', program, ...args], { cwd: out });
    assert.equal(run.status, 0, `${tool}: ${run.stderr}`);
    assert.deepEqual(fs.readdirSync(fresh), ['out'], `${tool} wrote beside the folder it was given`);
    const tree = treeOf(out);
    assert.deepEqual(Object.keys(tree).sort(), Object.keys(want).sort(), `${tool}: the names extracted`);
    for (const name of Object.keys(want)) {
      assert.ok(Buffer.isBuffer(tree[name]) && tree[name].equals(want[name]), `${tool}: the bytes of ${name}`);
      if (tool !== 'python zipfile') {
        assert.equal(fs.statSync(path.join(out, name)).mode & 0o777, 0o644, `${tool}: the mode of ${name}`);
      }
    }
    fs.rmSync(fresh, { recursive: true });
  }
}
