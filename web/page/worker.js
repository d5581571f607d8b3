'use strict';
// The converter, off the page's thread so that a large picture never stops
// the page: one file a message, one at a time, read as the program reads it, through the module's
// main("dotsout" or "dotsin", name) in a folder of the file's own in the
// module's in-memory file system (see web/dots_web.cpp). The reply carries
// what the program wrote, or the message it printed, and a preview.
//
// In the served folder this file loads the module and zip.js beside it; in
// the single file both come before it in the same script. The served
// module's two halves are named by their build (dots-<hash>.js and
// dots-<hash>.wasm, the name put in by make_page.cmake), and both are
// loaded when the worker starts: a page left open while a new build
// arrives keeps converting with its own.
const kModule = '@MODULE@';
if (typeof createDots === 'undefined') {
  importScripts(kModule + '.js', 'zip.js');
}

const kPreviewSide = 256;  // the most pixels of the preview's either side (see dots_preview)
let dots = null;
let printed = [];
let folders = 0;
let queue = Promise.resolve();

function converter() {
  if (!dots) {
    const options = { print() {}, printErr(line) { printed.push(line); } };
    if (kModule) options.locateFile = (file) => (file.endsWith('.wasm') ? kModule + '.wasm' : file);
    dots = createDots(options);
  }
  return dots;
}

// Started at once; the page hears whether the module could be loaded.
converter().then(() => self.postMessage({ started: true }),
                 (error) => self.postMessage({ started: false, message: String(error) }));

// A message as the program prints it, without the blank line and the tab
// that frame it on a terminal.
function messageText(lines) {
  return lines.join('\n').trim();
}

function run(M, args) {
  printed = [];
  const stack = M.stackSave();
  try {
    // The program ends with exit(), which unwinds out of the module and
    // leaves its stack where the exit came from: it is put back here.
    return M.callMain(args);
  } finally {
    M.stackRestore(stack);
  }
}

async function convert(request) {
  const M = await converter();
  const { name, file } = request;
  let start;
  try {
    start = new Uint8Array(reader.readAsArrayBuffer(file.slice(0, 62)));
  } catch (error) {
    // Gone or unreadable since it was chosen: the programs' words for it.
    return { id: request.id, status: 1, message: 'file: ' + name + ' cannot be read.' };
  }
  const program = M.ccall('dots_program_for', 'string', ['array', 'number', 'string'],
                          [start, start.length, name]);
  const accepted = M.ccall('dots_accepts', 'number', ['string', 'array', 'number'],
                           [program, start, start.length]) === 1;
  // A picture that neither program takes (PNG, JPEG, 24-bit BMP ...) is
  // decoded by the browser; one that it cannot decode is refused in the
  // programs' words, with a note.
  let undecoded = null;
  if (!accepted && pictureKind(start)) {
    // A BMP that dotsin refuses (a 1-bit one among them) is converted by
    // its colours, and its result says what dotsin says of it.
    const refusal = pictureKind(start) === 'BMP' ? await programReply(M, request, program, accepted, start) : null;
    try {
      const reply = pictureReply(M, request, await pictureToBid(file, request.dither));
      if (refusal && refusal.status !== 0) {
        reply.note = 'dotsin refuses this BMP file (' + refusal.message + '); the browser decoded it, and it is converted by its colours.';
      }
      return reply;
    } catch (error) {
      if (error instanceof TooLarge) return { id: request.id, status: 1, message: error.message };
      undecoded = 'Nor can this browser decode it as a ' + pictureKind(start) + ' picture.';
    }
  }
  const reply = await programReply(M, request, program, accepted, start);
  if (undecoded && reply.status !== 0) reply.note = undecoded;
  return reply;
}

async function programReply(M, request, program, accepted, start) {
  const { name, file } = request;
  // A file whose header the program takes, up to kWhole, is read whole at
  // once (the fastest way in); any other is read as the program reads it.
  let bytes = null;
  if (file.size <= kWhole && accepted) {
    try {
      bytes = new Uint8Array(reader.readAsArrayBuffer(file));
    } catch (error) {
      return { id: request.id, status: 1, message: 'file: ' + name + ' cannot be read.' };
    }
  }
  // A name with no dot in it is the name the program completes with its
  // extension (dotsout scan opens scan.bid): the file is stored under that.
  const stored = name.includes('.') ? name : name + (program === 'dotsout' ? '.bid' : '.bmp');
  const folder = '/files/' + (++folders);
  M.FS.mkdirTree(folder);
  try {
    const reply = runIn(M, request.id, bytes || file, folder, program, stored);
    // dotsin reads no palette: index 0 is black. A BMP whose palette says
    // index 0 is white (as ImageMagick writes bilevel BMPs) comes out as
    // its negative, which the page says; asked, its colours are followed
    // instead.
    if (reply.status === 0 && program === 'dotsin' && start.length >= 62) {
      const ink = [isDark(start, 54), isDark(start, 58)];
      if (!ink[0] && ink[1]) reply.whiteFirst = true;
      if (request.byColours && reply.whiteFirst) byColours(M, reply, folder, ink);
    }
    return reply;
  } finally {
    for (const entry of M.FS.readdir(folder)) {
      if (entry !== '.' && entry !== '..') M.FS.unlink(folder + '/' + entry);
    }
    M.FS.rmdir(folder);
  }
}

// The user's file as a file of the module's file system that holds none of
// its bytes: each read the program makes is read from the File (a slice,
// read at once: FileReaderSync), so a file is read only as far as the
// program reads it (a refused header is all that is read of a file of any
// size) and never held whole.
const reader = new FileReaderSync();
const kWindow = 1 << 20;   // read from the File a mebibyte at a time
const kWhole = 64 << 20;   // or whole, up to this size
function fileFromUser(M, folder, name, file) {
  const node = M.FS.createFile(folder, name, {}, true, false);
  Object.defineProperty(node, 'usedBytes', { get: () => file.size });
  let window = new Uint8Array(0);
  let windowAt = 0;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read(stream, buffer, offset, length, position) {
      if (position >= file.size) return 0;
      if (position < windowAt || position >= windowAt + window.length) {
        // The first read takes only what is asked (a header that is refused
        // is all that is read); later ones a window ahead.
        const want = windowAt === 0 && window.length === 0 ? length : Math.max(length, kWindow);
        try {
          window = new Uint8Array(reader.readAsArrayBuffer(file.slice(position, Math.min(file.size, position + want))));
        } catch (error) {
          throw new M.FS.ErrnoError(29);  // EIO: gone or changed since it was chosen
        }
        windowAt = position;
      }
      const bytes = window.subarray(position - windowAt, Math.min(window.length, position - windowAt + length));
      buffer.set(bytes, offset);
      return bytes.length;
    },
  });
}

// The run in its folder, the input stored there under `stored`; the
// caller empties and removes the folder.
function runIn(M, id, input, folder, program, stored) {
  const inputPath = folder + '/' + stored;
  if (input instanceof Uint8Array) {
    // The module's file takes the bytes over (canOwn) instead of copying them.
    M.FS.writeFile(inputPath, input, { canOwn: true });
  } else {
    fileFromUser(M, folder, stored, input);
  }
  let status;
  M.FS.chdir(folder);
  try {
    status = run(M, [program, stored]);
  } finally {
    M.FS.chdir('/');
  }
  const reply = { id, program, status, message: messageText(printed) };
  // The output is whatever the run left beside the input: the programs
  // leave nothing else behind.
  const made = M.FS.readdir(folder).filter((entry) => entry !== '.' && entry !== '..' && entry !== stored);
  if (status === 0 && made.length === 1) {
    // The output's bytes as the module's file holds them, handed over to
    // the page without a copy (its buffer may hold room beyond them).
    const node = M.FS.lookupPath(folder + '/' + made[0]).node;
    const output = node.contents.subarray(0, node.usedBytes);
    reply.outputName = made[0];
    reply.bytes = output.buffer;
    reply.offset = output.byteOffset;
    reply.size = output.length;
    reply.crc = DotsZip.crc32(output);
    reply.preview = preview(M, program === 'dotsout' ? inputPath : folder + '/' + made[0]);
  } else if (status === 0) {
    reply.status = 1;
    reply.message = 'The conversion left ' + made.length + ' files instead of one.';
  }
  return reply;
}

// ---- pictures ------------------------------------------------------------
//
// A picture becomes a BID file pixel for pixel, as the Qt plugin writes
// one: each pixel over a white background (transparent is white), its grey
// qGray's (11 R + 16 G + 5 B) / 32, and black where that grey is below 128,
// or, with dithering asked for, where the grey with the error carried to it
// is (Floyd-Steinberg: 7/16 of a pixel's error to the right, 3/16, 5/16
// and 1/16 to the row below, left to right). The padding bits are 0.

const kBidMaxDimension = 9999;
const kStripPixels = 1 << 20;  // pixels read back from the canvas at a time

// The kind of picture a file's first bytes say it is, or null.
function pictureKind(start) {
  const text = String.fromCharCode(...start.subarray(0, 16));
  if (text.startsWith('\x89PNG\r\n\x1a\n')) return 'PNG';
  if (text.startsWith('\xff\xd8\xff')) return 'JPEG';
  if (text.startsWith('GIF87a') || text.startsWith('GIF89a')) return 'GIF';
  if (text.startsWith('RIFF') && text.slice(8, 12) === 'WEBP') return 'WebP';
  if (text.slice(4, 8) === 'ftyp' && ['avif', 'avis'].includes(text.slice(8, 12))) return 'AVIF';
  if (text.startsWith('BM')) return 'BMP';
  return null;
}

const grey = (r, g, b) => (r * 11 + g * 16 + b * 5) >> 5;

// Whether the BMP palette entry at `at` (blue, green, red, reserved) is dark.
function isDark(start, at) {
  return grey(start[at + 2], start[at + 1], start[at]) < 128;
}

function bidHeader(width, height) {
  const text = String(width).padStart(4) + 'x' + String(height).padStart(4) + ' Bit Image Data     \r\n\x1a';
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

// A picture larger than a BID file holds, with its message.
class TooLarge extends Error {}

// The picture's BID file: {width, height, bid}. Throws TooLarge for a
// picture larger than a BID file holds, and whatever the browser throws
// for one it cannot decode.
async function pictureToBid(file, dither) {
  const bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none' });
  try {
    const { width, height } = bitmap;
    if (width > kBidMaxDimension || height > kBidMaxDimension) {
      throw new TooLarge('A ' + width + ' \u00d7 ' + height + ' picture does not fit a BID file, which holds at most ' +
                           kBidMaxDimension + ' \u00d7 ' + kBidMaxDimension + ' pixels.');
    }
    const length = (width + 7) >> 3;
    const bid = new Uint8Array(32 + length * height);
    bid.set(bidHeader(width, height));
    const strip = Math.max(1, Math.min(height, Math.floor(kStripPixels / width)));
    const canvas = new OffscreenCanvas(width, strip);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.imageSmoothingEnabled = false;
    // The errors carried to this row and the next, one slot each side.
    let here = new Float64Array(width + 2);
    let below = new Float64Array(width + 2);
    for (let top = 0; top < height; top += strip) {
      const rows = Math.min(strip, height - top);
      context.clearRect(0, 0, width, strip);
      context.drawImage(bitmap, 0, top, width, rows, 0, 0, width, rows);
      // Unpremultiplied by the browser: a pixel over white is its
      // premultiplied value, recovered exactly by rounding, plus 255 - alpha.
      const data = context.getImageData(0, 0, width, rows).data;
      for (let y = 0; y < rows; y++) {
        const out = 32 + (top + y) * length;
        for (let x = 0; x < width; x++) {
          const k = (y * width + x) * 4;
          const a = data[k + 3];
          let value;
          if (a === 255) {
            value = grey(data[k], data[k + 1], data[k + 2]);
          } else {
            const over = (v) => Math.round(v * a / 255) + 255 - a;
            value = grey(over(data[k]), over(data[k + 1]), over(data[k + 2]));
          }
          let black;
          if (dither) {
            const carried = value + here[x + 1];
            black = carried < 128;
            const error = carried - (black ? 0 : 255);
            here[x + 2] += error * 7 / 16;
            below[x] += error * 3 / 16;
            below[x + 1] += error * 5 / 16;
            below[x + 2] += error * 1 / 16;
          } else {
            black = value < 128;
          }
          if (black) bid[out + (x >> 3)] |= 0x80 >> (x & 7);
        }
        if (dither) {
          [here, below] = [below, here];
          below.fill(0);
        }
      }
    }
    return { width, height, bid };
  } finally {
    bitmap.close();
  }
}

// The reply for a picture converted: its BID file, named as the programs
// name an output (up to the first dot, then .bid), with its preview.
function pictureReply(M, request, { bid }) {
  const { name } = request;
  const dot = name.indexOf('.');
  const outputName = (dot < 0 ? name : name.slice(0, dot)) + '.bid';
  const folder = '/files/' + (++folders);
  M.FS.mkdirTree(folder);
  try {
    M.FS.writeFile(folder + '/picture.bid', bid);
    return { id: request.id, program: 'picture', status: 0, message: '', outputName, dither: Boolean(request.dither),
             bytes: bid.buffer, offset: 0, size: bid.length, crc: DotsZip.crc32(bid),
             preview: preview(M, folder + '/picture.bid') };
  } finally {
    M.FS.unlink(folder + '/picture.bid');
    M.FS.rmdir(folder);
  }
}

// dotsin's BID file of a BMP made again by the BMP's colours: a pixel is
// black where its palette entry is dark (ink[index]). dotsin wrote each
// index inverted, so the index is the inverse of its bit.
function byColours(M, reply, folder, ink) {
  const bid = new Uint8Array(reply.bytes, reply.offset, reply.size).slice();
  const header = String.fromCharCode(...bid.subarray(0, 9));
  const width = Number(header.slice(0, 4));
  const length = (width + 7) >> 3;
  const ones = ink[1] ? 0xFF : 0x00;   // where an index bit is 1
  const zeros = ink[0] ? 0xFF : 0x00;  // where an index bit is 0
  const last = width & 7 ? (0xFF << (8 - (width & 7))) & 0xFF : 0xFF;
  for (let at = 32; at < bid.length; at++) {
    const index = ~bid[at] & 0xFF;
    bid[at] = (index & ones) | (~index & zeros);
    if ((at - 32) % length === length - 1) bid[at] &= last;
  }
  const path = folder + '/' + reply.outputName;
  M.FS.writeFile(path, bid);
  Object.assign(reply, { bytes: bid.buffer, offset: 0, size: bid.length, crc: DotsZip.crc32(bid),
                         byColours: true, preview: preview(M, path) });
}

// The BID file's picture, reduced by the core's viewer module to fit
// within kPreviewSide x kPreviewSide, its shape kept: RGBA pixels for the page's canvas.
function preview(M, bidPath) {
  const reply = M.ccall('dots_preview', 'number', ['string', 'number'], [bidPath, kPreviewSide]);
  if (reply === 0) return null;
  const [sizes, pixels] = new Uint32Array(M.HEAPU8.buffer, reply, 2);
  const [width, height, outWidth, outHeight] = new Int32Array(M.HEAPU8.buffer, sizes, 4);
  const rgba = M.HEAPU8.slice(pixels, pixels + outWidth * outHeight * 4);
  return { width, height, outWidth, outHeight, pixels: rgba.buffer };
}

self.onmessage = (event) => {
  const request = event.data;
  queue = queue.then(() => convert(request)).then(
    (reply) => {
      const moved = [];
      if (reply.bytes) moved.push(reply.bytes);
      if (reply.preview) moved.push(reply.preview.pixels);
      self.postMessage(reply, moved);
    },
    (error) => {
      self.postMessage({ id: request.id, status: 1, message: 'The converter failed: ' + error });
    });
};
