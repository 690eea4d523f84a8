#!/usr/bin/env python3
"""The export-copy check passes on the tree and names each copy that strays.

Each case copies the tree's copies into a scratch root, makes one slip a
maintainer could make, and expects the check to fail naming that file.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
CHECK = ROOT / "cmake/check_export_copies.py"

sys.path.insert(0, str(CHECK.parent))
import check_export_copies  # noqa: E402

# file | text in it | replaced by | words the complaint must hold
SLIPS = [
    ("library/MOZAVIN_I2C_USB.h", "/* @9. Writes", "/* @7. Writes", "I2C_USB_Write"),
    ("library/MOZAVIN_I2C_USB.h", "const unsigned char* data, int32_t last_index);",
     "unsigned char* data, int32_t last_index);", "I2C_USB_Write"),
    ("library/MOZAVIN_I2C_USB.h", "#ifdef __cplusplus\n}",
     "/* @13. New. */\nI2C_USB_API void I2C_USB_CALL I2C_USB_Reset(void);\n#ifdef __cplusplus\n}",
     "I2C_USB_Reset is not one of the exports"),
    ("library/exports.cpp", "unsigned char* data,\n                                        int32_t last_index",
     "unsigned char* data,\n                                        int last_index", "I2C_USB_Read"),
    ("library/linux/exports.map", "    I2C_USB_GetBuffer;\n", "", "I2C_USB_GetBuffer missing"),
    ("library/windows/MOZAVIN_I2C_USB_x86.def", "I2C_USB_Read@16", "I2C_USB_Read@12", "I2C_USB_Read"),
    ("library/windows/MOZAVIN_I2C_USB_x64.def", "I2C_USB_Close @10", "I2C_USB_Close @11", "I2C_USB_Close"),
    ("tests/windows/abi_test.c", "EXPORT(I2C_USB_Read, 8, 16,", "EXPORT(I2C_USB_Read, 8, 12,", "I2C_USB_Read"),
    ("README.md", "| 12 | `I2C_USB_Present`", "| 13 | `I2C_USB_Present`", "I2C_USB_Present"),
    ("bindings/python/mozavin_i2c_usb/_library.py", '"I2C_USB_FillBuffer": (None, [_byte])',
     '"I2C_USB_FillBuffer": (_byte, [_byte])', "I2C_USB_FillBuffer"),
    ("bindings/pascal/MOZAVIN_I2C_USB.pas", "const Data: array of Byte", "const Data: Pointer", "I2C_USB_Write"),
    ("bindings/pascal/MOZAVIN_I2C_USB.pas", "name 'I2C_USB_Open';", "name 'I2C_USB_Opened';", "I2C_USB_Open"),
    ("bindings/csharp/MozavinI2CUsb.cs", "extern byte I2C_USB_GetBuffer", "extern int I2C_USB_GetBuffer",
     "I2C_USB_GetBuffer missing"),
    ("library/exports.txt", "I2C_USB_Write             16", "I2C_USB_Write             12",
     "I2C_USB_Write: 12 argument bytes for 4 parameters"),
]


def run_check(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class ExportCopies(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        for relative in ["library/exports.txt", *check_export_copies.COPIES]:
            if not (ROOT / relative).exists():
                continue
            target = self.scratch / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / relative, target)

    def test_the_tree_agrees_with_the_table(self) -> None:
        result = run_check(self.scratch)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_copy_is_checked(self) -> None:
        self.assertEqual({slip[0] for slip in SLIPS}, {"library/exports.txt", *check_export_copies.COPIES})

    def test_each_slip_is_named(self) -> None:
        for relative, old, new, complaint in SLIPS:
            with self.subTest(file=relative, slip=new):
                path = self.scratch / relative
                if not path.exists():
                    self.skipTest("%s is not in this tree" % relative)
                original = path.read_text(encoding="utf-8")
                self.assertIn(old, original)
                path.write_text(original.replace(old, new, 1), encoding="utf-8")
                try:
                    result = run_check(self.scratch)
                finally:
                    path.write_text(original, encoding="utf-8")
                self.assertEqual(result.returncode, 1)
                named = [line for line in result.stderr.splitlines() if line.startswith(relative) and complaint in line]
                self.assertTrue(named, result.stderr)


if __name__ == "__main__":
    unittest.main()
