# SPDX-License-Identifier: MIT
"""What every test of a copy check does: the check passes on the tree, every
file it reads has a slip in the table, and each slip makes it fail naming the
file that strays.

A test module gives its check's script, the files it reads (the table
first) and its slips: (file, text in it, replaced by, words the complaint
must hold). Each case works on a scratch copy of those files.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
from typing import List, Sequence, Tuple

ROOT = pathlib.Path(__file__).resolve().parent.parent

Slip = Tuple[str, str, str, str]


class CopyCheck:
    """Mixed into a unittest.TestCase beside the class attributes below."""

    CHECK: pathlib.Path
    FILES: Sequence[str]
    SLIPS: List[Slip]
    # Whether a slip may blame only the file it was made in.
    ONLY_THE_SLIPPED_FILE_IS_BLAMED = False

    def setUp(self) -> None:
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        for relative in self.FILES:
            if not (ROOT / relative).exists():
                continue
            target = self.scratch / relative
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / relative, target)

    def run_check(self) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, str(self.CHECK), str(self.scratch)], capture_output=True, text=True)

    def make_slip(self, slip: Slip) -> str:
        """Makes the slip in the scratch copy and returns the file's text before it."""
        relative, old, new, _ = slip
        path = self.scratch / relative
        original = path.read_text(encoding="utf-8")
        self.assertIn(old, original)
        path.write_text(original.replace(old, new, 1), encoding="utf-8")
        return original

    def assert_named(self, result: subprocess.CompletedProcess, slip: Slip) -> None:
        relative, _, _, complaint = slip
        named = [line for line in result.stderr.splitlines() if line.startswith(relative) and complaint in line]
        self.assertTrue(named, result.stderr)

    def test_the_tree_agrees_with_the_table(self) -> None:
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_every_copy_is_checked(self) -> None:
        self.assertEqual({slip[0] for slip in self.SLIPS}, set(self.FILES))

    def test_each_slip_is_named(self) -> None:
        for slip in self.SLIPS:
            relative = slip[0]
            with self.subTest(file=relative, slip=slip[2]):
                if not (self.scratch / relative).exists():
                    self.skipTest("%s is not in this tree" % relative)
                original = self.make_slip(slip)
                try:
                    result = self.run_check()
                finally:
                    (self.scratch / relative).write_text(original, encoding="utf-8")
                self.assertEqual(result.returncode, 1)
                self.assert_named(result, slip)
                if self.ONLY_THE_SLIPPED_FILE_IS_BLAMED:
                    others = [line for line in result.stderr.splitlines() if not line.startswith(relative + ":")]
                    self.assertEqual(others, [], "only the copy that strays is blamed")
