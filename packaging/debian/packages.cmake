# SPDX-License-Identifier: MIT
# The Debian packages, one per install component, each with the dependencies
# it really has: the tools and the panel find theirs with dpkg-shlibdeps and
# depend on the library package of the same version; only the panel's pull
# in Qt.
#
# The library's soname is its file name, libMOZAVIN_I2C_USB.so, since
# programs and the Python module load it by that name. Debian names a library
# package after its soname, so the package is libmozavin-i2c-usb; its
# symbols file tells dpkg-shlibdeps, when someone packages a program built
# against it, which version of the package that program needs.
set(I2C_USB_DEB_COMPONENTS library dev tools panel python)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${I2C_USB_DEB_COMPONENTS})
set(CPACK_PACKAGE_NAME mozavin-i2c-usb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MOZAVIN_I2C_USB developers <root@localhost>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library in the build tree has no package information yet: the
# dependency on it comes from the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Stripped programs, their debugging information in -dbgsym packages.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libmozavin-i2c-usb)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "I2C through the USB HID adapter 0451:3411 (library)
The MOZAVIN_I2C_USB shared library: twelve C functions that find the adapter, open it and run I2C writes and reads through it. Beside it MOZAVIN_I2C_USB_Handles, which lists the adapters and keeps several open at once, each through a handle. The udev rule gives the user logged in at the seat read and write access to the adapter's hidraw nodes.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmozavin-i2c-usb-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_DEBIAN_DEV_DESCRIPTION "I2C through the USB HID adapter 0451:3411 (development files)
The C header of the MOZAVIN_I2C_USB library, its CMake package (find_package(MOZAVIN_I2C_USB)), its pkg-config file and the declarations for other languages.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME mozavin-i2c-usb-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DEPENDS library)
# The console page (i2c-usb-console) is served by Node.js.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS nodejs)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "I2C through the USB HID adapter 0451:3411 (command-line tools)
i2c-usb detects, reads, writes and dumps the chips on the adapter's bus, with the subcommands of i2c-tools; i2c-usb-sim makes a simulated adapter with an EEPROM, an I/O expander and a temperature sensor on /dev/uhid.")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME mozavin-i2c-usb-panel)
set(CPACK_DEBIAN_PANEL_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_PANEL_DEPENDS library)
set(CPACK_DEBIAN_PANEL_DESCRIPTION "I2C through the USB HID adapter 0451:3411 (test panel)
I2CPanel, a window (Qt 6) that opens the adapter and writes and reads the bytes an operator types.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-mozavin-i2c-usb)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_COMPONENT_PYTHON_DEPENDS library)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "I2C through the USB HID adapter 0451:3411 (Python 3 module)
The module mozavin_i2c_usb: the adapter's writes and reads from Python, over the MOZAVIN_I2C_USB library through ctypes.")

# Each package's licence, where Debian keeps it: /usr/share/doc/PACKAGE/copyright.
foreach(component IN LISTS I2C_USB_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()

# The library's control files: the udev rule applied at installation, ldconfig
# through its trigger, and the symbols of the exports.
# Every export has been there since 1.0.0.
file(READ ${PROJECT_SOURCE_DIR}/library/linux/exports.map i2c_usb_map)
string(REGEX MATCHALL "I2C_USB_[A-Za-z]+" i2c_usb_exports "${i2c_usb_map}")
list(SORT i2c_usb_exports)
set(i2c_usb_symbols "libMOZAVIN_I2C_USB.so ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} #MINVER#\n")
foreach(export IN LISTS i2c_usb_exports)
  string(APPEND i2c_usb_symbols " ${export}@Base 1.0.0\n")
endforeach()
# The handle library's exports, new in this version.
file(READ ${PROJECT_SOURCE_DIR}/library/handles/linux/exports.map i2c_usbh_map)
string(REGEX MATCHALL "I2C_USBH_[A-Za-z]+" i2c_usbh_exports "${i2c_usbh_map}")
list(SORT i2c_usbh_exports)
string(APPEND i2c_usb_symbols "libMOZAVIN_I2C_USB_Handles.so ${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} #MINVER#\n")
foreach(export IN LISTS i2c_usbh_exports)
  string(APPEND i2c_usb_symbols " ${export}@Base ${PROJECT_VERSION}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian-library/symbols "${i2c_usb_symbols}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers
  ${CMAKE_CURRENT_BINARY_DIR}/debian-library/symbols)

include(CPack)
