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
  // A file whose header the program takes, up to kWhole, is read whole at
  // once (the fastest way in); any other is read as the program reads it.
  let bytes = null;
  if (file.size <= kWhole && M.ccall('dots_accepts', 'number', ['string', 'array', 'number'],
                                     [program, start, start.length])) {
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
    return runIn(M, request.id, bytes || file, folder, program, stored);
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
