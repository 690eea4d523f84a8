#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every copy of the failure causes against library/failures.txt.

Usage: check_failure_copies.py [ROOT]          (ROOT: the source tree, default ..)
       check_failure_copies.py --list [ROOT]   the files it reads, one per line

Prints one line per difference and exits 1 when there is any. A copy that
is not in the tree (a checkout without bindings/, say) is skipped.
"""

import errno
import pathlib
import re
import sys
from typing import Callable, Dict, List, NamedTuple, Optional, Tuple

OWN = "-"  # the system's own code of the failed open
WINERROR = pathlib.Path("/usr/share/mingw-w64/include/winerror.h")


class Cause(NamedTuple):
    name: str
    errno: str  # ENXIO, or OWN
    windows: str  # ERROR_GEN_FAILURE, or OWN
    number: str  # 31, or OWN
    words: str


def read_table(path: pathlib.Path) -> List[Cause]:
    causes = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, errno_name, windows, number, words = line.split(None, 4)
        causes.append(Cause(name, errno_name, windows, number, words.strip()))
    return causes


def table_problems(causes: List[Cause]) -> List[str]:
    """The table's own rows must agree with each other and with this system's errno."""
    problems = []
    names = [c.name for c in causes]
    for name in sorted({n for n in names if names.count(n) > 1}):
        problems.append("%s is listed more than once" % name)
    for c in causes:
        if (c.errno == OWN) != (c.windows == OWN) or (c.windows == OWN) != (c.number == OWN):
            problems.append("%s: either every code is the system's own (-) or none" % c.name)
        if c.errno != OWN and not hasattr(errno, c.errno):
            problems.append("%s: %s is no errno name" % (c.name, c.errno))
        if c.number != OWN and not c.number.isdigit():
            problems.append("%s: Windows code %s is no number" % (c.name, c.number))
    coded = fixed(causes)
    for i, c in enumerate(coded):
        for o in coded[i + 1:]:
            # A code read back must stand for the same causes on both systems.
            if (o.errno == c.errno) != (o.windows == c.windows) or (o.windows == c.windows) != (o.number == c.number):
                problems.append("%s and %s share some of their codes but not all" % (c.name, o.name))
    # The Windows numbers as the system's headers give them, where mingw-w64 is installed.
    if WINERROR.exists():
        defined = dict(re.findall(r"^#define\s+(ERROR_\w+)\s+__MSABI_LONG\((\d+)\)", WINERROR.read_text(), re.M))
        for c in coded:
            if defined.get(c.windows, c.number) != c.number:
                problems.append("%s: %s is %s in winerror.h" % (c.name, c.windows, defined[c.windows]))
    words = [c.words for c in causes]
    for w in sorted({w for w in words if words.count(w) > 1}):
        problems.append("the words %r are given to more than one cause" % w)
    return problems


def readable(causes: List[Cause]) -> List[Cause]:
    """The causes a caller tells apart by the code alone: the first of each code."""
    seen = set()
    result = []
    for c in causes:
        if c.errno == OWN or c.errno not in seen:
            result.append(c)
            seen.add(c.errno)
    return result


def fixed(causes: List[Cause]) -> List[Cause]:
    return [c for c in causes if c.errno != OWN]


def compare(expected: Dict[str, object], found: Dict[str, object], what: str, kind: str = "causes") -> List[str]:
    problems = []
    for name in sorted(set(expected) - set(found)):
        problems.append("%s missing" % name)
    for name in sorted(set(found) - set(expected)):
        problems.append("%s is not one of the %s" % (name, kind))
    for name in sorted(set(expected) & set(found)):
        if expected[name] != found[name]:
            problems.append("%s: %s %s, the table says %s" % (name, what, found[name], expected[name]))
    return problems


def block(text: str, start: str) -> str:
    """From the line holding start to the first line that closes it at its indentation."""
    found = re.compile(r"^([ \t]*)" + re.escape(start), re.M).search(text)
    if not found:
        return ""
    at, indent = found.start(), found.group(1)
    end = re.compile(r"^" + re.escape(indent) + r"}", re.M).search(text, at)
    return text[at:end.start() if end else len(text)]


def enum_members(text: str, start: str) -> Dict[str, int]:
    body = block(text, start)
    body = re.sub(r"//[^\n]*|/// [^\n]*", "", body.split("{", 1)[1] if "{" in body else "")
    names = re.findall(r"^\s*(\w+)\s*(?:=[^,\n]*)?,?\s*$", body, re.M)
    return {n: names.count(n) for n in names}


def switch_codes(body: str, label: str, default: str) -> Dict[str, str]:
    """Each case label's code: the constant it sets or returns, OWN for the
    system's own, default where it breaks out to the default."""
    codes = {}
    for group, statement in re.findall(r"((?:case\s+%s\w+:\s*)+)([^;]*);" % re.escape(label), body):
        if "systemError" in statement:
            code = OWN
        elif re.search(r"\b(E[A-Z0-9]+|ERROR_\w+)\b", statement):
            code = re.search(r"\b(E[A-Z0-9]+|ERROR_\w+)\b", statement).group(1)
        else:
            code = default
        for name in re.findall(re.escape(label) + r"(\w+):", group):
            codes[name] = code
    codes.pop("None", None)
    return codes


def check_failure_enum(text: str, causes: List[Cause]) -> List[str]:
    found = enum_members(text, "enum class Failure")
    return compare({c.name: 1 for c in causes} | {"None": 1}, found, "listed times")


def check_errno_codes(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "int ErrnoFor(")
    last = re.findall(r"return\s+(E[A-Z0-9]+)\s*;", body)
    found = switch_codes(body, "Failure::", last[-1] if last else "?")
    return compare({c.name: c.errno for c in causes}, found, "errno")


def check_windows_library(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "void SetCallerError(")
    default = re.search(r"DWORD\s+code\s*=\s*(ERROR_\w+)", body)
    found = switch_codes(body, "Failure::", default.group(1) if default else "?")
    return compare({c.name: c.windows for c in causes}, found, "code")


def cxx_words(expression: str) -> str:
    """A C++ string expression with every part that is not a literal as {}."""
    parts = re.split(r"\s*\+\s*", expression.strip())
    return "".join(p[1:-1].replace('\\"', '"') if p.startswith('"') and p.endswith('"') else "{}" for p in parts)


def check_tool_words(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "std::string CauseText(")
    found = {name: cxx_words(expression) for name, expression in
             re.findall(r"case\s+Cause::(\w+):\s*return\s+([^;]*);", body)}
    found.pop("SystemError", None)  # the system's own words
    expected = {c.name: c.words.replace("the time-out", "{} ms") for c in fixed(causes)}
    expected["None"] = ""
    return compare(expected, found, "words", "causes")


def check_python_windows(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "_WINDOWS_CAUSES = {")
    found = {number: (name, windows) for number, name, windows in
             re.findall(r"^\s*(\d+):\s*errno\.(\w+),\s*#\s*(ERROR_\w+)", body, re.M)}
    expected = {c.number: (c.errno, c.windows) for c in readable(fixed(causes))}
    return compare(expected, found, "(errno, name)", "Windows codes of the causes")


def check_python_words(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "_CAUSES = {")
    found = dict(re.findall(r'^\s*errno\.(\w+):\s*"((?:[^"\\]|\\.)*)"', body, re.M))
    return compare({c.errno: c.words for c in readable(fixed(causes))}, found, "words", "errno values of the causes")


def handle_name(name: str) -> str:
    """The handle library's constant for a cause: AdapterGone is I2C_USBH_ADAPTER_GONE."""
    return "I2C_USBH_" + re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper()


def check_handle_header(text: str, causes: List[Cause]) -> List[str]:
    """The causes as numbers, in the table's order from 1 on (0 is success)."""
    body = block(text, "enum I2C_USBH_Cause {")
    found = {name: int(number) for name, number in re.findall(r"^\s*(I2C_USBH_\w+)\s*=\s*(\d+)", body, re.M)}
    expected = {handle_name(c.name): i + 1 for i, c in enumerate(causes)} | {"I2C_USBH_OK": 0}
    return compare(expected, found, "number")


def check_handle_words(text: str, causes: List[Cause]) -> List[str]:
    body = block(text, "const char* I2C_USBH_CALL I2C_USBH_CauseText(")
    found = dict(re.findall(r'case\s+(I2C_USBH_\w+):\s*return\s+"((?:[^"\\]|\\.)*)"', body))
    expected = {handle_name(c.name): c.words for c in causes} | {"I2C_USBH_OK": "no failure"}
    return compare(expected, found, "words")


def check_csharp(text: str, causes: List[Cause]) -> List[str]:
    known = readable(fixed(causes))
    problems = compare({c.name: 1 for c in known} | {"Other": 1}, enum_members(text, "public enum FailureCause"),
                       "listed times")
    of = block(text, "public static FailureCause Of(")
    windows, _, linux = of.partition("else")
    pattern = r"case\s+(\d+):\s*return\s+FailureCause\.(\w+);\s*//\s*(\w+)"
    found = {number: (name, code) for number, name, code in re.findall(pattern, windows)}
    problems += compare({c.number: (c.name, c.windows) for c in known}, found, "(cause, name)", "Windows codes")
    found = {number: (name, code) for number, name, code in re.findall(pattern, linux)}
    problems += compare({str(getattr(errno, c.errno)): (c.name, c.errno) for c in known}, found,
                        "(cause, name)", "errno values")
    describe = block(text, "public static string Describe(")
    found = dict(re.findall(r'case\s+FailureCause\.(\w+):\s*return\s+"((?:[^"\\]|\\.)*)"\s*;', describe))
    problems += compare({c.name: c.words for c in known}, found, "words")
    return problems


def rows_by_words(rows: List[Tuple[str, str, str, str]], causes: List[Cause], exact: bool) -> List[str]:
    """Matches each row to the cause whose words it gives (a document may
    explain further after them) and compares the codes."""
    problems = []
    found = {}
    for words, errno_name, windows, number in rows:
        cause = next((c for c in causes if words == c.words or
                      (not exact and words.startswith(c.words) and not words[len(c.words):][:1].isalnum())), None)
        if cause is None:
            problems.append("the row %r gives the words of no cause" % words)
        else:
            found[cause.name] = (errno_name, windows, number)
    problems += compare({c.name: (c.errno, c.windows, c.number) for c in causes}, found,
                        "(errno, Windows code, number)")
    return problems


def check_header(text: str, causes: List[Cause]) -> List[str]:
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if re.match(r"^ \*\s+cause\s+Linux\s+Windows\s*$", line)), None)
    if start is None:
        return ["no table of causes (a line \" *   cause   Linux   Windows\")"]
    rows = []
    pending = ""
    for line in lines[start + 1:]:
        # Kept indented: a row's codes may stand below the end of its words.
        content = line[2:].rstrip() if line.startswith(" *") else ""
        if not content.strip():
            break
        coded = re.match(r"(.*?)\s{2,}(E[A-Z0-9]+)\s+(ERROR_\w+) \((\d+)\)$", content)
        own = re.match(r"(.*?)\s{2,}the system's own code", content)
        if coded:
            rows.append((" ".join((pending + coded.group(1)).split()), coded.group(2), coded.group(3), coded.group(4)))
        elif own:
            rows.append((" ".join((pending + own.group(1)).split()), OWN, OWN, OWN))
        else:
            pending += content.strip() + " "
            continue
        pending = ""
    return rows_by_words(rows, causes, exact=True)


def check_readme(text: str, causes: List[Cause]) -> List[str]:
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if re.match(r"^\|\s*cause\s*\|\s*Linux\s*\|\s*Windows\s*\|", line)),
                 None)
    if start is None:
        return ["no table of causes (| cause | Linux | Windows |)"]
    rows = []
    for line in lines[start + 1:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or set(cells[0]) <= set("-: "):
            continue
        errno_cell = re.fullmatch(r"`(E[A-Z0-9]+)`", cells[1])
        windows_cell = re.fullmatch(r"`(ERROR_\w+)` \((\d+)\)", cells[2])
        rows.append((cells[0], errno_cell.group(1) if errno_cell else OWN,
                     windows_cell.group(1) if windows_cell else OWN, windows_cell.group(2) if windows_cell else OWN))
    return rows_by_words(rows, causes, exact=False)


COPIES: Dict[str, Callable[[str, List[Cause]], List[str]]] = {
    "library/failure.h": check_failure_enum,
    "library/linux/errno_codes.cpp": check_errno_codes,
    "library/windows/platform_windows.cpp": check_windows_library,
    "library/MOZAVIN_I2C_USB.h": check_header,
    "docs/library.md": check_readme,
    "tools/i2c-usb/connection.cpp": check_tool_words,
    "bindings/python/mozavin_i2c_usb/_library.py": check_python_windows,
    "bindings/python/mozavin_i2c_usb/_errors.py": check_python_words,
    "bindings/csharp/MozavinI2CUsb.cs": check_csharp,
    "library/handles/MOZAVIN_I2C_USB_Handles.h": check_handle_header,
    "library/handles/exports.cpp": check_handle_words,
}


def main(arguments: Optional[List[str]] = None) -> int:
    arguments = sys.argv[1:] if arguments is None else arguments
    listing = arguments[:1] == ["--list"]
    arguments = arguments[1:] if listing else arguments
    root = pathlib.Path(arguments[0] if arguments else pathlib.Path(__file__).parent.parent)
    if listing:
        for relative in ["library/failures.txt", *COPIES]:
            if (root / relative).exists():
                print(root / relative)
        return 0
    causes = read_table(root / "library/failures.txt")
    problems = ["library/failures.txt: " + p for p in table_problems(causes)]
    # The copies are compared only with a table that holds together.
    for relative, check in COPIES.items() if not problems else []:
        path = root / relative
        if path.exists():
            problems += ["%s: %s" % (relative, p) for p in check(path.read_text(encoding="utf-8"), causes)]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
