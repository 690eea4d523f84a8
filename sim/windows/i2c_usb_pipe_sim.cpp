// SPDX-License-Identifier: MIT
// i2c-usb-pipe-sim: one simulated adapter with the standard chips, served
// as the named pipe \\.\pipe\NAME (sim/windows/pipe_adapter.h), for trying
// the Windows library and its callers under Wine without a device: with the
// stand-ins for HID.dll and SetupApi.dll (standins/), which list the pipes
// named in STANDIN_INTERFACES, the library finds it like a real adapter.
// Prints "ready PATH" once the pipe exists, then serves until it is ended.
//   i2c-usb-pipe-sim [NAME]    (default i2c-usb-sim)
#include <windows.h>

#include <cstdio>
#include <string>

#include "sim/windows/pipe_adapter.h"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: i2c-usb-pipe-sim [NAME]\n");
        return 2;
    }
    const mozavin::sim::PipeAdapter adapter(argc == 2 ? argv[1] : "i2c-usb-sim");
    std::printf("ready %s\n", adapter.Path().c_str());
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
