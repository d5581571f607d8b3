'use strict';
// The names of the results and the ZIP archive that holds them.
//
//   DotsZip.crc32(bytes)             the CRC-32 of a Uint8Array
//   DotsZip.safePath(path)           a path made safe to extract anywhere
//   DotsZip.names()                  a namer: take(path) gives each result
//                                    its safe path, numbered where taken
//   DotsZip.archive(entries, date)   a Promise of a Blob;
//                                    entries: {name, blob, size, crc}
//
// One rule names every result, for its download link (the last part) and
// its ZIP entry (the whole path) alike: a relative path of parts that no
// common system refuses or reads as something else. Both "/" and "\"
// separate parts (a folder chooser may hand over either); "", "." and ".."
// parts go; control characters, the characters Windows refuses in a name
// (< > : " | ? *) and the controls that reorder how text is shown become
// "_", and so do dots and spaces that end a part (Windows drops them); a
// part that Windows keeps for a device (CON, NUL, COM1, LPT1 ..., with any
// extension) gets a "_" in front, and so does one that starts with a dot
// (hidden on Unix; browsers rename such downloads). A name that is taken, in any case, gets
// " (2)", " (3)" ... before its extension.
//
// Entries say Unix made them, with mode 0644, and names in UTF-8 (flag bit
// 11), so that unzip, bsdtar, 7-Zip and Windows agree on the names and the
// files come out readable. Each is deflated where that makes it smaller
// (CompressionStream, where the browser has it) and stored as it is
// otherwise. Without ZIP64 an archive holds at most 65535 entries and
// 4 GiB less a byte; archive() refuses more.
const DotsZip = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }

  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < bytes.length; i++) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }

  // C0 and C1 controls, DEL, what Windows refuses, and the bidirectional
  // controls (which make "gpj.bmp" look like "bmp.jpg").
  const kRefused = /[\u0000-\u001f\u007f-\u009f<>:"|?*\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  const kDevice = /^(con|prn|aux|nul|com[0-9\u00b9\u00b2\u00b3]|lpt[0-9\u00b9\u00b2\u00b3]|conin\$|conout\$)$/i;

  function safePart(part) {
    let safe = part.replace(kRefused, '_').replace(/[. ]+$/, (end) => '_'.repeat(end.length));
    const stem = safe.replace(/\..*$/, '').replace(/ +$/, '');
    if (kDevice.test(stem) || safe.startsWith('.')) safe = '_' + safe;
    return safe;
  }

  function safePath(path) {
    const parts = String(path).split(/[/\\]/).filter((part) => part !== '' && part !== '.' && part !== '..');
    if (parts.length === 0) return '_';
    return parts.map(safePart).join('/');
  }

  // How two names compare on a system that ignores case.
  const key = (name) => name.normalize('NFC').toLowerCase();

  // A namer: every path it gives is safe and none is given twice, nor a
  // file's path as a folder of another or the other way round.
  function names() {
    const files = new Set();
    const folders = new Set();
    const movedFolders = new Map();  // a folder's path -> the path it got
    const numbered = (name, n) => name.replace(/(\.[^.]*)?$/, (ext) => ' (' + n + ')' + ext);
    function take(path) {
      const parts = safePath(path).split('/');
      const file = parts.pop();
      let folder = '';
      for (const part of parts) {
        const wanted = folder + part;
        let got = movedFolders.get(key(wanted));
        if (got === undefined) {
          got = folder + part;
          for (let n = 2; files.has(key(got)); n++) got = folder + numbered(part, n);
          movedFolders.set(key(wanted), got);
          folders.add(key(got));
        }
        folder = got + '/';
      }
      let name = folder + file;
      for (let n = 2; files.has(key(name)) || folders.has(key(name)); n++) name = folder + numbered(file, n);
      files.add(key(name));
      return name;
    }
    return { take };
  }

  // MS-DOS time and date, local time, from 1980 on.
  function dosTime(date) {
    const year = Math.max(date.getFullYear(), 1980);
    return {
      time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
      day: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    };
  }

  function record(length, fields) {
    const bytes = new Uint8Array(length);
    const view = new DataView(bytes.buffer);
    let at = 0;
    for (const [width, value] of fields) {
      if (width === 2) view.setUint16(at, value, true);
      else view.setUint32(at, value, true);
      at += width;
    }
    return bytes;
  }

  // The blob deflated, or null where the browser has no deflate.
  async function deflated(blob) {
    if (typeof CompressionStream === 'undefined') return null;
    try {
      return await new Response(blob.stream().pipeThrough(new CompressionStream('deflate-raw'))).blob();
    } catch (error) {
      return null;  // a browser without 'deflate-raw'
    }
  }

  const kLimit = 0xFFFFFFFF;
  const kMadeBy = (3 << 8) | 20;           // Unix, ZIP 2.0
  const kMode = (0o100644 << 16) >>> 0;    // a regular file, rw-r--r--
  const kTooLarge = 'A ZIP file holds at most 4 GiB: download these in smaller groups.';

  async function archive(entries, date) {
    if (entries.length > 0xFFFF) {
      throw new Error('A ZIP file holds at most 65535 files: download these in smaller groups.');
    }
    const { time, day } = dosTime(date);
    const encoder = new TextEncoder();
    const parts = [];
    const central = [];
    let offset = 0;
    for (const entry of entries) {
      const name = encoder.encode(entry.name);
      if (entry.size >= kLimit) throw new Error(kTooLarge);
      const packed = await deflated(entry.blob);
      const deflate = packed !== null && packed.size < entry.size;
      const data = deflate ? packed : entry.blob;
      const needed = deflate ? 20 : 10;
      // version needed, flags, method, time, date, crc, sizes, name length, extra length
      const common = [[2, 0x0800], [2, deflate ? 8 : 0], [2, time], [2, day], [4, entry.crc],
                      [4, data.size], [4, entry.size], [2, name.length], [2, 0]];
      if (offset + 30 + name.length + data.size >= kLimit) throw new Error(kTooLarge);
      parts.push(record(30, [[4, 0x04034B50], [2, needed], ...common]), name, data);
      // ... comment length, disk, internal attributes, external attributes, offset
      central.push(record(46, [[4, 0x02014B50], [2, kMadeBy], [2, needed], ...common,
                               [2, 0], [2, 0], [2, 0], [4, kMode], [4, offset]]), name);
      offset += 30 + name.length + data.size;
    }
    const centralSize = central.reduce((sum, part) => sum + part.length, 0);
    if (offset + centralSize + 22 >= kLimit) throw new Error(kTooLarge);
    const end = record(22, [[4, 0x06054B50], [2, 0], [2, 0], [2, entries.length],
                            [2, entries.length], [4, centralSize], [4, offset], [2, 0]]);
    return new Blob([...parts, ...central, end], { type: 'application/zip' });
  }

  return { crc32, safePath, names, archive };
})();
