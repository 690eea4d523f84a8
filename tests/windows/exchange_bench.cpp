// SPDX-License-Identifier: MIT
// The cost of one exchange through the DLL over a simulated adapter, found
// through the stand-ins for HID.dll and SetupApi.dll: one-byte reads, each
// one piece. Prints microseconds per exchange and how many reads failed or
// came back wrong; not a test.
//   i2c_windows_bench [--flush-fails] [--other] [--gap MS] [READS]    (default 2000)
// --flush-fails: HidD_FlushQueue fails, as Wine's does. --other: a second
// program (i2c-usb.exe) reads another chip of the same adapter all along.
// --gap: each answer reaches the other program's queue MS after the asker's.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "child_program.h"
#include "loaded_library.h"
#include "sim/windows/pipe_adapter.h"
#include "sim/windows/standins/standin_control.h"

int main(int argc, char** argv) {
    bool flushFails = false;
    bool other = false;
    int gapMs = 0;
    int reads = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--flush-fails") {
            flushFails = true;
        } else if (argument == "--other") {
            other = true;
        } else if (argument == "--gap" && i + 1 < argc) {
            gapMs = std::atoi(argv[++i]);
        } else {
            reads = std::atoi(argv[i]);
        }
    }
    mozavin::wintest::LoadedLibrary library;
    const auto setInterfaces = reinterpret_cast<StandIn_SetInterfacesFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("setupapi.dll"), "StandIn_SetInterfaces")));
    const auto setFlushQueueFails = reinterpret_cast<StandIn_SetFlushQueueFailsFn>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("hid.dll"), "StandIn_SetFlushQueueFails")));
    if (!library.Complete() || setInterfaces == nullptr || setFlushQueueFails == nullptr) {
        std::fprintf(stderr, "i2c_windows_bench: the DLL or the stand-ins are missing\n");
        return 1;
    }
    mozavin::sim::PipeAdapter adapter("mozavin-bench-" + std::to_string(GetCurrentProcessId()));
    adapter.SetDeliveryGap(std::chrono::milliseconds(gapMs));
    StandInInterface entry{};
    adapter.Path().copy(entry.path, sizeof(entry.path) - 1);
    setInterfaces(&entry, 1, 0);
    setFlushQueueFails(flushFails ? 1 : 0);
    if (library.Open() != 1) {
        std::fprintf(stderr, "i2c_windows_bench: the adapter does not open\n");
        return 1;
    }
    // The expander's port holds 0x5A; the other program reads the sensor.
    std::uint8_t value = 0x5A;
    library.Write(0x4E, 1, &value, 0);
    std::unique_ptr<mozavin::wintest::ChildProgram> second;
    if (other) {
        second = std::make_unique<mozavin::wintest::ChildProgram>("watch --interval 0 0x48 0x00",
                                                                  adapter.Path());
        // Its first readings, before the clock starts.
        const std::size_t before = adapter.OutputReports().size();
        while (second->Running() && adapter.OutputReports().size() < before + 10) Sleep(10);
    }
    int failed = 0;
    int wrong = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reads; ++i) {
        value = 0;
        if (library.Read(0x4F, 1, &value, 0) != 1) {
            ++failed;
        } else if (value != 0x5A) {
            ++wrong;
        }
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    const bool otherRan = !other || second->Running();
    second.reset();
    library.Close();
    std::printf("%d exchanges, %d failed, %d wrong, %.1f us each%s\n", reads, failed, wrong, took.count() / reads,
                otherRan ? "" : " (the other program ended early)");
    return failed == 0 && wrong == 0 && otherRan ? 0 : 1;
}
