#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks every copy of the handle library's causes against
library/failures.txt: the header's enum and exports.cpp's texts, the
Python module's map to errno values, and the Pascal and C# constants.

The handle library's causes are the core's failures, number for number:
the table's rows in order are causes 1 to N, and 0 is success.

Usage: check_handle_causes.py [ROOT]          (ROOT: the source tree, default ..)
       check_handle_causes.py --list [ROOT]   the files it reads, one per line

Prints one line per difference and exits 1 when there is any. A copy that
is not in the tree is skipped.
"""

import pathlib
import re
import sys
from typing import Callable, Dict, List, NamedTuple

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_failure_copies  # noqa: E402
from check_export_copies import run  # noqa: E402

TABLE = "library/failures.txt"


class Cause(NamedTuple):
    number: int
    name: str  # NotAcknowledged
    errno: str  # ENXIO, or "-": the system's own code
    words: str


def read_table(path: pathlib.Path) -> List[Cause]:
    """The table's rows, numbered from 1 as the handle library's causes are."""
    return [Cause(number, row.name, row.errno, row.words)
            for number, row in enumerate(check_failure_copies.read_table(path), 1)]


def table_problems(causes: List[Cause]) -> List[str]:
    # A name twice would give two causes one spelling in every copy.
    names = [c.name for c in causes]
    return [f"{name} twice" for name in sorted(set(names)) if names.count(name) > 1]


def upper(name: str) -> str:
    """NotAcknowledged -> NOT_ACKNOWLEDGED, as the C and Pascal names spell it."""
    return re.sub(r"(?<!^)(?=[A-Z])", "_", name).upper()


def compare(expected: Dict[str, object], found: Dict[str, object]) -> List[str]:
    problems = []
    for key, value in expected.items():
        if key not in found:
            problems.append(f"{key} missing")
        elif found[key] != value:
            problems.append(f"{key}: {found[key]!r}, expected {value!r}")
    problems += [f"{key} is no cause of the table" for key in found if key not in expected]
    return problems


def numbered(causes: List[Cause], spell: Callable[[str], str], success: str) -> Dict[str, object]:
    return {success: 0} | {spell(c.name): c.number for c in causes}


def check_header(text: str, causes: List[Cause]) -> List[str]:
    body = re.search(r"enum I2C_USBH_Cause \{(.*?)\};", text, re.S)
    found = {m[0]: int(m[1]) for m in re.findall(r"(I2C_USBH_\w+)\s*=\s*(\d+)", body.group(1) if body else "")}
    return compare(numbered(causes, lambda n: "I2C_USBH_" + upper(n), "I2C_USBH_OK"), found)


def check_texts(text: str, causes: List[Cause]) -> List[str]:
    found = dict(re.findall(r'case (I2C_USBH_\w+): return "([^"]*)";', text))
    expected = {"I2C_USBH_OK": "no failure"} | {"I2C_USBH_" + upper(c.name): c.words for c in causes}
    return compare(expected, found)


# The unit's constants that are no causes.
PASCAL_OTHERS = ("I2C_USBH_TEXT_ROOM", "I2C_USBH_MAX_MESSAGES")


def check_pascal(text: str, causes: List[Cause]) -> List[str]:
    found = {m[0]: int(m[1]) for m in re.findall(r"^\s*(I2C_USBH_\w+)\s*=\s*(\d+);", text, re.M)
             if m[0] not in PASCAL_OTHERS}
    return compare(numbered(causes, lambda n: "I2C_USBH_" + upper(n), "I2C_USBH_OK"), found)


def check_csharp(text: str, causes: List[Cause]) -> List[str]:
    body = re.search(r"enum HandleCause\s*\{(.*?)\}", text, re.S)
    found = {m[0]: int(m[1]) for m in re.findall(r"(\w+)\s*=\s*(\d+)", body.group(1) if body else "")}
    return compare(numbered(causes, lambda n: n, "Ok"), found)


def check_python(text: str, causes: List[Cause]) -> List[str]:
    """_CAUSES maps each number to its errno; the system's own code has a name of its own."""
    body = re.search(r"_CAUSES = \{(.*?)\}", text, re.S)
    found: Dict[str, object] = {m[0]: "errno." + m[1] for m in re.findall(r"(\d+): errno\.(\w+)", body.group(1) if body
                                                                         else "")}
    system = re.search(r"^_SYSTEM_ERROR = (\d+)", text, re.M)
    if system:
        found[system.group(1)] = "the system's own code"
    expected = {str(c.number): "the system's own code" if c.errno == "-" else "errno." + c.errno for c in causes}
    return compare(expected, found)


COPIES: Dict[str, Callable[[str, List[Cause]], List[str]]] = {
    "library/handles/MOZAVIN_I2C_USB_Handles.h": check_header,
    "library/handles/exports.cpp": check_texts,
    "bindings/python/mozavin_i2c_usb/_handles.py": check_python,
    "bindings/pascal/MOZAVIN_I2C_USB_Handles.pas": check_pascal,
    "bindings/csharp/MozavinI2CUsbHandles.cs": check_csharp,
}


def main() -> int:
    return run(TABLE, COPIES, table_problems, sys.argv[1:], read=read_table)


if __name__ == "__main__":
    sys.exit(main())
