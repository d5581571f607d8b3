'use strict';
// A result as a PNG file, which is what people share: one bit a pixel,
// greyscale (bit depth 1, colour type 0: 0 black, 1 white), pixel for
// pixel the BID file's picture, or the BMP file's as the programs read it
// (palette index 0 black).
//
//   DotsPng.fromBid(bytes)   a Promise of a PNG Blob of a BID file's picture
//   DotsPng.fromBmp(bytes)   the same of a BMP file that dotsout wrote
//
// The file is the signature and three chunks, IHDR, IDAT and IEND, each
// its 4-byte big-endian length, its 4-letter type, its data and the CRC-32
// of type and data. IDAT holds the rows, each behind its filter byte (0,
// none), in zlib form: the browser's CompressionStream('deflate') writes
// that, so only the chunks are written here.
const DotsPng = (() => {
  const kSignature = [0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A];

  function chunk(type, data) {
    const bytes = new Uint8Array(12 + data.length);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) bytes[4 + i] = type.charCodeAt(i);
    bytes.set(data, 8);
    view.setUint32(8 + data.length, DotsZip.crc32(bytes.subarray(4, 8 + data.length)));
    return bytes;
  }

  // rows(raw, rowLength): fills raw with each row's filter byte and bytes.
  async function png(width, height, rowLength, rows) {
    const raw = new Uint8Array(height * (1 + rowLength));
    rows(raw);
    const packed = new Uint8Array(await new Response(
      new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header.set([1, 0, 0, 0, 0], 8);  // bit depth, colour type, compression, filter, interlace
    return new Blob([new Uint8Array(kSignature), chunk('IHDR', header), chunk('IDAT', packed),
                     chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
  }

  // A BID file: the header's two numbers, then the rows top first, a set
  // bit black, so each byte is inverted. (The file is one the programs
  // wrote or took: its header is well formed.)
  function fromBid(bytes) {
    const text = new TextDecoder('latin1').decode(bytes.subarray(0, 9));
    const width = Number(text.slice(0, 4));
    const height = Number(text.slice(5, 9));
    const length = (width + 7) >> 3;
    return png(width, height, length, (raw) => {
      for (let y = 0; y < height; y++) {
        const from = 32 + y * length;
        const to = y * (1 + length) + 1;
        // What a file cut short lacks is white, as the programs write it.
        for (let i = 0; i < length; i++) raw[to + i] = from + i < bytes.length ? ~bytes[from + i] : 0xFF;
      }
    });
  }

  // A BMP file as dotsout writes it: 62 bytes of header, the rows bottom
  // first, each padded to four bytes, index 0 black: the bits as they are.
  function fromBmp(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const width = view.getInt32(18, true);
    const height = view.getInt32(22, true);
    const length = (width + 7) >> 3;
    const stride = (length + 3) & ~3;
    return png(width, height, length, (raw) => {
      for (let y = 0; y < height; y++) {
        const from = 62 + (height - 1 - y) * stride;
        raw.set(bytes.subarray(from, from + length), y * (1 + length) + 1);
      }
    });
  }

  return { fromBid, fromBmp };
})();
