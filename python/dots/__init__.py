"""BID bit images and monochrome BMP files, converted in this process.

The conversions of the command-line programs dotsout and dotsin, byte for
byte, without starting a process for each picture:

    import dots

    bmp = dots.bid_to_bmp(open("scan.bid", "rb").read())   # what dotsout writes
    bid = dots.bmp_to_bid(bmp)                             # what dotsin writes
    dots.dotsout("scan")          # the program's whole run: 'scan.bmp'
    dots.dotsin("scan.bmp")       # 'scan.bid'
    dots.bid_file_to_bmp("scan.bid", "out/scan.bmp")   # file to file, a plain write

bid_to_bmp() and bmp_to_bid() take any bytes-like object (bytes, bytearray,
memoryview, mmap) and give the bytes that the program writes from a file
holding them, a short file's missing rows white. dotsout() and dotsin() run
the program itself on a file name (str, bytes or path-like), with every rule
of its manual page: the name completed and derived, the output replaced only
once the new one is whole. A refusal or failure raises dots.Error, a
ValueError whose text is the program's message ("the data is not Bit Image
Data.", "file: scan.bid is not found.") and whose `reason` names the header
rule that a refused input broke.

bid_file_to_bmp(source, target) and bmp_file_to_bid(source, target) convert
a file to a file of any name, the reading, converting and writing done
without the interpreter's lock: the quick way through many small files.
They write the target as open(target, "wb") does, in place, so a run cut
short can leave it short; dotsout() and dotsin() never do.

Nothing here exits the process or leaves a signal handler changed. The
interpreter's lock is released while an input of 64 KiB or more converts,
so threads convert large pictures side by side (a small one converts in
about half a microsecond, less than handing the lock over costs);
dotsout() and dotsin() release it and run one at a time in a process (use
processes to run them side by side).

BID (Bit Image Data): a 32-byte text header ("  77x  41 Bit Image Data",
CR LF, 0x1A), then the rows, top row first, (width + 7) // 8 bytes each, a
set bit black. The BMP files are 1-bit, two colours, bottom row first.

For Pillow, `import dots.pillow` registers BID with Image.open and
Image.save (see dots.pillow).
"""
from ._dots import (Error, bid_file_to_bmp, bid_to_bmp, bmp_file_to_bid, bmp_to_bid, dotsin,
                    dotsout)

__all__ = ["Error", "bid_file_to_bmp", "bid_to_bmp", "bmp_file_to_bid", "bmp_to_bid", "dotsin",
           "dotsout"]
__version__ = "1.0.0"
