#!/usr/bin/env python3
"""bidtopbm and pbmtobid against netpbm, and the ImageMagick delegate.

  cases        the cases of the table below (refusals, truncations,
               comments, several images, failing streams), each with its
               status, standard error and output; no peer needed.
  netpbm       for every size, bidtopbm's PBM of a BID file (named, and from
               a pipe) is byte for byte what bmptopnm makes of dotsout's BMP
               of it, and pbmtobid turns that PBM, raw and as pnmtoplainpnm
               writes it, back into the BID file (the bits beyond the width
               as netpbm wrote them: zero).
  imagemagick  with the delegate entries (MAGICK_CONFIGURE_PATH, or the
               system's own configuration with --system-config), the coder
               module (MAGICK_CODER_MODULE_PATH naming --coders before
               ImageMagick's own folder, or ImageMagick's own folder with
               --system-config) and the filters on PATH: `convert scan.bid
               scan.png` gives the picture (read back by netpbm's pngtopnm),
               by name, by content without an extension and from standard
               input, and `convert picture.png scan.bid` gives the BID file
               back, black as black, through the coder and through the
               delegate entry alone (where no coder is in ImageMagick's own
               folder), and to standard output.
  modes        the same ImageMagick: under the umasks 022, 077, 002 and 027,
               `convert picture.png new.bid` makes a file of the mode that
               ImageMagick's own PBM and BMP writers give (0666 less the
               umask), and writing over an existing file keeps that file and
               its mode, as they do; a picture too large for BID fails with
               status 1 and leaves no file.

A peer that is not installed makes the run exit with 77 (skipped), or fail
with DOTS_REQUIRE_PEERS=1 in the environment.
"""
import argparse
import os
import shutil
import stat
import subprocess
import sys
import tempfile

import interop
from interop import Failure, bid_file, clear_padding, make_case_rows, read_file, write_file

NOT_BID = "\n\tfile: %s is not Bit Image Data.\n"
NOT_PBM = "\n\tfile: %s is not a PBM image.\n"
TOO_LARGE = "\n\tfile: %s is too large for Bit Image Data.\n"
STDIN = "(standard input)"


def run(command, stdin=b"", env=None, **kwargs):
    return subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, check=False, **kwargs)


def expect(label, result, status, stdout=None, stderr=""):
    errors = result.stderr.decode(errors="replace")
    if result.returncode != status or errors != stderr or (
            stdout is not None and result.stdout != stdout):
        raise Failure("%s: status %d, stderr %r, %d bytes out%s; expected status %d, stderr %r" % (
            label, result.returncode, errors, len(result.stdout),
            "" if stdout is None or result.stdout == stdout else " (differing)", status, stderr))


def pbm(width, height, rows, magic=b"P4\n%d %d\n"):
    return magic % (width, height) + rows


def plain_rows(width, height, rows):
    """The picture's pixels as a plain PBM raster, 70 digits a line."""
    step = interop.row_length(width)
    digits = []
    for y in range(height):
        row = int.from_bytes(rows[y * step:(y + 1) * step], "big") >> (-width % 8)
        digits.append(format(row, "0%db" % width) if width else "")
    text = "".join(digits)
    return "\n".join(text[i:i + 70] for i in range(0, len(text), 70)).encode() + b"\n"


# --- netpbm -----------------------------------------------------------------

def check_sizes(tools, scratch):
    for width, height in interop.every_size():
        rows = make_case_rows(width, height, "random")
        bid = bid_file(width, height, rows)
        cleared = clear_padding(rows, width, height)
        label = "%dx%d" % (width, height)
        path = os.path.join(scratch, "pic.bid")
        write_file(path, bid)
        named = run([tools.bidtopbm, path])
        piped = run([tools.bidtopbm], stdin=bid)
        expected = pbm(width, height, cleared)
        expect(label + " bidtopbm NAME", named, 0, expected)
        expect(label + " bidtopbm < pipe", piped, 0, expected)
        # netpbm reads no BMP of height 0.
        if height > 0:
            status = run([tools.dotsout, "pic"], cwd=scratch)
            expect(label + " dotsout", status, 0, b"")
            peer = run([tools.bmptopnm, os.path.join(scratch, "pic.bmp")])
            if peer.returncode != 0 or peer.stdout != named.stdout:
                raise Failure("%s: bidtopbm's PBM is not bmptopnm's of dotsout's BMP" % label)
            plain = run([tools.pnmtoplainpnm], stdin=peer.stdout)
            expect(label + " pbmtobid < plain", run([tools.pbmtobid], stdin=plain.stdout), 0,
                   bid_file(width, height, cleared))
        expect(label + " pbmtobid < raw", run([tools.pbmtobid], stdin=expected), 0,
               bid_file(width, height, cleared))
    print("every size: bidtopbm = bmptopnm of dotsout's BMP; pbmtobid gives the BID back")


def cases(tools, scratch):
    """(label, program, argument or None, standard input, status, output, message)."""
    rows = make_case_rows(13, 3, "random")
    clear = clear_padding(rows, 13, 3)
    bid = bid_file(13, 3, rows)
    p4 = pbm(13, 3, clear)
    bmp_path = os.path.join(scratch, "pic.bmp")
    write_file(os.path.join(scratch, "pic.bid"), bid)
    run([tools.dotsout, "pic"], cwd=scratch)
    noext = os.path.join(scratch, "noext")
    write_file(noext, bid)
    missing = os.path.join(scratch, "absent.bid")
    B, P = tools.bidtopbm, tools.pbmtobid
    return [
        # Names: none and "-" read standard input; a name is taken as it is.
        ("bidtopbm -", B, "-", bid, 0, p4, ""),
        ("bidtopbm NAME without an extension", B, noext, b"", 0, p4, ""),
        ("bidtopbm absent", B, missing, b"", 1, b"", "\n\tfile: %s is not found.\n" % missing),
        ("two names", B, [noext, noext], b"", 1, b"", "\n\tbidtopbm [filename]\n"),
        ("pbmtobid two names", P, [noext, noext], b"", 1, b"", "\n\tpbmtobid [filename]\n"),
        # BID headers as dotsout takes them.
        ("a BMP", B, bmp_path, b"", 1, b"", NOT_BID % bmp_path),
        ("empty input", B, None, b"", 1, b"", NOT_BID % STDIN),
        ("negative width", B, None, b"  -8x   3" + bid[9:], 1, b"", NOT_BID % STDIN),
        ("31 bytes, signature whole", B, None, bid[:31], 0, pbm(13, 3, bytes(6)), ""),
        ("30 bytes", B, None, bid[:30], 1, b"", NOT_BID % STDIN),
        ("truncated in row 1: the rest white", B, None, bid[:32 + 3], 0,
         pbm(13, 3, clear[:3] + bytes(3)), ""),
        ("bytes after the rows ignored", B, None, bid + b"more", 0, p4, ""),
        ("0 x 5", B, None, bid_file(0, 5, b""), 0, b"P4\n0 5\n", ""),
        ("9999 x 0", B, None, bid_file(9999, 0, b""), 0, b"P4\n9999 0\n", ""),
        # PBM headers.
        ("comments everywhere", P, None, b"P4#a\n 13#b\r3#c\n" + clear, 0, bid_file(13, 3, clear), ""),
        ("tabs and CR LF", P, None, b"P4\r\n13\t3\r" + clear, 0, bid_file(13, 3, clear), ""),
        ("two images: the first", P, None, p4 + pbm(1, 1, b"\x80"), 0, bid_file(13, 3, clear), ""),
        ("bits beyond the width kept", P, None, pbm(13, 3, rows), 0, bid, ""),
        ("plain, no whitespace between pixels", P, None,
         b"P1 13 3\n" + plain_rows(13, 3, rows).replace(b"\n", b""), 0, bid_file(13, 3, clear), ""),
        ("plain, truncated: the rest white", P, None, b"P1 13 3\n1111111111111", 0,
         bid_file(13, 3, b"\xff\xf8" + bytes(4)), ""),
        ("plain, junk in row 1: row 0 written", P, None, b"P1 13 3\n" + b"1" * 13 + b"1x", 1,
         bid_file(13, 3, b"\xff\xf8"), NOT_PBM % STDIN),
        ("raw, truncated: the rest white", P, None, p4[:-3], 0, bid_file(13, 3, clear[:3] + bytes(3)), ""),
        ("9999 x 1", P, None, pbm(9999, 1, bytes(1250)), 0, bid_file(9999, 1, bytes(1250)), ""),
        ("10000 wide", P, None, pbm(10000, 1, bytes(1250)), 1, b"", TOO_LARGE % STDIN),
        ("10000 high", P, None, b"P4 1 10000\n", 1, b"", TOO_LARGE % STDIN),
        ("a huge number", P, None, b"P4 1 " + b"9" * 40 + b"\n", 1, b"", TOO_LARGE % STDIN),
        ("a greymap (maxval)", P, None, b"P5\n13 3\n255\n" + bytes(39), 1, b"", NOT_PBM % STDIN),
        ("a pixmap", P, None, b"P6\n1 1\n255\n\0\0\0", 1, b"", NOT_PBM % STDIN),
        ("a PAM", P, None, b"P7\nWIDTH 1\n", 1, b"", NOT_PBM % STDIN),
        ("a header cut short", P, None, b"P4\n13 3", 1, b"", NOT_PBM % STDIN),
        ("a sign in the header", P, None, b"P4\n-13 3\n", 1, b"", NOT_PBM % STDIN),
        ("a BID file", P, None, bid, 1, b"", NOT_PBM % STDIN),
        ("0 x 0", P, None, b"P4\n0 0\n", 0, bid_file(0, 0, b""), ""),
    ]


def check_cases(tools, scratch):
    for label, program, argument, stdin, status, output, message in cases(tools, scratch):
        arguments = [] if argument is None else argument if isinstance(argument, list) else [argument]
        expect(label, run([program] + arguments, stdin=stdin), status, output, message)

    # Failing streams, made to happen for real.
    bid = bid_file(13, 3, make_case_rows(13, 3, "random"))
    with open("/dev/full", "wb") as full:
        result = subprocess.run([tools.bidtopbm], input=bid, stdout=full, stderr=subprocess.PIPE,
                                check=False)
    expect("standard output /dev/full", result, 1,
           stderr="\n\tfile: (standard output) cannot be written.\n")
    folder = os.open(scratch, os.O_RDONLY)  # read() of a folder fails with EISDIR
    try:
        result = subprocess.run([tools.pbmtobid], stdin=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, check=False)
    finally:
        os.close(folder)
    expect("standard input a folder", result, 1, b"", "\n\tfile: (standard input) cannot be read.\n")
    # A pipe by name, as a process substitution gives one, is read as a
    # stream; a folder by name is no input.
    reader, writer = os.pipe()
    with subprocess.Popen([tools.bidtopbm, "/dev/fd/%d" % reader], pass_fds=(reader,),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as filt:
        os.close(reader)
        os.write(writer, bid)
        os.close(writer)
        output, errors = filt.communicate()
    expect("a pipe by name", subprocess.CompletedProcess([], filt.returncode, output, errors), 0,
           pbm(13, 3, clear_padding(bid[32:], 13, 3)))
    expect("a folder by name", run([tools.pbmtobid, scratch]), 1, b"",
           "\n\tfile: %s is not found.\n" % scratch)
    # A reader that goes away ends the filter by SIGPIPE, silently, as it
    # ends netpbm's programs.
    big = os.path.join(scratch, "big.bid")
    write_file(big, bid_file(9999, 9999, bytes(1250 * 9999)))
    with subprocess.Popen([tools.bidtopbm, big], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as filt:
        filt.stdout.read(10)
        filt.stdout.close()
        errors = filt.stderr.read()
        status = filt.wait()
    if status != -13 or errors:
        raise Failure("reader gone: status %d, stderr %r; expected SIGPIPE, silent" % (status, errors))
    print("%d cases, three failing streams, a pipe and a folder by name: as expected"
          % len(cases(tools, scratch)))


# --- ImageMagick --------------------------------------------------------------

def imagemagick_env(tools, coders=True):
    """convert's environment: the filters first on PATH, the entries, and the
    coder folder before ImageMagick's own (none with coders=False)."""
    env = dict(os.environ)
    env["PATH"] = tools.bindir + os.pathsep + env.get("PATH", "")
    env.pop("MAGICK_CODER_MODULE_PATH", None)
    if not tools.system_config:
        env["MAGICK_CONFIGURE_PATH"] = tools.config
        if coders and tools.coders:
            env["MAGICK_CODER_MODULE_PATH"] = tools.coders + os.pathsep + tools.system_coders
            # A sanitizer build's coder needs its runtimes loaded first.
            if os.environ.get("DOTS_CONVERT_PRELOAD"):
                env.update(LD_PRELOAD=os.environ["DOTS_CONVERT_PRELOAD"],
                           ASAN_OPTIONS="detect_leaks=0")
    return env


def check_delegate(tools, scratch):
    env = imagemagick_env(tools)
    convert = tools.convert
    # The delegate entry alone writes BID where ImageMagick finds no coder
    # (an install into a prefix without MAGICK_CODER_MODULE_PATH); checked
    # where ImageMagick's own folder holds no bid.la.
    alone = None
    if tools.coders and not os.path.exists(os.path.join(tools.system_coders, "bid.la")):
        alone = imagemagick_env(tools, coders=False)

    def im(*arguments, stdin=b"", env=env):
        result = run([convert] + list(arguments), stdin=stdin, env=env, cwd=scratch)
        if result.returncode != 0:
            raise Failure("convert %s: status %d, %s" % (" ".join(arguments), result.returncode,
                                                       result.stderr.decode(errors="replace")))
        return result.stdout

    for width, height in ((13, 3), (77, 41), (640, 48), (2480, 3508)):
        rows = make_case_rows(width, height, "random")
        clear = clear_padding(rows, width, height)
        label = "%dx%d" % (width, height)
        write_file(os.path.join(scratch, "scan.bid"), bid_file(width, height, rows))
        write_file(os.path.join(scratch, "scan"), bid_file(width, height, rows))
        expected = pbm(width, height, clear)
        im("scan.bid", "scan.png")
        read = [("convert scan.bid scan.png", "scan.png")]
        im("scan", "by-content.png")
        read.append(("convert scan by-content.png (no extension)", "by-content.png"))
        write_file(os.path.join(scratch, "stdin.png"),
                   im("-", "png:-", stdin=bid_file(width, height, rows)))
        read.append(("convert - png:- < scan.bid", "stdin.png"))
        for what, png in read:
            shown = run([tools.pngtopnm, os.path.join(scratch, png)])
            if interop.parse_pnm(shown.stdout) != interop.parse_pnm(expected):
                raise Failure("%s %s: not the BID picture" % (label, what))
        # And back: a two-colour PNG of the picture gives the BID file, the
        # bits beyond the width zero as netpbm and ImageMagick write them.
        write_file(os.path.join(scratch, "picture.png"), run([tools.pnmtopng], stdin=expected).stdout)
        written = [("convert picture.png back.bid", "back.bid", env)]
        if alone is not None:
            written.append(("the delegate entry alone", "alone.bid", alone))
        for what, name, environment in written:
            im("picture.png", name, env=environment)
            if read_file(os.path.join(scratch, name)) != bid_file(width, height, clear):
                raise Failure("%s %s: not the BID file" % (label, what))
        if im("picture.png", "bid:-") != bid_file(width, height, clear):
            raise Failure("%s convert picture.png bid:-: not the BID file" % label)
    # Any picture, ImageMagick's logo here: the BID file holds the PBM that
    # ImageMagick makes of it, black as black.
    im("logo:", "logo.bid")
    expected = interop.parse_pnm(im("logo:", "pbm:-"))
    got = interop.parse_pnm(run([tools.bidtopbm, os.path.join(scratch, "logo.bid")]).stdout)
    if got != expected:
        raise Failure("convert logo: logo.bid: %s" % expected.describe_difference(got))
    print("ImageMagick (%s): BID read by name, by content and from a pipe, and written%s" % (
        "system configuration" if tools.system_config else "MAGICK_CONFIGURE_PATH",
        "" if alone is None else ", by the coder and by the delegate entry alone"))


def file_mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def check_modes(tools, scratch):
    env = imagemagick_env(tools)

    def im(umask, *arguments):
        return subprocess.run([tools.convert] + list(arguments), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, cwd=scratch, umask=umask,
                              check=False)

    def written(result, what):
        if result.returncode != 0:
            raise Failure("%s: status %d, %s" % (what, result.returncode,
                                                 result.stderr.decode(errors="replace")))

    written(im(0o022, "logo:", "picture.png"), "convert logo: picture.png")
    formats = ("bid", "pbm", "bmp")
    for umask in (0o022, 0o077, 0o002, 0o027):
        modes = {}
        for extension in formats:
            name = "new." + extension
            if os.path.exists(os.path.join(scratch, name)):
                os.unlink(os.path.join(scratch, name))
            written(im(umask, "picture.png", name), "umask %03o convert picture.png %s" % (umask, name))
            modes[extension] = file_mode(os.path.join(scratch, name))
        if len(set(modes.values())) != 1 or modes["bid"] != 0o666 & ~umask:
            raise Failure("umask %03o: modes %s; expected %04o for each" % (
                umask, ", ".join("%s %04o" % item for item in modes.items()), 0o666 & ~umask))
    # An existing file is written over in place: the same file, its mode kept.
    for extension in formats:
        path = os.path.join(scratch, "old." + extension)
        write_file(path, b"old")
        os.chmod(path, 0o640)
        before = os.stat(path)
        written(im(0o022, "picture.png", "old." + extension), "convert picture.png old." + extension)
        after = os.stat(path)
        if (after.st_ino, file_mode(path)) != (before.st_ino, 0o640) or after.st_size <= 3:
            raise Failure("convert picture.png old.%s over a 0640 file: inode %s, mode %04o, "
                          "%d bytes; expected the same file, 0640, the picture" % (
                              extension, "kept" if after.st_ino == before.st_ino else "new",
                              file_mode(path), after.st_size))
    too_large = im(0o022, "-size", "10000x1", "xc:white", "wide.bid")
    if too_large.returncode != 1 or os.path.exists(os.path.join(scratch, "wide.bid")):
        raise Failure("convert of a picture 10000 wide into wide.bid: status %d, %s" % (
            too_large.returncode, "a file left" if os.path.exists(os.path.join(scratch, "wide.bid"))
            else "no file"))
    print("convert picture.png new.bid: the mode of ImageMagick's PBM and BMP files under four "
          "umasks, an existing file kept with its mode, a picture too large refused")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bindir", required=True, help="the folder of bidtopbm and pbmtobid")
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--config", help="the folder of delegates.xml and magic.xml")
    parser.add_argument("--system-config", action="store_true",
                        help="ImageMagick's own configuration path and coder folder, as a "
                             "package installs into")
    parser.add_argument("--coders", help="the folder of bid.la and bid.so")
    parser.add_argument("--system-coders", help="ImageMagick's own coder folder")
    parser.add_argument("--part", required=True,
                        choices=("cases", "netpbm", "imagemagick", "modes"))
    tools = parser.parse_args()
    tools.bindir = os.path.abspath(tools.bindir)
    tools.config = tools.config and os.path.abspath(tools.config)
    tools.coders = tools.coders and os.path.abspath(tools.coders)
    if tools.part == "modes" and not tools.system_config and not tools.coders:
        return interop.peer_missing("ImageMagick's BID coder is not built (libmagickcore-6.q16-dev "
                                    "and pkg-config were not installed when configured)")
    tools.dotsout = os.path.abspath(tools.dotsout)
    tools.bidtopbm = os.path.join(tools.bindir, "bidtopbm")
    tools.pbmtobid = os.path.join(tools.bindir, "pbmtobid")

    peers = {"cases": [], "netpbm": ["bmptopnm", "pnmtoplainpnm"],
             "imagemagick": ["pngtopnm", "pnmtopng", "convert-im6.q16"],
             "modes": ["convert-im6.q16"]}[tools.part]
    missing = [p for p in peers if shutil.which(p) is None]
    if missing:
        return interop.peer_missing(
            "%s not installed (apt-get install netpbm imagemagick)" % ", ".join(missing))
    for peer in peers:
        setattr(tools, peer.split("-")[0], shutil.which(peer))

    scratch = tempfile.mkdtemp(prefix="dots-filters-")
    try:
        if tools.part == "cases":
            check_cases(tools, scratch)
        elif tools.part == "netpbm":
            check_sizes(tools, scratch)
        elif tools.part == "imagemagick":
            check_delegate(tools, scratch)
        else:
            check_modes(tools, scratch)
    except Failure as fault:
        print("FAIL " + str(fault))
        print("files kept in " + scratch)
        return 1
    shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
