# SPDX-License-Identifier: MIT
"""What the Python module's host tests share: the simulated library's adapter.

MOZAVIN_I2C_USB_LIBRARY names the simulated library, which has the
Simulated* functions of simulated_library.cpp besides the twelve exports.
"""
import ctypes

import pytest

import mozavin_i2c_usb as i2c


@pytest.fixture
def simulation():
    """A fresh adapter with fresh chips, and the connection closed afterwards."""
    handle = i2c.load_library()
    handle.SimulatedReportsSent.restype = ctypes.c_size_t
    handle.SimulatedMessageBoxes.restype = ctypes.c_size_t
    handle.SimulatedTimeoutMs.restype = ctypes.c_int64
    handle.SimulatedOpenedPath.restype = ctypes.c_char_p
    handle.SimulatedAdapterRefusesOpen.argtypes = [ctypes.c_uint32]
    handle.SimulatedPieces.restype = ctypes.c_size_t
    handle.SimulatedPieces.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    handle.I2C_USB_Close()
    handle.SimulatedAdapterAttach(1)
    yield handle
    handle.I2C_USB_Close()


@pytest.fixture
def carried(simulation):
    """A call that returns the pieces the adapter has carried on the bus, as
    "A0 w 20 01 02" or "A1 r 12 nak", one a string."""
    def pieces():
        size = simulation.SimulatedPieces(None, 0)
        text = ctypes.create_string_buffer(size + 1)
        simulation.SimulatedPieces(text, size + 1)
        return text.value.decode().splitlines()
    return pieces
