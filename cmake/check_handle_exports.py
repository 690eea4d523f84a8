#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every copy of the handle library's exports against
library/handles/exports.txt: the header, the definitions, the Linux version
script, the two .def files, the Windows ABI test and the Pascal and C#
declarations.

Usage: check_handle_exports.py [ROOT]          (ROOT: the source tree, default ..)
       check_handle_exports.py --list [ROOT]   the files it reads, one per line

Prints one line per difference and exits 1 when there is any. A copy that
is not in the tree is skipped. The table and the comparison are read as
check_export_copies.py reads the twelve exports'.
"""

import pathlib
import re
import sys
from typing import Callable, Dict, List

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from check_export_copies import Export, compare, normalized, run  # noqa: E402

NAME = r"I2C_USBH_\w+"
C_RESULT = {"cause": "int32_t", "text": "const char*"}


def table_problems(exports: List[Export]) -> List[str]:
    problems = []
    if sorted(e.ordinal for e in exports) != list(range(1, len(exports) + 1)):
        problems.append("ordinals are not 1 to %d, each once" % len(exports))
    for e in exports:
        if e.argument_bytes != 4 * len(e.parameters):
            problems.append("%s: %d argument bytes for %d parameters" % (e.name, e.argument_bytes, len(e.parameters)))
        if e.result not in C_RESULT:
            problems.append("%s: unknown result %r" % (e.name, e.result))
    return problems


def result_type(text: str) -> str:
    return re.sub(r"\s*\*", "*", text.strip())


def check_header(text: str, exports: List[Export]) -> List[str]:
    pattern = (r"/\*\s*@(?P<ordinal>\d+)\.(?:(?!\*/).)*\*/\s*I2C_USBH_API\s+(?P<result>[\w *]+?)\s*"
               r"I2C_USBH_CALL\s+(?P<name>" + NAME + r")\s*\((?P<parameters>[^)]*)\)\s*;")
    found = {m["name"]: (int(m["ordinal"]), result_type(m["result"]), normalized(m["parameters"]))
             for m in re.finditer(pattern, text, re.S)}
    expected = {e.name: (e.ordinal, C_RESULT.get(e.result), e.parameters) for e in exports}
    return compare(expected, found, "(ordinal, result, parameters)")


def check_definitions(text: str, exports: List[Export]) -> List[str]:
    pattern = (r"^(?P<result>int32_t|const char\s*\*)\s*I2C_USBH_CALL\s+(?P<name>" + NAME + r")\s*"
               r"\((?P<parameters>[^)]*)\)")
    found = {m["name"]: (result_type(m["result"]), normalized(m["parameters"]))
             for m in re.finditer(pattern, text, re.S | re.M)}
    expected = {e.name: (C_RESULT.get(e.result), e.parameters) for e in exports}
    return compare(expected, found, "(result, parameters)")


def check_version_script(text: str, exports: List[Export]) -> List[str]:
    block = re.search(r"global:(.*?)local:", text, re.S)
    names = re.findall(r"(" + NAME + r")\s*;", block.group(1) if block else "")
    return compare({e.name: 1 for e in exports}, {n: names.count(n) for n in names}, "listed times")


def check_def_x86(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: (int(m[1]), int(m[2])) for m in re.findall(r"^\s*(" + NAME + r")@(\d+)\s+@(\d+)", text, re.M)}
    return compare({e.name: (e.argument_bytes, e.ordinal) for e in exports}, found, "(argument bytes, ordinal)")


def check_def_x64(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: int(m[1]) for m in re.findall(r"^\s*(" + NAME + r")\s+@(\d+)", text, re.M)}
    return compare({e.name: e.ordinal for e in exports}, found, "ordinal")


ABI_TEST_RESULT = {"cause": "CauseResult", "text": "TextResult"}


def check_abi_test(text: str, exports: List[Export]) -> List[str]:
    found = {m[0]: (int(m[1]), int(m[2]), m[3])
             for m in re.findall(r"EXPORT5?\((" + NAME + r"),\s*(\d+),\s*(\d+),.*?(\w+Result)", text)}
    expected = {e.name: (e.ordinal, e.argument_bytes, ABI_TEST_RESULT.get(e.result)) for e in exports}
    return compare(expected, found, "(ordinal, argument bytes, result)")


PASCAL_RESULT = {"LongInt": "cause", "PAnsiChar": "text"}


def pascal_parameter_count(parameters: str) -> int:
    """Each name of each group counts once; an untyped parameter (const
    Data) passes its address."""
    count = 0
    for group in (parameters or "").split(";"):
        names = group.split(":", 1)[0]
        names = re.sub(r"^\s*(const|var|out)\s+", "", names)
        count += len([n for n in names.split(",") if n.strip()])
    return count


def check_pascal(text: str, exports: List[Export]) -> List[str]:
    interface = text.split("implementation", 1)[0]
    pattern = (r"^\s*function\s+(?P<name>" + NAME + r")\s*\((?P<parameters>[^)]*)\)\s*:\s*(?P<result>\w+)\s*;"
               r"\s*stdcall\s*;")
    found = {m["name"]: (PASCAL_RESULT.get(m["result"], m["result"]), pascal_parameter_count(m["parameters"]))
             for m in re.finditer(pattern, interface, re.M)}
    expected = {e.name: (e.result, len(e.parameters)) for e in exports}
    problems = compare(expected, found, "(result, parameter count, stdcall)")
    bound = dict(re.findall(r"(" + NAME + r")\s*;\s*external\s+\w+\s+name\s+'(\w+)'", text))
    problems += compare({e.name: e.name for e in exports}, bound, "bound to")
    return problems


CSHARP_RESULT = {"int": "cause", "IntPtr": "text"}


def check_csharp(text: str, exports: List[Export]) -> List[str]:
    # Attributes such as [In, Out] hold commas of their own.
    found = {m[1]: (CSHARP_RESULT.get(m[0], m[0]),
                    len([p for p in re.sub(r"\[[^\]]*\]", "", m[2]).split(",") if p.strip()]))
             for m in re.findall(r"static\s+extern\s+(\w+)\s+(" + NAME + r")\s*\(([^)]*)\)\s*;", text)}
    expected = {e.name: (e.result, len(e.parameters)) for e in exports}
    return compare(expected, found, "(result, parameter count)")


TABLE = "library/handles/exports.txt"
COPIES: Dict[str, Callable[[str, List[Export]], List[str]]] = {
    "library/handles/MOZAVIN_I2C_USB_Handles.h": check_header,
    "library/handles/exports.cpp": check_definitions,
    "library/handles/linux/exports.map": check_version_script,
    "library/handles/windows/MOZAVIN_I2C_USB_Handles_x86.def": check_def_x86,
    "library/handles/windows/MOZAVIN_I2C_USB_Handles_x64.def": check_def_x64,
    "tests/handles/windows_abi_test.c": check_abi_test,
    "bindings/pascal/MOZAVIN_I2C_USB_Handles.pas": check_pascal,
    "bindings/csharp/MozavinI2CUsbHandles.cs": check_csharp,
}


def main() -> int:
    return run(TABLE, COPIES, table_problems, sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
