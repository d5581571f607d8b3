"""PIL as a peer of the interop check, run by an interpreter that has PIL.

    pil_peer.py decode IMAGE      writes IMAGE as a binary PPM to standard output
    pil_peer.py encode IMAGE BMP  writes IMAGE as a mode "1" BMP
    pil_peer.py recipe IMAGE BMP PBM
                                  the README's recipe for any picture: IMAGE
                                  converted to mode "1" as PIL does by
                                  default (dithered), saved as BMP, and the
                                  same conversion saved as PBM
"""
import sys

from PIL import Image

# Pillow 9.1 moved the dither constants into an enum.
NO_DITHER = getattr(Image, "Dither", Image).NONE


def decode(path):
    with Image.open(path) as image:
        rgb = image.convert("RGB")
    sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % rgb.size + rgb.tobytes())


def encode(path, bmp_path):
    with Image.open(path) as image:
        image.load()
        # A two-colour picture that PIL opened with a palette becomes mode "1"
        # without dithering: its pixels are pure black and white already.
        bilevel = image if image.mode == "1" else image.convert("1", dither=NO_DITHER)
        bilevel.save(bmp_path, "BMP")


def recipe(path, bmp_path, pbm_path):
    bilevel = Image.open(path).convert("1")
    bilevel.save(bmp_path, "BMP")
    bilevel.save(pbm_path, "PPM")


def main(argv):
    if len(argv) == 3 and argv[1] == "decode":
        decode(argv[2])
    elif len(argv) == 4 and argv[1] == "encode":
        encode(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == "recipe":
        recipe(argv[2], argv[3], argv[4])
    else:
        sys.exit("usage: pil_peer.py decode IMAGE | encode IMAGE BMP | recipe IMAGE BMP PBM")


if __name__ == "__main__":
    main(sys.argv)
