#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""cmake/check_spdx.py finds the source files without their licence line and
writes it in each file's own comment syntax.

A scratch tree holds one file of each kind; --check must list exactly those
without the right line, --add must write the line each case expects (after a
shebang, the kernel's licence under kernel/), leave what is not source or
names another licence alone, and a second --check must pass.
"""

import contextlib
import io
import os
import pathlib
import stat
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent.parent / "cmake/check_spdx.py"
sys.path.insert(0, str(CHECK.parent))
import check_spdx  # noqa: E402

# file | its text | its first lines after --add (None: the file is left as it is)
CASES = [
    ("library/core.cpp", "int x;\n", "// SPDX-License-Identifier: MIT\nint x;\n"),
    ("library/core.h", "#pragma once\n", "// SPDX-License-Identifier: MIT\n#pragma once\n"),
    ("scripts/run.sh", "#!/usr/bin/env bash\nset -e\n",
     "#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\nset -e\n"),
    ("tests/no_shebang.sh", "echo hi\n", "# SPDX-License-Identifier: MIT\necho hi\n"),
    ("bindings/python/module.py", '"""Doc."""\n', '# SPDX-License-Identifier: MIT\n"""Doc."""\n'),
    ("tests/vm/vm-run", "#!/bin/sh\nexit 0\n", "#!/bin/sh\n# SPDX-License-Identifier: MIT\nexit 0\n"),
    ("tools/CMakeLists.txt", "add_executable(x x.c)\n", "# SPDX-License-Identifier: MIT\nadd_executable(x x.c)\n"),
    ("cmake/toolchains/mingw.cmake", "set(A 1)\n", "# SPDX-License-Identifier: MIT\nset(A 1)\n"),
    ("packaging/Config.cmake.in", "@PACKAGE_INIT@\n", "# SPDX-License-Identifier: MIT\n@PACKAGE_INIT@\n"),
    ("bindings/pascal/Unit.pas", "unit Unit;\n", "// SPDX-License-Identifier: MIT\nunit Unit;\n"),
    ("bindings/csharp/Class.cs", "namespace A {}\r\n", "// SPDX-License-Identifier: MIT\r\nnamespace A {}\r\n"),
    ("kernel/linux/driver.c", "#include <linux/hid.h>\n",
     "// SPDX-License-Identifier: GPL-2.0\n#include <linux/hid.h>\n"),
    ("kernel/linux/driver.h", "#define X 1\n", "/* SPDX-License-Identifier: GPL-2.0 */\n#define X 1\n"),
    ("kernel/linux/Kconfig", "config HID_X\n", "# SPDX-License-Identifier: GPL-2.0\nconfig HID_X\n"),
    ("kernel/linux/Documentation/x.rst", "Title\n", ".. SPDX-License-Identifier: GPL-2.0\nTitle\n"),
    ("packaging/debian/postinst", "#!/bin/sh\nset -e\n", "#!/bin/sh\n# SPDX-License-Identifier: MIT\nset -e\n"),
    ("tests/empty.py", "", "# SPDX-License-Identifier: MIT\n"),
    # Already right: near the top, after a shebang and a mode line.
    ("sim/done.py", "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n# SPDX-License-Identifier: MIT\n", None),
    # Not source: no line wanted.
    ("README.md", "# Title\n", None),
    ("library/exports.txt", "I2C_USB_Open 11\n", None),
    ("tests/fuzz/corpus/data", "\x01\x02", None),
    ("packaging/udev/70.rules", "SUBSYSTEM==\"hidraw\"\n", None),
]

# Reported by --check, but a wrong licence is for a person to decide: --add
# leaves it and fails.
WRONG = ("kernel/linux/wrong.c", "// SPDX-License-Identifier: MIT\nint y;\n")
# Too far down to count.
LOW = ("library/low.cpp", "\n\n\n\n// SPDX-License-Identifier: MIT\n")


def run(*arguments: str):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = check_spdx.main(list(arguments))
    return status, out.getvalue(), err.getvalue()


class SpdxTest(unittest.TestCase):
    def make_tree(self, entries) -> pathlib.Path:
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        root = pathlib.Path(scratch.name)
        for name, text, *_ in entries:
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(text.encode())
        return root

    def test_check_lists_exactly_the_files_without_their_line(self):
        root = self.make_tree(CASES + [WRONG, LOW])
        status, out, _ = run("--check", str(root))
        self.assertEqual(status, 1)
        listed = {line.split(":")[0] for line in out.splitlines()}
        expected = {name for name, _, after in CASES if after is not None} | {WRONG[0], LOW[0]}
        self.assertEqual(listed, expected)
        self.assertIn(f"{WRONG[0]}: MIT, not GPL-2.0", out)

    def test_add_writes_each_kind_of_line_and_then_check_passes(self):
        root = self.make_tree(CASES)
        script = root / "scripts/run.sh"
        script.chmod(script.stat().st_mode | stat.S_IXUSR)
        status, _, err = run("--add", str(root))
        self.assertEqual((status, err), (0, ""))
        for name, before, after in CASES:
            with self.subTest(file=name):
                self.assertEqual((root / name).read_bytes().decode(), before if after is None else after)
        self.assertTrue(os.access(script, os.X_OK), "the script lost its executable bit")
        self.assertEqual(run("--check", str(root))[0], 0)
        # A second --add changes nothing.
        self.assertEqual(run("--add", str(root))[1], "")

    def test_add_leaves_a_wrong_licence_and_fails(self):
        root = self.make_tree([WRONG])
        status, _, err = run("--add", str(root))
        self.assertEqual(status, 1)
        self.assertIn(WRONG[0], err)
        self.assertEqual((root / WRONG[0]).read_text(), WRONG[1])

    def test_build_trees_are_not_looked_at(self):
        root = self.make_tree([("build-win32/generated.cpp", "int z;\n"), ("out/vm-cache/x.sh", "true\n")])
        self.assertEqual(run("--check", str(root))[0], 0)

    def test_bad_command_line(self):
        for arguments in ([], ["--fix"], ["--check", "a", "b"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(run(*arguments)[0], 2)


if __name__ == "__main__":
    unittest.main()
