"""BID files in Pillow: `import dots.pillow` registers the format.

    import dots.pillow
    from PIL import Image

    im = Image.open("scan.bid")        # mode "1", by content or by the name
    im.save("copy.bid")                # mode "1" only

Image.open knows a BID file by its content (the signature at offset 10,
whatever the name), and "BID" by the extension .bid and the MIME type
image/x-bid. It opens exactly the files that dotsout converts (dotsout's own
header rule, through dots) and gives mode "1": a set bit black (0), a clear
bit white (255), the bits beyond the width never seen.

A file shorter than its header says is a whole picture, as the programs read
it: the rows it lacks, and the end of a cut row, are white. The decoder pads
them itself, so such a file loads without "image file is truncated" and
whether or not ImageFile.LOAD_TRUNCATED_IMAGES is set; the flag has nothing
left to allow. Pillow's decompression-bomb limit (Image.MAX_IMAGE_PIXELS)
applies as to its own formats: Image.open warns above it and refuses above
twice it.

Image.save writes mode "1" images as BID (black the set bits, the bits beyond
the width 0, the header as dotsin writes it); any other mode raises OSError,
as Pillow's other 1-bit writers do (convert("1") first), and so does a
picture wider or higher than 9999 pixels, which a BID header cannot hold.
"""
from PIL import Image, ImageFile

from . import _dots

FORMAT = "BID"
MIME = "image/x-bid"
EXTENSION = ".bid"
_SIGNATURE = b"Bit Image Data     \r\n"
_HEADER_SIZE = 32
# Pillow hands accept() the first 16 bytes only: the signature's first six.
_SIGNATURE_OFFSET = 10
_STRIP_BYTES = 65536


def _accept(prefix):
    return prefix[_SIGNATURE_OFFSET:16] == _SIGNATURE[:16 - _SIGNATURE_OFFSET]


class BidImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "BID bit image"

    def _open(self):
        start = self.fp.read(_HEADER_SIZE)
        try:
            width, height, row_length, rows_offset = _dots._bid_input(start)
        except _dots.Error as error:
            raise SyntaxError("not a BID file: %s" % error) from None
        if width == 0 or height == 0:
            # Pillow has no image without pixels to decode into.
            raise SyntaxError("a BID file of %d x %d pixels has none to show" % (width, height))
        self.mode = "1"
        self._size = (width, height)
        self.tile = [(FORMAT, (0, 0, width, height), rows_offset, (row_length,))]


class BidDecoder(ImageFile.PyDecoder):
    """The rows, top row first, the bytes that the file lacks white.

    The rows are read into one buffer a strip of about 64 KiB at a time,
    as Pillow's readers feed their decoders, and handed to Pillow's own
    unpacker inverted."""

    _pulls_fd = True

    def decode(self, buffer):
        (row_length,) = self.args
        width, height = self.state.xsize, self.state.ysize
        left, top = self.state.xoff, self.state.yoff
        strip_rows = max(1, min(height, _STRIP_BYTES // row_length))
        strip = bytearray(strip_rows * row_length)
        view = memoryview(strip)
        read = getattr(self.fd, "readinto", None)
        # Inverted, a set bit white: Pillow's "1" unpacker, which its BMP
        # reader uses too, is faster than its "1;I". One unpacker takes the
        # strips in order, as Pillow's raw decoder takes a file's blocks.
        unpacker = Image._getdecoder(self.mode, "raw", ("1", row_length, 1))
        unpacker.setimage(self.im, (left, top, left + width, top + height))
        ended = False
        y = 0
        while y < height:
            rows = min(strip_rows, height - y)
            wanted = rows * row_length
            got = 0
            # Short reads until the strip is full or the file ends.
            while not ended and got < wanted:
                if read is not None:
                    count = read(view[got:wanted])
                else:
                    chunk = self.fd.read(wanted - got)
                    count = len(chunk)
                    view[got:got + count] = chunk
                ended = not count
                got += count or 0
            if got < wanted:
                # What the file lacks is 0x00, eight white pixels a byte.
                view[got:wanted] = bytes(wanted - got)
            # Pillow's decoders take bytes: the inverted copy is the one.
            unpacker.decode(_dots._inverted(view[:wanted]))
            y += rows
        return -1, 0


def _save(im, fp, filename):
    if im.mode != "1":
        raise OSError("cannot write mode %s as BID" % im.mode)
    width, height = im.size
    try:
        header = _dots._bid_header(width, height)
    except _dots.Error as error:
        raise OSError("cannot write as BID: %s" % error) from None
    fp.write(header)
    if width and height:
        # Pillow's "1;I" packer: a black pixel a set bit, the bits beyond
        # the width 0.
        fp.write(im.tobytes("raw", "1;I"))


Image.register_open(FORMAT, BidImageFile, _accept)
Image.register_decoder(FORMAT, BidDecoder)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, EXTENSION)
Image.register_mime(FORMAT, MIME)
