# SPDX-License-Identifier: MIT
"""Where the module looks for the library, over stand-in package folders,
Windows install folders and registry values: the library the package
carries first, then MOZAVIN_I2C_USB_LIBRARY, then (Windows) the installed
package's DLL of the interpreter's width, then the system's loader.
"""
import os
import shutil

import pytest

import mozavin_i2c_usb as i2c
from mozavin_i2c_usb import _library

LIBRARY = os.environ[i2c.LIBRARY_ENVIRONMENT]
LOADER = "the system's loader"
CARRIED = "the library this package carries"
INSTALLED = "the installed package"


@pytest.fixture
def place(tmp_path, monkeypatch):
    """A stand-in system: (system, bits, files to create, registry folder or None) -> tmp_path."""
    def make(system, bits, files, registry=None):
        for name in files:
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_bytes(b"")
        (tmp_path / "inst/python/mozavin_i2c_usb").mkdir(parents=True, exist_ok=True)
        monkeypatch.setattr(_library, "_SYSTEM", system)
        monkeypatch.setattr(_library, "_BITS", bits)
        monkeypatch.setattr(_library, "_PACKAGE", str(tmp_path / "inst/python/mozavin_i2c_usb"))
        monkeypatch.setattr(_library, "_install_dir", lambda: registry and str(tmp_path / registry))
        return tmp_path
    monkeypatch.delenv(i2c.LIBRARY_ENVIRONMENT)
    return make


DLL = "MOZAVIN_I2C_USB.dll"
SO = "libMOZAVIN_I2C_USB.so"
BOTH_WIDTHS = [f"inst/{DLL}", f"inst/x64/{DLL}", f"reg/{DLL}", f"reg/x64/{DLL}"]


@pytest.mark.parametrize("system, bits, files, registry, variable, expected", [
    # A source install on Linux: the variable, then the loader.
    ("posix", 64, [], None, "/opt/lib.so", [("/opt/lib.so", i2c.LIBRARY_ENVIRONMENT), (SO, LOADER)]),
    # A wheel: what it carries comes before the variable.
    ("posix", 64, [f"inst/python/mozavin_i2c_usb/{SO}"], None, "/opt/lib.so",
     [(f"inst/python/mozavin_i2c_usb/{SO}", CARRIED), ("/opt/lib.so", i2c.LIBRARY_ENVIRONMENT), (SO, LOADER)]),
    # Run from the installed python\ folder, and found by the installer's key: each of its width.
    ("nt", 64, BOTH_WIDTHS, "reg", None, [(f"inst/x64/{DLL}", INSTALLED), (f"reg/x64/{DLL}", INSTALLED), (DLL, LOADER)]),
    ("nt", 32, BOTH_WIDTHS, "reg", None, [(f"inst/{DLL}", INSTALLED), (f"reg/{DLL}", INSTALLED), (DLL, LOADER)]),
    # A 64-bit Python passes over a folder with the 32-bit DLL only.
    ("nt", 64, [f"reg/{DLL}"], "reg", None, [(DLL, LOADER)]),
    # No key written, nothing beside: the loader alone.
    ("nt", 32, [], None, None, [(DLL, LOADER)]),
    # A wheel's DLL, then the variable, before the installed one.
    ("nt", 64, [f"inst/python/mozavin_i2c_usb/{DLL}", f"reg/x64/{DLL}"], "reg", r"C:\lib.dll",
     [(f"inst/python/mozavin_i2c_usb/{DLL}", CARRIED), (r"C:\lib.dll", i2c.LIBRARY_ENVIRONMENT),
      (f"reg/x64/{DLL}", INSTALLED), (DLL, LOADER)]),
])
def test_the_search_order(place, monkeypatch, system, bits, files, registry, variable, expected):
    root = place(system, bits, files, registry)
    if variable:
        monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, variable)
    found = [(os.path.relpath(path, root) if os.path.isabs(path) and path.startswith(str(root)) else path, origin)
             for path, origin in _library.search_order()]
    assert found == [(os.path.normpath(path) if "/" in path else path, origin) for path, origin in expected]
    assert _library.search_order("/my/lib.so") == [("/my/lib.so", "the path given")], "a path given is all"


def test_the_carried_library_is_loaded_before_the_variable(place, monkeypatch):
    root = place("posix", 64, [])
    shutil.copy(LIBRARY, root / "inst/python/mozavin_i2c_usb" / SO)
    monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, str(root / "missing.so"))
    handle = _library.load_library()
    assert handle._name == str(root / "inst/python/mozavin_i2c_usb" / SO)


REMEDY = ("; install {} (or a wheel of this module that carries the library), "
          "or set MOZAVIN_I2C_USB_LIBRARY to the library's path")


def test_a_library_the_loader_cannot_find_says_what_to_do(place, monkeypatch):
    place("posix", 64, [])
    monkeypatch.setattr(_library, "_DEFAULT_NAME", "libMOZAVIN_I2C_USB_nowhere.so")
    with pytest.raises(i2c.LibraryError) as raised:
        _library.load_library()
    assert str(raised.value).startswith("cannot load the MOZAVIN_I2C_USB library 'libMOZAVIN_I2C_USB_nowhere.so' "
                                        "(the system's loader): ")
    assert str(raised.value).endswith(REMEDY.format("the library package libmozavin-i2c-usb"))
    monkeypatch.setattr(_library, "_SYSTEM", "nt")
    assert _library._remedy(LOADER) == REMEDY.format("the Windows package MOZAVIN_I2C_USB")


def test_listing_with_neither_library_installed_names_both(place, monkeypatch):
    place("posix", 64, [])
    monkeypatch.setattr(_library, "_DEFAULT_NAME", "libMOZAVIN_I2C_USB_nowhere.so")
    monkeypatch.setattr(_library, "_DEFAULT_HANDLE_NAME", "libMOZAVIN_I2C_USB_Handles_nowhere.so")
    with pytest.raises(i2c.LibraryError) as raised:
        i2c.adapters()
    assert str(raised.value).startswith("listing the adapters needs the MOZAVIN_I2C_USB_Handles library, and "
                                        "neither it nor the MOZAVIN_I2C_USB library is installed "
                                        "('libMOZAVIN_I2C_USB_nowhere.so', the system's loader): install ")


def test_a_path_that_fails_names_where_it_came_from_without_a_remedy(place, monkeypatch):
    place("posix", 64, [])
    monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, "/nowhere/libMOZAVIN_I2C_USB.so")
    with pytest.raises(i2c.LibraryError) as raised:
        _library.load_library()
    assert str(raised.value).startswith("cannot load the MOZAVIN_I2C_USB library '/nowhere/libMOZAVIN_I2C_USB.so' "
                                        "(MOZAVIN_I2C_USB_LIBRARY): ")
    assert "install" not in str(raised.value)


HSO = "libMOZAVIN_I2C_USB_Handles.so"
HDLL = "MOZAVIN_I2C_USB_Handles.dll"


@pytest.mark.parametrize("system, files, variable, expected", [
    # An install: the handle library beside the library the variable names.
    ("posix", [f"opt/{SO}", f"opt/{HSO}"], f"opt/{SO}", f"opt/{HSO}"),
    # An older install: the library alone, so the one connection.
    ("posix", [f"opt/{SO}"], f"opt/{SO}", None),
    # Another file is looked at itself: the handle library, or a library without it.
    ("posix", [], f"opt/{HSO}", f"opt/{HSO}"),
    ("posix", [f"opt/{HSO}"], "opt/other.so", "opt/other.so"),
    # A wheel carries both.
    ("posix", [f"inst/python/mozavin_i2c_usb/{SO}", f"inst/python/mozavin_i2c_usb/{HSO}"], None,
     f"inst/python/mozavin_i2c_usb/{HSO}"),
    # Nothing found: the system's loader, by the handle library's name.
    ("posix", [], None, HSO),
    ("nt", [], None, HDLL),
    ("nt", [f"inst/x64/{DLL}", f"inst/x64/{HDLL}"], None, f"inst/x64/{HDLL}"),
])
def test_the_handle_library_is_looked_for_where_the_library_is_found(place, monkeypatch, system, files, variable,
                                                                      expected):
    root = place(system, 64, files)
    if variable:
        monkeypatch.setenv(i2c.LIBRARY_ENVIRONMENT, str(root / variable))
    path, _, _ = _library.handle_library_path()
    assert path == (expected if expected in (None, HSO, HDLL) else str(root / expected))
