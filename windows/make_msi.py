#!/usr/bin/python3
"""Builds the Windows installer, dots-VERSION-win64.msi, on Linux.

    make_msi.py --files FOLDER --version 1.0.0 --out dots-1.0.0-win64.msi

FOLDER holds what the zip holds (dotsout.exe, dotsin.exe, dots_wic.dll,
README.md, LICENSE). wixl (Debian's msitools 0.101) builds the MSI from
windows/dots.wxs; then its tables are mended and completed with msiinfo
and msibuild, where wixl cannot write what the installer needs:

- the decoder's Pattern and Mask values must be REG_BINARY, or WIC never
  matches a BID file: wixl writes Type="binary" as text (and a "#x" value
  as "##x"), so they become "#x" and the hex digits here;
- wixl ends every key with a backslash: taken off;
- the key Formats\\{BlackWhite} has no value, and wixl writes no row for a
  key alone: a "*" row (made on installing, removed on removing);
- the PATH entry (wixl 0.101 has no Environment element): the install
  folder appended to the system PATH and taken out again on removal;
- the custom actions that call NotifyAssociationChanged() of the installed
  DLL (SHChangeNotify), after the values are written and after they are
  removed (wixl cannot take a FileKey).

Then the tables of the built MSI are read back and checked. Exits 1 when
anything is wrong.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

PATTERN = b"Bit Image Data     \r\n"
BINARY_VALUES = {"Pattern": PATTERN, "Mask": b"\xff" * len(PATTERN)}
DECODER_KEY = "SOFTWARE\\Classes\\CLSID\\{1cee8f6f-5d19-49b1-8f2b-8d9207563333}"
FORMATS_KEY = DECODER_KEY + "\\Formats\\{6fddc324-4e03-4bfe-b185-3d77768dc905}"

# Custom action type: 17, a DLL entry point of an installed file; + 1024,
# deferred (in the install script, where the file and the values are); +
# 2048, in the system's context, as the per-machine values are written;
# + 64, its return value ignored (a shell that is not told is no failure).
NOTIFY_TYPE = 17 + 1024 + 2048 + 64


class Failure(Exception):
    pass


def run(words, cwd=None):
    result = subprocess.run(words, capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0:
        raise Failure("%s: status %d\n%s%s" % (" ".join(words), result.returncode,
                                              result.stdout, result.stderr))
    return result.stdout


def export(msi, table, folder):
    """A table as (header lines, rows of fields)."""
    text = run(["msiinfo", "export", msi, table])
    lines = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    return lines[:3], [line.split("\t") for line in lines[3:]]


def write_table(folder, name, header, rows):
    path = os.path.join(folder, name + ".idt")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(header + ["\t".join(r) for r in rows]) + "\r\n")
    return name + ".idt"


def mend(msi, folder):
    header, rows = export(msi, "Registry", folder)
    for row in rows:
        row[2] = row[2].rstrip("\\")  # Key
        name, value = row[3], row[4]
        if name in BINARY_VALUES:
            row[4] = "#x" + BINARY_VALUES[name].hex().upper()
        elif value.startswith("##x"):
            raise Failure("a value escaped by wixl: %s" % value)
    rows.append(["regFormatsBlackWhite", "2", FORMATS_KEY, "*", "", "Imaging"])
    tables = [write_table(folder, "Registry", header, rows)]

    tables.append(write_table(folder, "Environment", [
        "Environment\tName\tValue\tComponent_",
        "s72\tl255\tL255\ts72",
        "Environment\tEnvironment",
    ], [["Path", "=-*PATH", "[~];[INSTALLDIR]", "Programs"]]))

    header, rows = export(msi, "CustomAction", folder)
    rows += [[action, str(NOTIFY_TYPE), "dots_wic.dll", "NotifyAssociationChanged", ""]
             for action in ("NotifyInstalled", "NotifyRemoved")]
    tables.append(write_table(folder, "CustomAction", header, rows))

    header, rows = export(msi, "InstallExecuteSequence", folder)
    sequence = {r[0]: int(r[2]) for r in rows}
    for action in ("WriteRegistryValues", "RemoveRegistryValues", "InstallFiles", "RemoveFiles"):
        if action not in sequence:
            raise Failure("wixl's sequence has no %s" % action)
    rows += [
        ["RemoveEnvironmentStrings", "", "3300"],
        ["WriteEnvironmentStrings", "", "5200"],
        ["NotifyInstalled", "NOT REMOVE", str(sequence["WriteRegistryValues"] + 1)],
        ["NotifyRemoved", 'REMOVE="ALL"', str(sequence["RemoveRegistryValues"] + 1)],
    ]
    tables.append(write_table(folder, "InstallExecuteSequence", header, rows))
    for table in tables:
        run(["msibuild", msi, "-i", os.path.join(folder, table)])


def check(msi, folder):
    """The built MSI's tables as Windows Installer reads them."""
    _, registry = export(msi, "Registry", folder)
    by_name = {r[3]: r for r in registry if r[2].startswith(DECODER_KEY + "\\Patterns")}
    for name, data in BINARY_VALUES.items():
        want = "#x" + data.hex().upper()
        if name not in by_name or by_name[name][4] != want:
            raise Failure("Registry: %s is %r, not %s" % (
                name, by_name.get(name, [None] * 5)[4], want))
    for r in registry:
        if r[1] != "2" or not r[2].startswith("SOFTWARE\\Classes\\") or r[2].endswith("\\"):
            raise Failure("Registry: %s is not a key of HKLM\\SOFTWARE\\Classes" % r[2])
        if r[4].startswith("##"):
            raise Failure("Registry: %s %s is an escaped value" % (r[2], r[3]))
    if not any(r[2] == FORMATS_KEY and r[3] == "*" for r in registry):
        raise Failure("Registry: no row for the key Formats\\{BlackWhite}")
    servers = [r for r in registry if r[2].endswith("\\InprocServer32") and r[3] == ""]
    if len(servers) != 2 or any(r[4] != "[#dots_wic.dll]" for r in servers):
        raise Failure("Registry: the servers are not the installed DLL")
    _, environment = export(msi, "Environment", folder)
    if environment != [["Path", "=-*PATH", "[~];[INSTALLDIR]", "Programs"]]:
        raise Failure("Environment: %s" % environment)
    _, actions = export(msi, "CustomAction", folder)
    notify = [r for r in actions if r[3] == "NotifyAssociationChanged"]
    if len(notify) != 2 or any(r[1] != str(NOTIFY_TYPE) or r[2] != "dots_wic.dll" for r in notify):
        raise Failure("CustomAction: %s" % notify)
    _, sequence = export(msi, "InstallExecuteSequence", folder)
    at = {r[0]: int(r[2]) for r in sequence}
    if not (at["RemoveRegistryValues"] < at["NotifyRemoved"] < at["RemoveFiles"] <
            at["InstallFiles"] < at["WriteRegistryValues"] < at["NotifyInstalled"] <
            at["InstallFinalize"]) or "WriteEnvironmentStrings" not in at:
        raise Failure("InstallExecuteSequence: %s" % sorted(at.items(), key=lambda a: a[1]))
    _, files = export(msi, "File", folder)
    names = sorted(r[2] for r in files)
    want = sorted(["LICENSE", "README.md", "dots_wic.dll", "dotsin.exe", "dotsout.exe"])
    if names != want:
        raise Failure("File: %s, not %s" % (names, want))
    summary = run(["msiinfo", "suminfo", msi])
    if "x64;1033" not in summary:
        raise Failure("the MSI is not for x64:\n%s" % summary)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", required=True, help="the folder of the zip's files")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    try:
        with tempfile.TemporaryDirectory() as folder:
            built = os.path.join(folder, "built.msi")
            # wixl takes file sources relative to where it runs only.
            run(["wixl", "-a", "x64", "-D", "Version=" + args.version, "-D", "Files=.",
                 "-o", built, os.path.join(HERE, "dots.wxs")], cwd=args.files)
            mend(built, folder)
            check(built, folder)
            os.replace(built, out)
    except Failure as e:
        print("make_msi.py: %s" % e, file=sys.stderr)
        return 1
    print("make_msi.py: %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
