#!/usr/bin/python3
"""dots_wic.dll under wine, in a fresh prefix of its own, as Windows programs
use it: installed by the MSI, then dots_wic_probe.exe over a table of files
and the programs run by their name from the PATH, then removed; then the
zip's DLL registered by regsvr32, as its users do, the registry compared
with the MSI's, the probe again, unregistered; and nothing left.

    wic_test.py --build build/windows --dotsout build/dev/dotsout \
        --msi dots-1.0.0-win64.msi --dll dots_wic.dll --work DIR

The pictures are made here byte by byte; dotsout (the native build's) says
which of them it converts and writes the BMP of each, which wine's own BMP
decoder reads for the comparison. Exits 1 when anything failed.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import time

COMPONENT_NOT_FOUND = "88982f50"
BAD_HEADER = "88982f61"
BAD_IMAGE = "88982f60"  # a picture without pixels has no thumbnail

DECODER = "{1cee8f6f-5d19-49b1-8f2b-8d9207563333}"
THUMBNAIL = "{b7d1945f-36ea-4e0c-ba97-97fadfbaad5d}"
# Every key the registration writes (windows/registration.cpp), under
# HKLM\SOFTWARE\Classes.
KEYS = [
    "CLSID\\" + DECODER,
    "CLSID\\" + DECODER + "\\InprocServer32",
    "CLSID\\" + DECODER + "\\Formats\\{6fddc324-4e03-4bfe-b185-3d77768dc905}",
    "CLSID\\" + DECODER + "\\Patterns\\0",
    "CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" + DECODER,
    "CLSID\\" + THUMBNAIL,
    "CLSID\\" + THUMBNAIL + "\\InprocServer32",
    ".bid",
    ".bid\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}",
    "MIME\\Database\\Content Type\\image/x-bid",
]
ENVIRONMENT = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
INSTALLED = "C:\\Program Files\\dots\\"
# What no registration may leave behind, in the prefix's registry files
# (lower case).
TRACES = [DECODER.lower(), THUMBNAIL.lower(), "\\\\.bid]", "image/x-bid", "dots_wic"]


def header(width, height):
    return b"%4dx%4d Bit Image Data     \r\n\x1a" % (width, height)


def rows(width, height, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range((width + 7) // 8 * height))


def pictures():
    """(file name, bytes, what the probe does: "same" or a refusal code)."""
    cases = []
    for width, height in [(1, 1), (1, 9), (7, 5), (8, 3), (9, 4), (33, 17), (77, 41),
                          (640, 48), (9999, 2)]:
        cases.append(("w%dx%d.bid" % (width, height), header(width, height) + rows(width, height, width),
                      "same"))
    cases.append(("cut.bid", (header(77, 41) + rows(77, 41, 5))[:32 + 10 * 10 + 4], "same"))
    cases.append(("header-only.bid", header(13, 6), "same"))
    cases.append(("plain", header(33, 17) + rows(33, 17, 2), "same"))  # no extension
    cases.append(("bid-content.png", header(9, 4) + rows(9, 4, 3), "same"))
    cases.append(("large.bid", header(9999, 9999) + rows(9999, 9999, 4), "same"))
    sig = b"Bit Image Data     \r\n"
    cases += [
        ("no-digits.bid", b"    x     " + sig + b"\x1a", "same"),
        ("zero-width.bid", header(0, 5), "same"),
        ("left-aligned.bid", b"12  x3    " + sig + b"\x1a" + rows(12, 3, 6), "same"),
        ("signs.bid", b"  +9x  -0 " + sig + b"\x1a", "same"),
        ("other-marks.bid", b"  10-   2_" + sig + b"Z" + rows(10, 2, 7), "same"),
        ("no-eof-mark.bid", b"   5x   3 " + sig, "same"),  # 31 bytes
        ("negative-height.bid", header(5, -3), BAD_HEADER),
        ("negative-width.bid", header(-8, 2), BAD_HEADER),
        ("lower-case.bid", b"   5x   3 Bit image Data     \r\n\x1a", COMPONENT_NOT_FOUND),
        ("four-spaces.bid", b"   5x   3 Bit Image Data    \r\n\x1a ", COMPONENT_NOT_FOUND),
        ("short.bid", header(5, 3)[:30], COMPONENT_NOT_FOUND),
        ("empty.bid", b"", COMPONENT_NOT_FOUND),
        ("text.bid", b"Hello, this is a text file and no picture at all.\n", COMPONENT_NOT_FOUND),
    ]
    return cases


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        os.makedirs(prefix)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # The services that a new prefix starts keep the first program's
        # output open: everything goes to /dev/null.
        self.run(["cmd", "/c", "exit"], quiet=True)

    def run(self, words, quiet=False, check=True, cwd=None):
        out = subprocess.DEVNULL if quiet else None
        result = subprocess.run(["wine"] + words, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=out, cwd=cwd)
        if check and result.returncode != 0:
            raise Failure("wine %s: status %d" % (" ".join(words), result.returncode))
        return result.returncode

    def has_key(self, key):
        return self.run(["reg", "query", "HKLM\\SOFTWARE\\Classes\\" + key], quiet=True,
                        check=False) == 0

    def query(self, key):
        """`reg query KEY`: its values and the names of its subkeys."""
        result = subprocess.run(["wine", "reg", "query", key], env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace")
        if result.returncode != 0:
            raise Failure("reg query %s: status %d" % (key, result.returncode))
        return result.stdout.replace("\r", "")

    def system_path(self):
        text = self.query(ENVIRONMENT)
        for line in text.splitlines():
            words = line.split(None, 2)
            if len(words) == 3 and words[0].upper() == "PATH":
                return words[2]
        raise Failure("the system environment has no PATH")

    def stop(self):
        # Stopping the server writes the registry files.
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False)


class Failure(Exception):
    pass


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_table(work, dotsout):
    """Writes the pictures and dotsout's BMPs; gives the probe's table."""
    folder = os.path.join(work, "pictures")
    os.makedirs(folder)
    lines = ["info", "notify"]
    for name, data, want in pictures():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        # dotsout reads NAME.bid for a name without a dot, and writes the
        # BMP beside it, named up to the first dot.
        stem = name.split(".")[0]
        twin = os.path.join(folder, stem + ".in.bid")
        shutil.copyfile(os.path.join(folder, name), twin)
        run = subprocess.run([dotsout, twin], capture_output=True)
        os.remove(twin)
        if (run.returncode == 0) != (want == "same"):
            raise Failure("%s: dotsout exits with %d, the table expects %s"
                          % (name, run.returncode, want))
        if want == "same":
            lines.append("same\tpictures\\%s\tpictures\\%s.bmp" % (name, stem))
        else:
            lines.append("refuse\tpictures\\%s\t%s" % (name, want))
            lines.append("direct\tpictures\\%s\t%s" % (name, want))
    lines.append("direct\tpictures\\w77x41.bid\t0")
    # Reduced decodes and thumbnails, against the exact area average.
    for name, width, height in [("w77x41.bid", 10, 6), ("w77x41.bid", 77, 41),
                                ("w77x41.bid", 76, 40), ("w7x5.bid", 3, 2), ("w1x9.bid", 1, 4),
                                ("w640x48.bid", 64, 5), ("w9999x2.bid", 256, 1),
                                ("cut.bid", 20, 11), ("large.bid", 256, 256)]:
        lines.append("reduce\tpictures\\%s\t%d\t%d" % (name, width, height))
    for name, cx, want in [("w77x41.bid", 32, "0"), ("w33x17.bid", 256, "0"),
                           ("w1x9.bid", 4, "0"), ("cut.bid", 40, "0"), ("large.bid", 256, "0"),
                           ("plain", 16, "0"), ("text.bid", 96, COMPONENT_NOT_FOUND),
                           ("negative-height.bid", 96, BAD_HEADER),
                           ("zero-width.bid", 96, BAD_IMAGE)]:
        lines.append("thumb\tpictures\\%s\t%d\t%s" % (name, cx, want))
    table = os.path.join(work, "table.txt")
    with open(table, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return table


def check_registered(wine, registered):
    wrong = [k for k in KEYS if wine.has_key(k) != registered]
    if wrong:
        raise Failure("%s: %s" % ("missing" if registered else "left behind", ", ".join(wrong)))


def check_no_traces(prefix):
    for name in ["system.reg", "user.reg"]:
        with open(os.path.join(prefix, name), encoding="utf-8", errors="replace") as f:
            text = f.read().lower()
        found = [t for t in TRACES if t in text]
        if found:
            raise Failure("%s still holds %s" % (name, ", ".join(found)))


def probe(wine, build, work, table):
    shutil.copy(os.path.join(build, "windows", "dots_wic_probe.exe"), work)
    started = time.monotonic()
    status = wine.run(["dots_wic_probe.exe", os.path.basename(table)], check=False, cwd=work)
    print("probe: %.1f s" % (time.monotonic() - started))
    if status != 0:
        raise Failure("the probe failed")


def registry(wine, dll):
    """The values of every key of the registration, the DLL's path as DLL."""
    text = "".join(wine.query("HKLM\\SOFTWARE\\Classes\\" + k) for k in KEYS)
    return text.replace(dll, "DLL")


def msiexec(wine, words, log):
    wine.run(["msiexec"] + words + ["/qn", "/l*v", windows_path(log)])
    with open(log, "rb") as f:
        data = f.read()
    return data.decode("utf-16" if data[:2] == b"\xff\xfe" else "utf-8", "replace")


def check_action(log, action):
    if ("Action ended" not in log or
            not any(action in line and "Return value 1" in line for line in log.splitlines())):
        raise Failure("the install log does not show %s run and succeeded" % action)


def test_msi(args, wine, prefix, work, table):
    """Installed per machine, used, removed: no file, key or PATH entry left."""
    path_before = wine.system_path()
    msi = windows_path(args.msi)
    log = msiexec(wine, ["/i", msi], os.path.join(work, "install.log"))
    check_action(log, "NotifyInstalled")
    folder = os.path.join(prefix, "drive_c", "Program Files", "dots")
    files = sorted(os.listdir(folder))
    want = sorted(["LICENSE", "README.md", "dots_wic.dll", "dotsin.exe", "dotsout.exe"])
    if files != want:
        raise Failure("installed: %s, not %s" % (files, want))
    check_registered(wine, True)
    path = wine.system_path()
    if path.split(";")[-1] != INSTALLED or path.split(";")[:-1] != path_before.split(";"):
        raise Failure("PATH is %s after installing, before %s" % (path, path_before))
    values = registry(wine, INSTALLED + "dots_wic.dll")
    probe(wine, args.build, work, table)
    # The programs by their names alone, as the PATH finds them: a new
    # process takes the system environment from the registry.
    scans = os.path.join(work, "scans")
    os.makedirs(scans)
    sample = header(13, 6) + rows(13, 6, 9)
    with open(os.path.join(scans, "scan.bid"), "wb") as f:
        f.write(sample)
    wine.run(["cmd", "/c", "dotsout scan && dotsin scan.bmp"], cwd=scans, quiet=True)
    with open(os.path.join(scans, "scan.bid"), "rb") as f:
        back = f.read()
    if back != sample or not os.path.exists(os.path.join(scans, "scan.bmp")):
        raise Failure("dotsout and dotsin from the PATH did not convert scan.bid there and back")

    log = msiexec(wine, ["/x", msi], os.path.join(work, "remove.log"))
    check_action(log, "NotifyRemoved")
    if os.path.exists(folder):
        raise Failure("removed, but %s is left" % folder)
    check_registered(wine, False)
    path = wine.system_path()
    # Wine's msi takes the entry out but leaves its separator, a trailing ";".
    if [p for p in path.split(";") if p] != [p for p in path_before.split(";") if p]:
        raise Failure("PATH is %s after removing, before %s" % (path, path_before))
    print("ok msi: installed, probed, the programs run from the PATH, removed")
    return values


def test_regsvr32(args, wine, work, table, msi_values):
    """The zip's way: regsvr32 writes what the MSI writes, /u removes it."""
    dll = os.path.join(work, "zip", "dots_wic.dll")
    os.makedirs(os.path.dirname(dll))
    shutil.copy(args.dll, dll)
    wine.run(["regsvr32", "/s", windows_path(dll)])
    check_registered(wine, True)
    values = registry(wine, windows_path(dll))
    if values != msi_values:
        raise Failure("regsvr32 registers otherwise than the MSI:\n%s\nthe MSI:\n%s"
                      % (values, msi_values))
    probe(wine, args.build, work, table)
    wine.run(["regsvr32", "/s", "/u", windows_path(dll)])
    check_registered(wine, False)
    print("ok regsvr32: the MSI's values, probed, unregistered")


def test(args, work):
    prefix = os.path.join(work, "prefix")
    wine = Wine(prefix)
    try:
        table = make_table(work, args.dotsout)
        values = test_msi(args, wine, prefix, work, table)
        test_regsvr32(args, wine, work, table, values)
    finally:
        wine.stop()
    check_no_traces(prefix)
    print("ok: no trace left in the registry")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--dotsout", required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--dll", required=True, help="the DLL to register, the zip's")
    parser.add_argument("--work", required=True, help="a scratch folder, made afresh")
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        test(args, work)
    except Failure as e:
        print("FAIL %s" % e)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
