"""BID and BMP files, made byte by byte without the programs.

The one writer of both formats for the Python scripts: the interop tests, the
fuzz corpus (fuzz/make_corpus.py), the benchmarks (bench/) and the CI's build
comparison (.ci/compare_builds.py). The C++ tests have theirs in pictures.h.
A script outside this folder imports it with

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
    import picture_files

BID file: a 32-byte text header, then the rows from the top down, each
(width + 7) // 8 bytes, a set bit a black pixel.

    offset  size  field
         0     9  "%4dx%4d ": the width and the height, right-aligned
         9    21  the signature "Bit Image Data     " CR LF
        31     1  0x1A
        32        the rows

BMP file as dotsout writes it: a 62-byte header, then the rows from the
bottom up, each padded with zeros to a multiple of 4 bytes.

    offset  size  field
         0     2  "BM"
         2     4  file size
         6     4  reserved (0)
        10     4  offset of the rows
        14     4  information header size (40)
        18     4  width (signed)
        22     4  height (signed)
        26     2  planes (1)
        28     2  bits per pixel (1)
        30     4  compression (0)
        34     4  image size: stride * height
        38     8  resolution (0, 0), in pixels a metre
        46     4  colours used (2)
        50     4  colours important (2)
        54     8  palette: black, white (blue, green, red, 0)
"""
import struct

BID_SIGNATURE = b"Bit Image Data     \r\n"
BLACK_FIRST = b"\x00\x00\x00\x00\xff\xff\xff\x00"
WHITE_FIRST = b"\xff\xff\xff\x00\x00\x00\x00\x00"
INVERT = bytes(255 - i for i in range(256))


def row_length(width):
    """Bytes in a BID row: eight pixels a byte, no padding."""
    return (width + 7) // 8


def bmp_stride(width):
    """Bytes in a BMP row as dotsout writes it: the BID row padded to 4."""
    return (row_length(width) + 3) & ~3


def bid_header(width, height):
    header = b"%4dx%4d " % (width, height) + BID_SIGNATURE + b"\x1a"
    assert len(header) == 32
    return header


def bid_file(width, height, rows):
    return bid_header(width, height) + rows


def bmp_header(width, height, stride=None, image_size=None, offset=62, info_size=40,
               file_size=None, planes=1, bit_count=1, compression=0, colours_used=2,
               palette=BLACK_FIRST, resolution=(0, 0)):
    """A BMP header: the fields as given, an information header of
    `info_size` bytes (zeros beyond the 40 that are filled in), the palette.

    The image size is stride * height unless given, the file size the image
    size + 62 unless given; both wrap to 32 bits, as the fields do."""
    if stride is None:
        stride = bmp_stride(width)
    if image_size is None:
        image_size = stride * height
    image_size &= 0xFFFFFFFF
    if file_size is None:
        file_size = image_size + 62
    header = (b"BM" + struct.pack("<IHHI", file_size & 0xFFFFFFFF, 0, 0, offset)
              + struct.pack("<IiiHHIIiiII", info_size, width, height, planes, bit_count,
                            compression, image_size, resolution[0], resolution[1],
                            colours_used, 2)
              + bytes(info_size - 40) + palette)
    assert len(header) == 14 + info_size + len(palette)
    return header


def bmp_rows(rows_bottom_up, length, stride):
    """BMP rows of `length` bytes of pixels each, zero-padded to `stride`."""
    pad = bytes(stride - length)
    return b"".join(row + pad for row in rows_bottom_up)


def rows_of(rows, width, height):
    """The BID rows of a picture, one bytes object a row, top first."""
    step = row_length(width)
    return [rows[y * step:(y + 1) * step] for y in range(height)]


def dotsout_bmp(width, height, rows):
    """The BMP file that dotsout writes for the BID rows `rows`: bottom row
    first, every byte inverted, the rows padded."""
    inverted = rows.translate(INVERT)
    body = bmp_rows(reversed(rows_of(inverted, width, height)), row_length(width),
                    bmp_stride(width))
    return bmp_header(width, height) + body


def white_first_bmp(width, height, rows):
    """A BMP file whose palette is white, black: a set BID bit stays set,
    so the rows are those of the BID file, bottom row first, padded."""
    body = bmp_rows(reversed(rows_of(rows, width, height)), row_length(width),
                    bmp_stride(width))
    return bmp_header(width, height, palette=WHITE_FIRST) + body
