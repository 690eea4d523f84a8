# SPDX-License-Identifier: MIT
"""A Python program's capture, over the shared library and its built-in
simulated adapter, replayed by i2c-usb without a difference. The module
finds the handle library beside the library, as an install has it, so a
register read is one transaction of two messages.

Arguments: the i2c-usb program. MOZAVIN_I2C_USB_LIBRARY names the library.
"""
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
os.environ["MOZAVIN_I2C_USB_DEVICE"] = "simulated"

with tempfile.TemporaryDirectory() as work:
    capture = os.path.join(work, "python.cap")
    os.environ["MOZAVIN_I2C_USB_CAPTURE"] = capture
    import mozavin_i2c_usb as i2c

    with i2c.Adapter() as adapter:
        adapter.write_register(0x50, 0x20, b"\x01\x02\x03")
        read = adapter.read_register(0x50, 0x20, 3)
        try:
            adapter.read(0x22, 1)
            absent = None
        except OSError as error:
            absent = error
    del os.environ["MOZAVIN_I2C_USB_CAPTURE"]
    assert read == b"\x01\x02\x03", read
    assert absent is not None, "a chip answered at 0x22"

    with open(capture, encoding="ascii") as file:
        lines = [line.split(": ", 1)[1] for line in file.read().splitlines()]
    assert lines == [
        "i2c-0 #0 a=050 f=0000 l=4 [20-01-02-03] ok",
        "i2c-0 #0 a=050 f=0000 l=1 [20] ok",
        "i2c-0 #1 a=050 f=0001 l=3 [01-02-03] ok",
        "i2c-0 #0 a=022 f=0001 l=1 [] NotAcknowledged done=0",
    ], lines

    replay = subprocess.run([TOOL, "replay", capture], capture_output=True, text=True, check=False)
    assert replay.returncode == 0, replay.stdout + replay.stderr
    assert replay.stdout == "4 messages in 3 turns replayed, as captured\n", replay.stdout
print("ok: the capture of a Python program replays as captured")
