"""The module dots against the programs themselves.

bid_to_bmp() and bmp_to_bid() on a table of files, and on every truncation
of two small ones, give byte for byte what dotsout and dotsin write from the
same file, or refuse what they refuse, with their reason. dotsout() and
dotsin() name, write and refuse as the programs do, with their messages,
leave the signal handlers as they were and never end the process.
bid_file_to_bmp() and bmp_file_to_bid() write what the programs write from
the same files, or refuse with their messages and leave the target alone.
Threads convert side by side and get what one thread gets.

Usage: module_test.py --dotsout PROGRAM --dotsin PROGRAM [unittest options]
with the package dots importable (PYTHONPATH).
"""
import argparse
import array
import concurrent.futures
import mmap
import os
import pathlib
import pydoc
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests"))
import picture_files  # noqa: E402

import dots  # noqa: E402

PROGRAMS = {}
SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "samples" / "sample.bid"


def random_rows(width, height, seed):
    import random
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(picture_files.row_length(width) * height))


def bid_cases():
    """name: the bytes of a file given to dotsout."""
    sig = picture_files.BID_SIGNATURE
    f13 = picture_files.bid_file(13, 5, random_rows(13, 5, 1))
    return {
        "sample": SAMPLE.read_bytes(),
        "13x5": f13,
        "1x1": picture_files.bid_file(1, 1, b"\x80"),
        "64x48": picture_files.bid_file(64, 48, random_rows(64, 48, 2)),
        "33x7 bits beyond": picture_files.bid_file(33, 7, b"\xff" * 35),
        "0x0": picture_files.bid_header(0, 0),
        "0x9": picture_files.bid_header(0, 9),
        "9x0 with bytes": picture_files.bid_header(9, 0) + b"\xff" * 8,
        "1250 bytes a row": picture_files.bid_file(9999, 2, random_rows(9999, 2, 3)),
        "header only 20x4": picture_files.bid_header(20, 4),
        "cut in a row": f13[:37],
        "longer than its rows": f13 + b"tail" * 5,
        "signs and tabs": b" +12x\t  3 " + sig + b"\x1a" + random_rows(12, 3, 4),
        "no digits": b"    x     " + sig + b"\x1a",
        "no end mark": picture_files.bid_header(8, 1)[:31],
        "negative width": b"  -1x   3 " + sig + b"\x1a",
        "negative height": b"   3x  -1 " + sig + b"\x1a",
        "no signature": b"   3x   1 Bit Image Date     \r\n\x1a\x00",
        "text": b"hello, this is not a picture",
        "empty": b"",
    }


def bmp_cases():
    """name: the bytes of a file given to dotsin."""
    rows = random_rows(13, 5, 5)
    dotsout_bmp = picture_files.dotsout_bmp(13, 5, rows)
    header = picture_files.bmp_header
    return {
        "dotsout's 13x5": dotsout_bmp,
        "dotsout's sample": None,  # filled in from dotsout itself
        "white first": picture_files.white_first_bmp(13, 5, rows),
        "natural stride, image size 0": header(13, 5, image_size=0) + dotsout_bmp[62:],
        "wide stride": header(13, 5, stride=8) + bytes(40),
        "gap before the rows": header(13, 5, offset=70) + bytes(8) + dotsout_bmp[62:],
        "longer information header": header(13, 5, info_size=108, offset=130) + dotsout_bmp[62:],
        "0x0": header(0, 0),
        "cut in a row": dotsout_bmp[:70],
        "header only": dotsout_bmp[:62],
        "top-down": header(13, -5) + dotsout_bmp[62:],
        "4 bits a pixel": header(13, 5, bit_count=4) + dotsout_bmp[62:],
        "compressed": header(13, 5, compression=1) + dotsout_bmp[62:],
        "16 colours": header(13, 5, colours_used=16) + dotsout_bmp[62:],
        "two planes": header(13, 5, planes=2) + dotsout_bmp[62:],
        "10000 wide": header(10000, 1) + bytes(1252),
        "not BM": b"BA" + dotsout_bmp[2:],
        "text": b"hello, this is not a picture",
        "empty": b"",
    }


class Run:
    def __init__(self, status, output, stderr):
        self.status, self.output, self.stderr = status, output, stderr


def run_program(program, data, folder, stem="x"):
    """The program on a file holding `data`: its status, output, message."""
    extension = ".bid" if program == "dotsout" else ".bmp"
    out_extension = ".bmp" if program == "dotsout" else ".bid"
    source = folder / (stem + extension)
    source.write_bytes(data)
    target = folder / (stem + out_extension)
    if target.exists():
        target.unlink()
    done = subprocess.run([PROGRAMS[program], str(source)], capture_output=True)
    output = target.read_bytes() if target.exists() else None
    return Run(done.returncode, output, done.stderr.decode("utf-8", "replace"))


def message_of(stderr):
    """A program's message without its framing: a newline, a tab, the
    text, a newline."""
    return stderr.strip("\n").lstrip("\t")


class Conversions(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def check(self, program, function, words, name, data):
        run = run_program(program, data, self.folder)
        with self.subTest(program=program, case=name):
            if run.status == 0:
                self.assertEqual(function(data), run.output)
            else:
                self.assertIn(words, run.stderr)
                with self.assertRaises(dots.Error) as caught:
                    function(data)
                self.assertEqual(str(caught.exception), "the data " + words)
                self.assertIsInstance(caught.exception, ValueError)
                self.assertIsNotNone(caught.exception.reason)
        return run

    def test_bid_table(self):
        for name, data in bid_cases().items():
            self.check("dotsout", dots.bid_to_bmp, "is not Bit Image Data.", name, data)

    def test_bmp_table(self):
        cases = bmp_cases()
        cases["dotsout's sample"] = run_program("dotsout", SAMPLE.read_bytes(), self.folder).output
        for name, data in cases.items():
            self.check("dotsin", dots.bmp_to_bid, "is not an adequate BMP image.", name, data)

    def test_every_truncation(self):
        bid = picture_files.bid_file(13, 5, random_rows(13, 5, 6))
        bmp = picture_files.dotsout_bmp(13, 5, random_rows(13, 5, 7))
        for length in range(len(bid) + 1):
            self.check("dotsout", dots.bid_to_bmp, "is not Bit Image Data.", "cut at %d" % length,
                       bid[:length])
        for length in range(len(bmp) + 1):
            self.check("dotsin", dots.bmp_to_bid, "is not an adequate BMP image.",
                       "cut at %d" % length, bmp[:length])

    def test_reasons_name_the_rule(self):
        sig = picture_files.BID_SIGNATURE
        for data, reason in ((b"x" * 32, "no_signature"),
                             (b"  -1x   3 " + sig + b"\x1a", "negative_size")):
            with self.assertRaises(dots.Error) as caught:
                dots.bid_to_bmp(data)
            self.assertEqual(caught.exception.reason, reason)
        with self.assertRaises(dots.Error) as caught:
            dots.bmp_to_bid(picture_files.bmp_header(13, 5, bit_count=4))
        self.assertEqual(caught.exception.reason, "wrong_bit_count")

    def test_any_bytes_like_object(self):
        data = SAMPLE.read_bytes()
        expected = dots.bid_to_bmp(data)
        path = self.folder / "sample.bid"
        path.write_bytes(data)
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            self.assertEqual(dots.bid_to_bmp(mapped), expected)
        padded = b"xyz" + data + b"!"
        for name, like in (("bytearray", bytearray(data)), ("memoryview", memoryview(data)),
                           ("a slice of a memoryview", memoryview(padded)[3:-1]),
                           ("array", array.array("B", data))):
            with self.subTest(like=name):
                self.assertEqual(dots.bid_to_bmp(like), expected)
        self.assertIsInstance(expected, bytes)
        for wrong in ("a str", 42, None, [1, 2]):
            with self.subTest(wrong=wrong), self.assertRaises(TypeError):
                dots.bid_to_bmp(wrong)
        # Every other byte: not contiguous, so not taken.
        with self.assertRaises((BufferError, TypeError)):
            dots.bid_to_bmp(memoryview(data)[::2])

    def test_a_bytearray_cannot_be_resized_while_converted(self):
        # Large enough that the conversion runs without the interpreter's
        # lock; the bytearray stays exported (locked) meanwhile.
        data = bytearray(picture_files.bid_file(2000, 1000, random_rows(2000, 1000, 8)))
        expected = dots.bid_to_bmp(bytes(data))
        stop = []
        refused = []

        def resize():
            while not stop:
                try:
                    data.extend(b"x")
                    del data[-1]
                except BufferError:
                    refused.append(1)

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            resizer = pool.submit(resize)
            results = [dots.bid_to_bmp(data) for _ in range(30)]
            stop.append(1)
            resizer.result()
        # Either the resize waited or it was refused: no conversion saw a
        # buffer that moved under it.
        self.assertTrue(all(r == expected for r in results))

    def test_threads_get_what_one_thread_gets(self):
        inputs = [picture_files.bid_file(w, h, random_rows(w, h, w * h))
                  for w in range(1, 40, 3) for h in (1, 7, 30)]
        inputs *= 10
        # And pictures large enough to convert without the interpreter's lock.
        inputs += [picture_files.bid_file(w, 700, random_rows(w, 700, w)) for w in (777, 1001, 2480)]
        serial = [dots.bid_to_bmp(d) for d in inputs]
        back = [dots.bmp_to_bid(b) for b in serial]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            self.assertEqual(list(pool.map(dots.bid_to_bmp, inputs)), serial)
            self.assertEqual(list(pool.map(dots.bmp_to_bid, serial)), back)


class FileToFile(unittest.TestCase):
    """bid_file_to_bmp() and bmp_file_to_bid() against the programs on the
    same files: the same output, or the same refusal with the target left
    as it was."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def check(self, program, function, name, data):
        run = run_program(program, data, self.folder)
        source = self.folder / ("x.bid" if program == "dotsout" else "x.bmp")
        with self.subTest(program=program, case=name):
            for before in (None, b"an older and longer file " * 40):
                target = self.folder / "target"
                if before is None:
                    target.unlink(missing_ok=True)
                else:
                    target.write_bytes(before)
                if run.status == 0:
                    self.assertIsNone(function(str(source), str(target)))
                    self.assertEqual(target.read_bytes(), run.output)
                else:
                    with self.assertRaises(dots.Error) as caught:
                        function(str(source), str(target))
                    self.assertEqual(str(caught.exception), message_of(run.stderr))
                    self.assertIsNotNone(caught.exception.reason)
                    # Opened only once converted: left as it was, or not made.
                    self.assertEqual(target.read_bytes() if target.exists() else None, before)

    def test_tables_as_the_programs(self):
        for name, data in bid_cases().items():
            self.check("dotsout", dots.bid_file_to_bmp, name, data)
        cases = bmp_cases()
        cases["dotsout's sample"] = run_program("dotsout", SAMPLE.read_bytes(), self.folder).output
        for name, data in cases.items():
            self.check("dotsin", dots.bmp_file_to_bid, name, data)

    def test_names_and_failures(self):
        sample = SAMPLE.read_bytes()
        expected = dots.bid_to_bmp(sample)
        source = self.folder / "caf\xe9.bid"
        source.write_bytes(sample)
        for name, (src, dst) in {
                "str": (str(source), str(self.folder / "a.bmp")),
                "bytes": (os.fsencode(source), os.fsencode(self.folder / "b.bmp")),
                "path": (source, self.folder / "c.bmp"),
                "over its own source": (self.folder / "d.bid", self.folder / "d.bid")}.items():
            with self.subTest(names=name):
                if name == "over its own source":
                    shutil.copyfile(source, src)
                dots.bid_file_to_bmp(src, dst)
                self.assertEqual(pathlib.Path(os.fsdecode(dst)).read_bytes(), expected)
        missing = self.folder / "missing.bid"
        nowhere = self.folder / "no folder" / "x.bmp"
        for src, dst, error, culprit in (
                (missing, self.folder / "e.bmp", FileNotFoundError, missing),
                (self.folder, self.folder / "e.bmp", IsADirectoryError, self.folder),
                (source, nowhere, FileNotFoundError, nowhere),
                (source, self.folder, IsADirectoryError, self.folder)):
            with self.subTest(source=src, target=dst), self.assertRaises(error) as caught:
                dots.bid_file_to_bmp(src, dst)
            self.assertEqual(caught.exception.filename, str(culprit))
        self.assertFalse((self.folder / "e.bmp").exists())
        with self.assertRaises(ValueError):
            dots.bid_file_to_bmp(source, "x\0.bmp")
        with self.assertRaises(TypeError):
            dots.bid_file_to_bmp(42, "x.bmp")

    def test_threads_get_what_one_thread_gets(self):
        inputs = [picture_files.bid_file(w, h, random_rows(w, h, w + h))
                  for w in (1, 13, 64, 2000) for h in (1, 48, 300)]
        names = []
        for i, data in enumerate(inputs * 4):
            (self.folder / ("f%d.bid" % i)).write_bytes(data)
            names.append((self.folder / ("f%d.bid" % i), self.folder / ("f%d.bmp" % i)))
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda pair: dots.bid_file_to_bmp(*pair), names))
        for (src, dst) in names:
            self.assertEqual(dst.read_bytes(), dots.bid_to_bmp(src.read_bytes()))


def run_in(folder, program, argument):
    done = subprocess.run([PROGRAMS[program], argument], capture_output=True, cwd=folder)
    return done.returncode, done.stderr.decode("utf-8", "replace")


def tree(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


class WholeRuns(unittest.TestCase):
    """dotsout() and dotsin() in two copies of one folder, the programs in
    the other: the same files afterwards, the same messages."""

    def setUp(self):
        self.base = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.base)
        self.cwd = os.getcwd()
        self.addCleanup(os.chdir, self.cwd)

    def folders(self, files):
        ours, theirs = self.base / "ours", self.base / "theirs"
        for folder in (ours, theirs):
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir()
            for name, data in files.items():
                (folder / name).parent.mkdir(parents=True, exist_ok=True)
                (folder / name).write_bytes(data)
        return ours, theirs

    def compare(self, function, program, argument, files, returned=None):
        ours, theirs = self.folders(files)
        status, stderr = run_in(theirs, program, argument)
        os.chdir(ours)
        try:
            if status == 0:
                got = function(argument)
                if returned is not None:
                    self.assertEqual(got, returned)
            else:
                with self.assertRaises(dots.Error) as caught:
                    function(argument)
                self.assertEqual(str(caught.exception), message_of(stderr))
        finally:
            os.chdir(self.cwd)
        self.assertEqual(tree(ours), tree(theirs))
        return status

    def test_names_and_files_as_the_programs(self):
        sample = SAMPLE.read_bytes()
        bmp = dots.bid_to_bmp(sample)
        rows = [
            (dots.dotsout, "dotsout", "scan", {"scan.bid": sample}, "scan.bmp"),
            (dots.dotsout, "dotsout", "scan.bid", {"scan.bid": sample}, "scan.bmp"),
            (dots.dotsout, "dotsout", "pic.x.y", {"pic.x.y": sample}, "pic.bmp"),
            (dots.dotsout, "dotsout", "pics.old/pic", {"pics.old/pic.bid": sample},
             "pics.old/pic.bmp"),
            (dots.dotsout, "dotsout", "scan", {"scan.bid": sample, "scan.bmp": b"old"}, "scan.bmp"),
            (dots.dotsin, "dotsin", "scan", {"scan.bmp": bmp}, "scan.bid"),
            (dots.dotsin, "dotsin", "d.v/pic.bmp", {"d.v/pic.bmp": bmp}, "d.v/pic.bid"),
            # Failures: the same message, no file left behind.
            (dots.dotsout, "dotsout", "missing", {}, None),
            (dots.dotsout, "dotsout", "text", {"text.bid": b"not a picture"}, None),
            (dots.dotsin, "dotsin", "scan", {"scan.bmp": sample}, None),
            (dots.dotsout, "dotsout", "scan.bmp", {"scan.bmp": sample}, None),  # the input itself
            (dots.dotsout, "dotsout", "bell\a\x1b[31m", {}, None),  # escaped in the message
            (dots.dotsout, "dotsout", "nowhere/scan", {}, None),
        ]
        for function, program, argument, files, returned in rows:
            with self.subTest(program=program, argument=argument):
                status = self.compare(function, program, argument, files, returned)
                self.assertEqual(status == 0, returned is not None)

    def test_bytes_and_path_names(self):
        sample = SAMPLE.read_bytes()
        ours, _ = self.folders({"scan.bid": sample, "caf\xe9.bid": sample})
        self.assertEqual(dots.dotsout(os.fsencode(ours / "scan")), os.fsencode(ours / "scan.bmp"))
        self.assertEqual(dots.dotsout(ours / "scan"), str(ours / "scan.bmp"))
        self.assertEqual(dots.dotsout(str(ours / "caf\xe9")), str(ours / "caf\xe9.bmp"))
        self.assertEqual((ours / "scan.bmp").read_bytes(), dots.bid_to_bmp(sample))
        with self.assertRaises(ValueError):
            dots.dotsout("scan\0.bid")
        with self.assertRaises(TypeError):
            dots.dotsout(42)

    def test_signal_handlers_are_left_as_they_were(self):
        sample = SAMPLE.read_bytes()
        ours, _ = self.folders({"scan.bid": sample})
        caught = []
        previous = signal.signal(signal.SIGHUP, lambda number, frame: caught.append(number))
        self.addCleanup(signal.signal, signal.SIGHUP, previous)
        before = {s: signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                                   signal.SIGPIPE, signal.SIGQUIT)}
        dots.dotsout(ours / "scan")
        with self.assertRaises(dots.Error):
            dots.dotsin(ours / "missing")
        self.assertEqual({s: signal.getsignal(s) for s in before}, before)
        # For real: Python's own handlers still get the signals.
        os.kill(os.getpid(), signal.SIGHUP)
        self.assertEqual(caught, [signal.SIGHUP])
        with self.assertRaises(KeyboardInterrupt):
            os.kill(os.getpid(), signal.SIGINT)
            for _ in range(1000):  # the handler runs between bytecodes
                pass
        # And a signal left at its default still ends the process by it.
        child = subprocess.run(
            [sys.executable, "-c",
             "import os, signal, sys, dots; dots.dotsout(sys.argv[1]);"
             " os.kill(os.getpid(), signal.SIGTERM); print('survived')", str(ours / "scan")],
            capture_output=True, text=True, env=os.environ)
        self.assertEqual(child.returncode, -signal.SIGTERM, child.stdout + child.stderr)

    def test_never_exits(self):
        # Every failure is an exception: the interpreter goes on.
        code = ("import dots\n"
                "for f, n in ((dots.dotsout, 'missing'), (dots.dotsin, 'missing'),"
                " (dots.bid_to_bmp, b''), (dots.bmp_to_bid, b'')):\n"
                "    try:\n        f(n)\n    except dots.Error as e:\n        print('raised', e)\n"
                "print('alive')\n")
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               cwd=self.base, env=os.environ)
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout.count("raised"), 4)
        self.assertTrue(child.stdout.endswith("alive\n"))
        self.assertEqual(child.stderr, "")

    def test_threads_run_one_at_a_time_and_all_convert(self):
        sample = SAMPLE.read_bytes()
        files = {"f%d.bid" % i: sample for i in range(40)}
        ours, _ = self.folders(files)
        names = [str(ours / ("f%d" % i)) for i in range(40)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            outputs = list(pool.map(dots.dotsout, names))
        self.assertEqual(outputs, [n + ".bmp" for n in names])
        expected = dots.bid_to_bmp(sample)
        self.assertTrue(all(pathlib.Path(o).read_bytes() == expected for o in outputs))


class Documentation(unittest.TestCase):
    def test_help_reads_as_a_manual(self):
        text = pydoc.render_doc(dots, renderer=pydoc.plaintext)
        for needed in ("bid_to_bmp(data) -> bytes", "bmp_to_bid(data) -> bytes",
                       "dotsout(name) -> str", "dotsin(name) -> str",
                       "bid_file_to_bmp(source, target)", "bmp_file_to_bid(source, target)",
                       "plain write",
                       "class Error", "ValueError", "dots.pillow", "Bit Image Data"):
            self.assertIn(needed, text)
        for function in (dots.bid_to_bmp, dots.bmp_to_bid, dots.dotsout, dots.dotsin, dots.Error,
                         dots.bid_file_to_bmp, dots.bmp_file_to_bid):
            self.assertGreater(len(function.__doc__ or ""), 80, function)
        self.assertTrue(issubclass(dots.Error, ValueError))
        self.assertEqual(dots.Error.__module__, "dots")

    def test_stubs_name_every_function(self):
        stub = pathlib.Path(dots.__file__).with_name("_dots.pyi").read_text()
        for name in ("class Error", "def bid_to_bmp", "def bmp_to_bid", "def dotsout", "def dotsin",
                     "def bid_file_to_bmp", "def bmp_file_to_bid"):
            self.assertIn(name, stub)
        self.assertTrue(pathlib.Path(dots.__file__).with_name("py.typed").exists())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--dotsin", required=True)
    args, rest = parser.parse_known_args()
    PROGRAMS["dotsout"] = os.path.abspath(args.dotsout)
    PROGRAMS["dotsin"] = os.path.abspath(args.dotsin)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
