#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A user-space client of an I2C bus through /dev/i2c-N, for the driver's
tests: smbus2 (Debian's python3-smbus2) for the SMBus calls and i2c_rdwr,
a plain ioctl for the bus's time-out.

Usage: i2c_client.py BUS < OPERATIONS

Reads one operation per line, "NAME ARGS..." (see OPERATIONS; numbers in
decimal or 0x hex), runs them in order on one open /dev/i2c-BUS and prints
one line for each: its result (hex bytes, a number, "done"), or "errno NAME"
when the kernel refused it. One process for many operations: starting
Python is what costs most in the emulated VM.
"""
import errno
import fcntl
import shlex
import subprocess
import sys
import time

from smbus2 import SMBus, i2c_msg

I2C_TIMEOUT = 0x0702  # in units of 10 ms


def number(text):
    return int(text, 0)


def hex_bytes(values):
    return " ".join(f"{value:02x}" for value in values)


def rdwr(bus, address, *items):
    """i2c_rdwr with one message per item: wHEX,HEX... or rCOUNT."""
    messages = []
    for item in items:
        if item.startswith("w"):
            messages.append(i2c_msg.write(address, [number(b) for b in item[1:].split(",") if b]))
        else:
            messages.append(i2c_msg.read(address, number(item[1:])))
    bus.i2c_rdwr(*messages)
    return " | ".join(hex_bytes(list(m)) for m in messages if m.flags & 1)


def hammer(bus, address, first, count):
    """count i2c block reads of the EEPROM at offsets first.., each checked
    against the pattern the caller wrote (byte = offset ^ 0x5A); prints the
    number of wrong results."""
    wrong = 0
    for i in range(count):
        offset = first + (i % 8) * 4
        data = bus.read_i2c_block_data(address, offset, 4)
        if data != [(offset + k) ^ 0x5A for k in range(4)]:
            wrong += 1
    return str(wrong)


def tally(bus, address, count, seconds):
    """Up to count 6-byte reads of the EEPROM (i2c_rdwr: the offset written,
    then six bytes read) for at most seconds, each checked against the
    pattern the fuzzing adapter holds (byte = offset ^ 0x5A); prints "right N
    wrong N" and then "ERRNO N" for each errno seen."""
    right = wrong = 0
    errors = {}
    deadline = time.monotonic() + seconds
    for i in range(count):
        if time.monotonic() > deadline:
            break
        offset = (i * 6) % 250
        pointer, data = i2c_msg.write(address, [offset]), i2c_msg.read(address, 6)
        try:
            bus.i2c_rdwr(pointer, data)
        except OSError as error:
            name = errno.errorcode[error.errno]
            errors[name] = errors.get(name, 0) + 1
            continue
        if list(data) == [(offset + k) ^ 0x5A for k in range(6)]:
            right += 1
        else:
            wrong += 1
    return " ".join([f"right {right} wrong {wrong}"] + [f"{name} {n}" for name, n in sorted(errors.items())])


def errno_name(error):
    if error.errno == errno.EOPNOTSUPP:
        return "errno EOPNOTSUPP"
    return f"errno {errno.errorcode[error.errno]}"


def run(bus, operation, *args):
    try:
        return OPERATIONS[operation](bus, *args)
    except OSError as error:
        return errno_name(error)


def set_timeout(bus, milliseconds):
    fcntl.ioctl(bus.fd, I2C_TIMEOUT, number(milliseconds) // 10)
    return "done"


def during(bus, command, operation, *args):
    """Starts a shell command, then runs the operation while it runs; prints
    the operation's result and its time in ms."""
    helper = subprocess.Popen(["/bin/sh", "-c", command])
    start = time.monotonic()
    result = run(bus, operation, *args)
    elapsed = (time.monotonic() - start) * 1000
    helper.wait()
    return f"{result} {elapsed:.0f}ms"


def timed(bus, operation, *args):
    """Runs the operation; prints its result and its time in ms."""
    start = time.monotonic()
    result = run(bus, operation, *args)
    return f"{result} {(time.monotonic() - start) * 1000:.0f}ms"


def hold(bus, command):
    """Reads the expander, runs the shell command (an unplug) while the bus
    stays open, then reads again until a read fails (the driver learns of
    the unplug a moment after the command): prints the first result and the
    first failure."""
    first = run(bus, "read-byte", "0x27")
    subprocess.run(["/bin/sh", "-c", command], check=True)
    for _ in range(100):
        after = run(bus, "read-byte", "0x27")
        if after.startswith("errno"):
            break
        time.sleep(0.05)
    return f"{first} {after}"


def shell(bus, command):
    """Runs a shell command; prints its output on one line and its status."""
    done = subprocess.run(["/bin/sh", "-c", command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return " ".join(done.stdout.split() + [f"rc={done.returncode}"])


OPERATIONS = {
    "read-byte": lambda bus, a: f"{bus.read_byte(number(a)):02x}",
    "write-byte": lambda bus, a, v: bus.write_byte(number(a), number(v)) or "done",
    "read-byte-data": lambda bus, a, r: f"{bus.read_byte_data(number(a), number(r)):02x}",
    "write-byte-data": lambda bus, a, r, v: bus.write_byte_data(number(a), number(r), number(v)) or "done",
    "read-word-data": lambda bus, a, r: f"{bus.read_word_data(number(a), number(r)):04x}",
    "write-word-data": lambda bus, a, r, v: bus.write_word_data(number(a), number(r), number(v)) or "done",
    "read-i2c-block": lambda bus, a, r, n: hex_bytes(bus.read_i2c_block_data(number(a), number(r), number(n))),
    "write-i2c-block": lambda bus, a, r, *d: bus.write_i2c_block_data(number(a), number(r), [number(x) for x in d])
    or "done",
    "read-block": lambda bus, a, r: hex_bytes(bus.read_block_data(number(a), number(r))),
    "write-block": lambda bus, a, r, *d: bus.write_block_data(number(a), number(r), [number(x) for x in d]) or "done",
    "write-quick": lambda bus, a: bus.write_quick(number(a)) or "done",
    "rdwr": lambda bus, a, *items: rdwr(bus, number(a), *items),
    "funcs": lambda bus: f"{bus.funcs:08x}",
    "timeout": set_timeout,
    "hammer": lambda bus, a, first, count: hammer(bus, number(a), number(first), number(count)),
    "tally": lambda bus, a, count, seconds: tally(bus, number(a), number(count), float(seconds)),
    "timed": timed,
    "during": during,
    "hold": hold,
    "shell": shell,
}


def main(argv):
    with SMBus(int(argv[1])) as bus:
        for line in sys.stdin:
            words = shlex.split(line)
            if words:
                print(run(bus, *words), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
