'use strict';
// A ZIP archive of stored entries: the results are BMP and BID pixels, which
// go in as they are, so no compressor is needed and the writer stays small.
// Names are UTF-8 (flag bit 11). Without ZIP64 an archive holds at most
// 65535 entries and 4 GiB less a byte; archive() refuses more.
//
//   DotsZip.crc32(bytes)                 the CRC-32 of a Uint8Array
//   DotsZip.archive(entries, date)       a Blob; entries: {name, blob, size, crc}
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

  const kLimit = 0xFFFFFFFF;

  function archive(entries, date) {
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
      // version, flags, method, time, date, crc, sizes, name length, extra length
      const common = [[2, 0x0800], [2, 0], [2, time], [2, day], [4, entry.crc],
                      [4, entry.size], [4, entry.size], [2, name.length], [2, 0]];
      if (entry.size >= kLimit || offset + 30 + name.length + entry.size >= kLimit) {
        throw new Error('A ZIP file holds at most 4 GiB: download these in smaller groups.');
      }
      parts.push(record(30, [[4, 0x04034B50], [2, 10], ...common]), name, entry.blob);
      central.push(record(46, [[4, 0x02014B50], [2, 10], [2, 10], ...common,
                               [2, 0], [2, 0], [2, 0], [4, 0], [4, offset]]), name);
      offset += 30 + name.length + entry.size;
    }
    const centralSize = central.reduce((sum, part) => sum + part.length, 0);
    if (offset + centralSize + 22 >= kLimit) {
      throw new Error('A ZIP file holds at most 4 GiB: download these in smaller groups.');
    }
    const end = record(22, [[4, 0x06054B50], [2, 0], [2, 0], [2, entries.length],
                            [2, entries.length], [4, centralSize], [4, offset], [2, 0]]);
    return new Blob([...parts, ...central, end], { type: 'application/zip' });
  }

  return { crc32, archive };
})();
