// SPDX-License-Identifier: MIT
// libMOZAVIN_I2C_USB_Handles.so for the declarations' tests: the handle
// library's own exports over two simulated adapters, /dev/hidraw1 (serial
// SN-A, product "Adapter A") and /dev/hidraw2 (SN-B, "Adapter B"), each
// with the standard chips. One function of its own reads what crossed an
// adapter's I2C bus, so that a test sees which adapter a handle reached.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "library/handles/handle_platform.h"
#include "tests/bindings/bus_text.h"
#include "tests/handles/fake_handle_platform.h"

namespace mozavin::handles {

namespace {

struct SimulatedWorld {
    SimulatedWorld()
        : first(&platform.AddAdapter("/dev/hidraw1", "A")), second(&platform.AddAdapter("/dev/hidraw2", "B")) {}
    test::FakeHandlePlatform platform;
    sim::Adapter* first;
    sim::Adapter* second;
};

SimulatedWorld& World() {
    static SimulatedWorld world;
    return world;
}

using test::BusText;

}  // namespace

HandlePlatform& ProcessHandlePlatform() { return World().platform; }

}  // namespace mozavin::handles

extern "C" {

// The pieces adapter 1 or 2 has carried since the last call, into text
// (room bytes, the 0 byte included; none with room 0), then forgotten;
// returns the text's length, -1 for an adapter that is none.
std::int32_t SimulatedHandlesBus(std::int32_t adapter, char* text, std::int32_t room) {
    auto& world = mozavin::handles::World();
    if (adapter != 1 && adapter != 2) return -1;
    mozavin::sim::Adapter& simulated = adapter == 1 ? *world.first : *world.second;
    const std::string bus = mozavin::handles::BusText(simulated);
    simulated.ClearPieces();
    if (text != nullptr && room > 0) {
        const std::size_t length = std::min(bus.size(), static_cast<std::size_t>(room - 1));
        std::memcpy(text, bus.data(), length);
        text[length] = '\0';
    }
    return static_cast<std::int32_t>(bus.size());
}

}  // extern "C"
