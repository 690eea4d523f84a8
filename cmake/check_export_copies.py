#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every copy of the twelve exports against library/exports.txt.

Usage: check_export_copies.py [ROOT]          (ROOT: the source tree, default ..)
       check_export_copies.py --list [ROOT]   the files it reads, one per line

Prints one line per difference and exits 1 when there is any. A copy that
is not in the tree (a checkout without bindings/, say) is skipped.
"""

import pathlib
import re
import sys
from typing import Any, Callable, Dict, List, NamedTuple, Optional


class Export(NamedTuple):
    ordinal: int
    name: str
    argument_bytes: int
    result: str  # status, byte or none
    parameters: List[str]


def normalized(parameters: str) -> List[str]:
    text = re.sub(r"\s+", " ", parameters).strip()
    text = re.sub(r"\s*\*\s*", "* ", text).replace("* ,", "*,")
    if text in ("", "void"):
        return []
    return [part.strip() for part in text.split(",")]


def read_table(path: pathlib.Path) -> List[Export]:
    exports = []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        ordinal, name, argument_bytes, result, parameters = line.split(None, 4)
        exports.append(Export(int(ordinal), name, int(argument_bytes), result, normalized(parameters)))
    return exports


def table_problems(exports: List[Export]) -> List[str]:
    """The table's own rows must agree with each other."""
    problems = []
    if sorted(e.ordinal for e in exports) != list(range(1, len(exports) + 1)):
        problems.append("ordinals are not 1 to %d, each once" % len(exports))
    for e in exports:
        # Every argument takes 4 bytes of a 32-bit stdcall frame.
        if e.argument_bytes != 4 * len(e.parameters):
            problems.append("%s: %d argument bytes for %d parameters" % (e.name, e.argument_bytes, len(e.parameters)))
        if e.result not in ("status", "byte", "none"):
            problems.append("%s: unknown result %r" % (e.name, e.result))
    return problems


C_RESULT = {"status": "unsigned char", "byte": "unsigned char", "none": "void"}


def compare(expected: Dict[str, object], found: Dict[str, object], what: str) -> List[str]:
    problems = []
    for name in sorted(set(expected) - set(found)):
        problems.append("%s missing" % name)
    for name in sorted(set(found) - set(expected)):
        problems.append("%s is not one of the exports" % name)
    for name in sorted(set(expected) & set(found)):
        if expected[name] != found[name]:
            problems.append("%s: %s %s, the table says %s" % (name, what, found[name], expected[name]))
    return problems


def c_declarations(text: str, pattern: str) -> Dict[str, object]:
    return {m["name"]: (m["result"], normalized(m["parameters"]))
            for m in re.finditer(pattern, text, re.S | re.M)}


def check_header(text: str, exports: List[Export]) -> List[str]:
    pattern = (r"/\*\s*@(?P<ordinal>\d+)\.(?:(?!\*/).)*\*/\s*I2C_USB_API\s+(?P<result>[\w ]+?)\s+"
               r"I2C_USB_CALL\s+(?P<name>I2C_USB_\w+)\s*\((?P<parameters>[^)]*)\)\s*;")
    found = {m["name"]: (int(m["ordinal"]), m["result"], normalized(m["parameters"]))
             for m in re.finditer(pattern, text, re.S)}
    expected = {e.name: (e.ordinal, C_RESULT[e.result], e.parameters) for e in exports}
    return compare(expected, found, "(ordinal, result, parameters)")


def check_definitions(text: str, exports: List[Export]) -> List[str]:
    found = c_declarations(text, r"^(?P<result>unsigned char|void)\s+I2C_USB_CALL\s+(?P<name>I2C_USB_\w+)\s*"
                                 r"\((?P<parameters>[^)]*)\)")
    expected = {e.name: (C_RESULT[e.result], e.parameters) for e in exports}
    return compare(expected, found, "(result, parameters)")


def check_version_script(text: str, exports: List[Export]) -> List[str]:
    block = re.search(r"global:(.*?)local:", text, re.S)
    names = re.findall(r"(I2C_USB_\w+)\s*;", block.group(1) if block else "")
    return compare({e.name: 1 for e in exports}, {n: names.count(n) for n in names}, "listed times")


def check_def_x86(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: (int(m[1]), int(m[2])) for m in re.findall(r"^\s*(I2C_USB_\w+)@(\d+)\s+@(\d+)", text, re.M)}
    expected = {e.name: (e.argument_bytes, e.ordinal) for e in exports}
    return compare(expected, found, "(argument bytes, ordinal)")


def check_def_x64(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: int(m[1]) for m in re.findall(r"^\s*(I2C_USB_\w+)\s+@(\d+)", text, re.M)}
    return compare({e.name: e.ordinal for e in exports}, found, "ordinal")


def check_readme(text: str, exports: List[Export]) -> List[str]:
    found = {m[1]: int(m[0]) for m in re.findall(r"^\|\s*(\d+)\s*\|\s*`(I2C_USB_\w+)`\s*\|", text, re.M)}
    return compare({e.name: e.ordinal for e in exports}, found, "ordinal")


PYTHON_RESULT = {"status": "_byte", "byte": "_byte", "none": "None"}


def check_python(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: (m[1], len([a for a in m[2].split(",") if a.strip()]))
             for m in re.findall(r'"(I2C_USB_\w+)":\s*\((None|_byte),\s*\[([^\]]*)\]\)', text)}
    expected = {e.name: (PYTHON_RESULT[e.result], len(e.parameters)) for e in exports}
    return compare(expected, found, "(result, parameter count)")


PASCAL_RESULT = {"Boolean": "status", "ByteBool": "status", "Byte": "byte", None: "none"}


def pascal_parameter_count(parameters: Optional[str]) -> int:
    count = 0
    for group in (parameters or "").split(";"):
        if ":" not in group:
            continue
        names, kind = group.split(":", 1)
        # An open array passes its address and its last index.
        count += len(names.split(",")) * (2 if "array of" in kind else 1)
    return count


def check_pascal(text: str, exports: List[Export]) -> List[str]:
    interface = text.split("implementation", 1)[0]
    pattern = (r"^\s*(?P<kind>function|procedure)\s+(?P<name>I2C_USB_\w+)\s*(?:\((?P<parameters>[^)]*)\))?"
               r"\s*(?::\s*(?P<result>\w+))?\s*;")
    found = {m["name"]: (PASCAL_RESULT.get(m["result"], m["result"]), pascal_parameter_count(m["parameters"]))
             for m in re.finditer(pattern, interface, re.M)}
    expected = {e.name: (e.result, len(e.parameters)) for e in exports}
    problems = compare(expected, found, "(result, parameter count)")
    bound = dict(re.findall(r"(I2C_USB_\w+)\s*;\s*external\s+\w+\s+name\s+'(\w+)'", text))
    problems += compare({e.name: e.name for e in exports}, bound, "bound to")
    return problems


CSHARP_RESULT = {"status": "bool", "byte": "byte", "none": "void"}


def check_csharp(text: str, exports: List[Export]) -> List[str]:
    # Attributes such as [In, Out] hold commas of their own.
    found = {m[1]: (m[0], len([p for p in re.sub(r"\[[^\]]*\]", "", m[2]).split(",") if p.strip()]))
             for m in re.findall(r"static\s+extern\s+(bool|byte|void)\s+(I2C_USB_\w+)\s*\(([^)]*)\)\s*;", text)}
    expected = {e.name: (CSHARP_RESULT[e.result], len(e.parameters)) for e in exports}
    return compare(expected, found, "(result, parameter count)")


ABI_TEST_RESULT = {"status": "BooleanResult", "byte": "ByteResult", "none": "NoResult"}


def check_abi_test(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: (int(m[1]), int(m[2]), m[3])
             for m in re.findall(r"EXPORT\((I2C_USB_\w+),\s*(\d+),\s*(\d+),.*?(\w+Result)", text)}
    expected = {e.name: (e.ordinal, e.argument_bytes, ABI_TEST_RESULT[e.result]) for e in exports}
    return compare(expected, found, "(ordinal, argument bytes, result)")


COPIES: Dict[str, Callable[[str, List[Export]], List[str]]] = {
    "library/MOZAVIN_I2C_USB.h": check_header,
    "library/exports.cpp": check_definitions,
    "library/linux/exports.map": check_version_script,
    "library/windows/MOZAVIN_I2C_USB_x86.def": check_def_x86,
    "library/windows/MOZAVIN_I2C_USB_x64.def": check_def_x64,
    "tests/windows/abi_test.c": check_abi_test,
    "docs/library.md": check_readme,
    "bindings/python/mozavin_i2c_usb/_library.py": check_python,
    "bindings/pascal/MOZAVIN_I2C_USB.pas": check_pascal,
    "bindings/csharp/MozavinI2CUsb.cs": check_csharp,
}


def run(table: str, copies: Dict[str, Callable[[str, List[Any]], List[str]]],
        problems_of: Callable[[List[Any]], List[str]], arguments: List[str],
        read: Callable[[pathlib.Path], List[Any]] = read_table) -> int:
    """A check's command line: --list prints the files it reads; otherwise
    every copy under ROOT is compared with the table (its rows as read
    gives them), and each difference is printed as FILE: PROBLEM."""
    listing = arguments[:1] == ["--list"]
    arguments = arguments[1:] if listing else arguments
    root = pathlib.Path(arguments[0] if arguments else pathlib.Path(__file__).parent.parent)
    if listing:
        for relative in [table, *copies]:
            if (root / relative).exists():
                print(root / relative)
        return 0
    exports = read(root / table)
    problems = [table + ": " + p for p in problems_of(exports)]
    for relative, check in copies.items():
        path = root / relative
        if path.exists():
            problems += ["%s: %s" % (relative, p) for p in check(path.read_text(encoding="utf-8"), exports)]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def main() -> int:
    return run("library/exports.txt", COPIES, table_problems, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
