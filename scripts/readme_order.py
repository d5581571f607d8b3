#!/usr/bin/env python3
"""Checks that the README's blocks, followed in order on a fresh Debian 12
system, find every command they run: each command must come from a package
that every such system has (Priority required, Essential, apt, and what
they depend on) or that an earlier line installs, with what it depends on.

Usage: readme_order.py BLOCKS CHECKOUT
  BLOCKS    the README's sh blocks as scripts/check_readme.sh extracts them:
            one line each, "runnable LINE" or "ci LINE", in order
  CHECKOUT  the checkout whose build/package/deb holds the .deb files that
            the README installs

Which package has a command is asked of this machine (dpkg -S on the file
that the command is, on Debian's default PATH), and what a package depends
on of apt's lists of the archive and of the .deb files themselves.
apt-get installs exactly Depends and Pre-Depends with
--no-install-recommends, which every apt-get install of the README must
say. What the project's own scripts need beyond their interpreter is in
SCRIPT_NEEDS below, since no command line shows it.
"""

import glob
import os
import re
import shlex
import subprocess
import sys

# The Debian packages that each project script run by the README needs,
# beyond its interpreter (from the scripts' own checks and the builds they
# run).
SCRIPT_NEEDS = {
    "scripts/quickstart.sh": ["cmake", "ninja-build", "g++"],
    # The filters' package holds ImageMagick's coder (built with MagickCore's
    # development files) and is tried with netpbm and ImageMagick
    # (.ci/filters_package.sh).
    ".ci/package.sh": ["cmake", "ninja-build", "g++", "binutils", "dpkg-dev", "lintian",
                       "man-db", "python3", "netpbm", "imagemagick", "pkg-config",
                       "libmagickcore-6.q16-dev"],
    ".ci/download.sh": ["cmake", "ninja-build", "g++", "binutils", "man-db"],
    ".ci/cross.sh": ["cmake", "ninja-build", "g++-mingw-w64-x86-64", "wine", "wine64",
                     "googletest", "python3", "msitools", "wixl"],
    "bench/run.py": ["cmake", "ninja-build", "g++", "time", "strace"],
    # The page's build and its browser tests, against the dev build's
    # programs, which it builds when they are missing.
    ".ci/web.sh": ["cmake", "ninja-build", "g++", "libgtest-dev", "emscripten", "chromium",
                   "nodejs", "npm", "unzip", "libarchive-tools", "p7zip-full", "python3", "python3-pil",
                   "firefox-esr"],
}
# What a script needs that no Debian 12 package gives: said, not failed.
OUTSIDE_DEBIAN = {}
# .ci/package.sh makes the loader's package only where gdk-pixbuf-2.0 is
# found through pkg-config (desktop/CMakeLists.txt), and then checks it with
# gdk-pixbuf-thumbnailer, update-mime-database and python3
# (.ci/pixbuf_package.sh),
LOADER_BUILD = ["pkg-config", "libgdk-pixbuf-2.0-dev"]
# and desktop-file-validate (desktop-file-utils) on the double-click entries.
LOADER_CHECK = ["libgdk-pixbuf2.0-bin", "shared-mime-info", "python3", "desktop-file-utils"]
# The project's programs, by the package that installs them.
PROGRAMS_OF = {"dots": ("dotsout", "dotsin"), "dots-filters": ("bidtopbm", "pbmtobid")}

SHELL_WORDS = {"cd", "export", "set", "for", "do", "done", "if", "then", "else", "elif", "fi",
               "exit", "echo", "printf", "test", "[", "true", "false", "read", "local", "shift",
               "while", "until", "case", "esac", "in", "!", "{", "}", "r=0", "r=1"}
DEFAULT_PATH = ["/usr/sbin", "/usr/bin", "/sbin", "/bin"]


def parse_depends(text):
    """[[alternative, ...], ...] of a Depends field, names only."""
    groups = []
    for group in (text or "").split(","):
        names = []
        for alternative in group.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0].strip()
            name = name.split(":")[0]
            if name:
                names.append(name)
        if names:
            groups.append(names)
    return groups


def read_lists():
    packages, providers = {}, {}
    # The lists of the Debian archive, not apt-cache dumpavail, which gives
    # the installed version where it is the candidate (nodesource's nodejs,
    # which provides npm and none of Debian's node-* names). The updates
    # and security lists come first, so that their versions are the ones
    # taken.
    lists = subprocess.run(["apt-get", "indextargets", "--format", "$(FILENAME)",
                            "Created-By: Packages"], capture_output=True, text=True,
                           check=True).stdout.split()
    text = "\n\n".join(
        subprocess.run(["/usr/lib/apt/apt-helper", "cat-file", name], capture_output=True,
                       text=True, check=True).stdout for name in reversed(lists))
    for record in text.split("\n\n"):
        fields, last = {}, None
        for line in record.splitlines():
            if line.startswith((" ", "\t")) and last:
                fields[last] += " " + line.strip()
            elif ":" in line:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
        name = fields.get("Package")
        if not name or name in packages:
            continue
        packages[name] = fields
        for provided in parse_depends(fields.get("Provides")):
            providers.setdefault(provided[0], []).append(name)
    return packages, providers


class System:
    def __init__(self, packages, providers):
        self.packages, self.providers = packages, providers
        self.installed = set()
        self.debootstrap = False

    def satisfied(self, name):
        return name in self.installed or any(p in self.installed
                                             for p in self.providers.get(name, []))

    def install(self, names, extra_depends=None):
        todo = list(names)
        for group in extra_depends or []:
            todo.append(group)
        while todo:
            item = todo.pop()
            group = item if isinstance(item, list) else [item]
            if any(self.satisfied(n) for n in group):
                continue
            # apt takes the first alternative that exists; debootstrap, for
            # the base system, one that depends on nothing (usr-is-merged,
            # not usrmerge, which would bring perl in).
            chosen = None
            if self.debootstrap:
                group = sorted(group, key=lambda n: bool(self.packages.get(n, {}).get("Depends")))
            for n in group:
                if n in self.packages:
                    chosen = n
                    break
                if self.providers.get(n):
                    chosen = self.providers[n][0]
                    break
            if chosen is None:
                raise SystemExit("README: no package %s in apt's lists" % " | ".join(group))
            self.installed.add(chosen)
            fields = self.packages[chosen]
            for field in ("Pre-Depends", "Depends"):
                todo.extend(parse_depends(fields.get(field)))


def owner(command, cache={}):
    """The package that has the command on Debian's default PATH, or None."""
    if command in cache:
        return cache[command]
    found = None
    for folder in DEFAULT_PATH:
        path = os.path.join(folder, command)
        if not os.path.exists(path):
            continue
        candidates = [os.path.realpath(path), path]
        candidates += [c.replace("/usr/", "/", 1) for c in candidates if c.startswith("/usr/")]
        candidates += ["/usr" + c for c in candidates if not c.startswith("/usr/")]
        for candidate in candidates:
            result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True,
                                    text=True)
            if result.returncode == 0:
                found = result.stdout.split(":")[0].split(",")[0].strip()
                break
        if found:
            break
    cache[command] = found
    return found


def commands_of(line):
    """The command words of a shell line: the first word of each simple
    command, the command that xargs runs, and the commands of sh -c."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
    lexer.whitespace_split = True
    lexer.commenters = "#"
    tokens = list(lexer)
    words, start, after_xargs = [], True, False
    for i, token in enumerate(tokens):
        for inner in re.findall(r"\$\(\s*([A-Za-z0-9_./+-]+)", token):
            words.append(inner)
        if token in (";", "&&", "||", "|", "(", ")", "&"):
            start = True
            continue
        if start and token in ("do", "then", "else", "elif", "if", "while", "until", "!", "{"):
            continue  # a command follows
        if start and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", token):
            continue
        if start or after_xargs:
            if after_xargs and token.startswith("-"):
                continue
            words.append(token)
            after_xargs = token == "xargs"
            if token == "sh" and i + 2 < len(tokens) and tokens[i + 1] == "-c":
                words.extend(commands_of(tokens[i + 2]))
            start = False
    return words


def in_checkout(word):
    """A path of the README relative to the checkout: the quick start's
    clone, ~/dots, is the checkout, and ./PATH is taken from the checkout,
    where the blocks that name one run."""
    path = os.path.expanduser(word)
    for prefix in (os.path.expanduser("~/dots/"), "./"):
        if path.startswith(prefix):
            path = path[len(prefix):]
    return path


def script_of(word, checkout):
    """The project script that a command word names, relative to the
    checkout, or None."""
    if "/" not in word:
        return None
    path = in_checkout(word)
    return path if os.path.isfile(os.path.join(checkout, path)) else None


def main():
    blocks_file, checkout = sys.argv[1], sys.argv[2]
    packages, providers = read_lists()
    system = System(packages, providers)
    system.debootstrap = True
    system.install(sorted([n for n, f in packages.items()
                           if f.get("Priority") == "required" or f.get("Essential") == "yes"]
                          + ["apt"]))
    system.debootstrap = False
    fresh = len(system.installed)
    made = set()        # the project's .deb packages made so far
    programs = set()    # the project's programs installed so far
    problems = []
    where = "README.md"
    for entry in open(blocks_file, encoding="utf-8").read().splitlines():
        kind, _, line = entry.partition(" ")
        if line.startswith("# README.md:"):
            where = line[2:]
            continue
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        words = commands_of(line)
        for word in words:
            if word in SHELL_WORDS:
                continue
            if word in ("dotsout", "dotsin", "bidtopbm", "pbmtobid"):
                if word not in programs:
                    problems.append("%s: %s runs before any line installs it" % (where, word))
                continue
            script = script_of(word, checkout)
            if script:
                with open(os.path.join(checkout, script), encoding="utf-8") as f:
                    first = f.readline()
                interpreter = first[2:].split()[-1] if first.startswith("#!") else "sh"
                if script not in SCRIPT_NEEDS:
                    problems.append("%s: %s is a script whose packages SCRIPT_NEEDS of %s does "
                                    "not list" % (where, script, os.path.basename(__file__)))
                needs = SCRIPT_NEEDS.get(script, [])
                if script in OUTSIDE_DEBIAN:
                    print("README: note: %s: %s needs %s: on a fresh Debian 12 system it fails "
                          "without them" % (where, script, OUTSIDE_DEBIAN[script]))
                if script == ".ci/package.sh":
                    made.update(("dots", "dots-filters"))
                    if all(system.satisfied(n) for n in LOADER_BUILD):
                        made.add("dots-pixbuf-loader")
                        needs = needs + LOADER_CHECK
                for need in needs:
                    if not system.satisfied(need):
                        problems.append("%s: %s needs %s, which no earlier line installs"
                                        % (where, script, need))
                word = os.path.basename(interpreter)
            package = owner(word)
            if package is None:
                problems.append("%s: %s is no command of a Debian package here" % (where, word))
            elif not system.satisfied(package):
                problems.append("%s: %s (package %s) runs before any line installs it"
                                % (where, word, package))
        if re.match(r"^\s*cmake --install ", line):
            programs.update(("dotsout", "dotsin"))
        match = re.match(r"^\s*apt-get install (.*)$", line)
        if match:
            arguments = shlex.split(match.group(1), comments=True)
            if "--no-install-recommends" not in arguments:
                problems.append("%s: apt-get install without --no-install-recommends" % where)
            names, depends = [], []
            for argument in arguments:
                if argument.startswith("-"):
                    continue
                if argument.endswith(".deb"):
                    name = re.sub(r"_.*$", "", os.path.basename(argument))
                    if name not in made:
                        problems.append("%s: %s is made by no earlier line (.ci/package.sh "
                                        "makes the loader's package only where %s are installed)"
                                        % (where, argument, " and ".join(LOADER_BUILD)))
                        continue
                    files = glob.glob(os.path.join(checkout, in_checkout(argument)))
                    if not files:
                        problems.append("%s: no %s in the checkout" % (where, argument))
                        continue
                    control = subprocess.run(
                        ["dpkg-deb", "-f", files[0], "Pre-Depends", "Depends"],
                        capture_output=True, text=True, check=True).stdout
                    for field in control.splitlines():
                        depends.extend(parse_depends(field.partition(":")[2]))
                    system.installed.add(name)
                    programs.update(PROGRAMS_OF.get(name, ()))
                else:
                    names.append(argument)
            system.install(names, depends)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("README: in its order on a fresh Debian 12 system (%d packages at first, %d at the "
          "end) every command comes from a package installed before it" %
          (fresh, len(system.installed)))


if __name__ == "__main__":
    main()
