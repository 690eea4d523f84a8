#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every source file names its licence in an SPDX-License-Identifier line.

  check_spdx.py --check [ROOT]   lists the source files without one near the
                                 top (or with the wrong licence), exits 1 if any
  check_spdx.py --add [ROOT]     writes the right line into each of them, in
                                 the file's comment syntax, after a shebang

The kernel driver (kernel/) is GPL-2.0, everything else MIT (see LICENSE).
ROOT defaults to the source tree; in a git checkout the files are those git
knows (tracked, or new and not ignored), elsewhere every file under ROOT
outside build trees.
"""
import pathlib
import re
import subprocess
import sys
from typing import Iterable, List, Optional

KEY = "SPDX-License-Identifier:"
# How far down the line may stand: a shebang, or an editor's mode line above it.
NEAR_TOP = 3

# Comment syntax by file name ending; the kernel's headers take /* */ as its
# coding style asks.
SLASHES = (".c", ".cpp", ".h", ".cs", ".pas", ".ts", ".js")
HASHES = (".py", ".sh", ".bash", ".cmake", ".cmake.in")
HASH_NAMES = ("CMakeLists.txt", "Makefile", "Kbuild", "Kconfig")
SCRIPT_SHEBANG = re.compile(r"^#!.*\b(sh|bash|python3?)\b")
SKIPPED_DIRS = {".git", "out", "__pycache__", "node_modules"}


def licence_of(relative: pathlib.PurePosixPath) -> str:
    return "GPL-2.0" if relative.parts[:1] == ("kernel",) else "MIT"


def comment_of(relative: pathlib.PurePosixPath, first_line: str) -> Optional[str]:
    """The comment that carries the line in this file, {} standing for the
    identifier; None for a file that is not source."""
    name = relative.name
    in_kernel = relative.parts[:1] == ("kernel",)
    if name.endswith(".h") and in_kernel:
        return "/* {} */"
    if name.endswith(SLASHES):
        return "// {}"
    if name.endswith(".rst") and in_kernel:
        return ".. {}"
    if name.endswith(".css"):
        return "/* {} */"
    if name.endswith(".html"):
        return "<!-- {} -->"
    if name.endswith(HASHES) or name in HASH_NAMES:
        return "# {}"
    if "." not in name and SCRIPT_SHEBANG.match(first_line):
        return "# {}"
    return None


def listed_files(root: pathlib.Path) -> Iterable[pathlib.PurePosixPath]:
    if (root / ".git").exists():
        listing = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                  "--exclude-standard"], check=True, capture_output=True).stdout
        names = sorted({name for name in listing.decode().split("\0") if name})
        return [pathlib.PurePosixPath(name) for name in names if (root / name).is_file()]
    found = []
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if any(part in SKIPPED_DIRS or part.startswith("build") for part in relative.parts[:-1]):
            continue
        if path.is_file():
            found.append(pathlib.PurePosixPath(relative.as_posix()))
    return found


def first_line_of(path: pathlib.Path) -> str:
    with path.open("rb") as stream:
        return stream.readline().decode("utf-8", "replace")


def identifier_line(relative: pathlib.PurePosixPath, first_line: str) -> Optional[str]:
    comment = comment_of(relative, first_line)
    return None if comment is None else comment.format(f"{KEY} {licence_of(relative)}")


def problem_of(root: pathlib.Path, relative: pathlib.PurePosixPath) -> Optional[str]:
    """Why the file lacks its line, or None when it has it or is no source."""
    path = root / relative
    if identifier_line(relative, first_line_of(path)) is None:
        return None
    top = path.read_text(encoding="utf-8", errors="replace").splitlines()[:NEAR_TOP]
    named = [re.search(re.escape(KEY) + r"\s*([\w.+-]+)", line) for line in top]
    named = [match.group(1) for match in named if match]
    if not named:
        return "no " + KEY + " line"
    if named[0] != licence_of(relative):
        return f"{named[0]}, not {licence_of(relative)}"
    return None


def with_identifier(text: str, line: str) -> str:
    """text with line inserted at its top, after a shebang."""
    if text.startswith("#!"):
        shebang, newline, rest = text.partition("\n")
        return shebang + "\n" + line + "\n" + rest if newline else shebang + "\n" + line + "\n"
    return line + "\n" + text


def add(root: pathlib.Path, relative: pathlib.PurePosixPath) -> None:
    path = root / relative
    raw = path.read_bytes()
    text = raw.decode("utf-8")
    line = identifier_line(relative, first_line_of(path))
    assert line is not None
    # Keep the file's own line ends (the Windows package's texts have CRLF).
    if b"\r\n" in raw:
        line = line + "\r"
    # Written in place, so an executable script stays executable.
    path.write_bytes(with_identifier(text, line).encode("utf-8"))


def main(arguments: Optional[List[str]] = None) -> int:
    arguments = sys.argv[1:] if arguments is None else arguments
    if not arguments or arguments[0] not in ("--check", "--add") or len(arguments) > 2:
        print("usage: check_spdx.py --check|--add [ROOT]", file=sys.stderr)
        return 2
    root = pathlib.Path(arguments[1] if len(arguments) > 1 else pathlib.Path(__file__).parent.parent)
    problems = []
    for relative in listed_files(root):
        problem = problem_of(root, relative)
        if problem:
            problems.append((relative, problem))
    if arguments[0] == "--add":
        for relative, problem in problems:
            if problem.startswith("no "):
                add(root, relative)
                print(f"{relative}: added")
            else:
                print(f"{relative}: {problem}: left for a person to decide", file=sys.stderr)
        return 1 if any(not problem.startswith("no ") for _, problem in problems) else 0
    for relative, problem in problems:
        print(f"{relative}: {problem}")
    if problems:
        print(f"{len(problems)} source files without the right {KEY} line; "
              f"cmake/check_spdx.py --add writes it", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
