// SPDX-License-Identifier: MIT
// The twelve exports over simulated adapters, as a shared library for the
// Python module's host tests, with functions of its own that set up the
// adapters and faults and tell what the library did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/simulated_platform.h"
#include "tests/tools/piece_lines.h"

using mozavin::test::AdapterInterface;
using mozavin::test::FakeHidServices;
using mozavin::test::SimulatedHid;
using mozavin::test::SimulatedMessages;

// Attaches count fresh adapters with fresh standard chips (none for 0):
// adapter N at "/sim/adapterN", serial number "SIM-N", USB path "usb-sim-N".
extern "C" void SimulatedAdapterAttach(int count) {
    SimulatedHid() = FakeHidServices{};
    SimulatedMessages().shown.clear();
    for (int n = 0; n < count; ++n) {
        auto adapter = AdapterInterface("/sim/adapter" + std::to_string(n));
        adapter.serialNumber = "SIM-" + std::to_string(n);
        adapter.physicalPath = "usb-sim-" + std::to_string(n);
        SimulatedHid().interfaces.push_back(adapter);
    }
}

// Removes every adapter, as when it is unplugged.
extern "C" void SimulatedAdapterUnplug() { SimulatedHid().interfaces.clear(); }

// count input reports from the first-th one on (1 is the next) do not come
// within the time-out.
extern "C" void SimulatedAdapterSilent(int first, int count) {
    const std::size_t next = SimulatedHid().Count("ReadReport") + static_cast<std::size_t>(first);
    for (int n = 0; n < count; ++n) SimulatedHid().silentReads.insert(next + static_cast<std::size_t>(n));
}

// Another program holds the adapters (held != 0), or lets them go.
extern "C" void SimulatedAdapterHeld(int held) { SimulatedHid().heldByAnotherProgram = held != 0; }

// The first adapter can be looked at once more, then its opens fail with
// the system's errorCode.
extern "C" void SimulatedAdapterRefusesOpen(std::uint32_t errorCode) {
    auto& adapter = SimulatedHid().interfaces.at(0);
    adapter.opensAllowed = 1;
    adapter.openError = errorCode;
}

// The number of output reports sent since the last SimulatedAdapterAttach.
extern "C" std::size_t SimulatedReportsSent() { return SimulatedHid().sentReports.size(); }

// The pieces the first adapter carried on the bus since the last
// SimulatedAdapterAttach, as CopyPieceLines gives them.
extern "C" std::size_t SimulatedPieces(char* text, std::size_t size) {
    const auto& interfaces = SimulatedHid().interfaces;
    return mozavin::test::CopyPieceLines(interfaces.empty() ? std::vector<mozavin::sim::Piece>{}
                                                            : interfaces.front().adapter->Pieces(),
                                         text, size);
}

// The time-out the library last set, in milliseconds; -1 before any.
extern "C" std::int64_t SimulatedTimeoutMs() {
    const auto timeout = SimulatedHid().timeoutMs;
    return timeout ? static_cast<std::int64_t>(*timeout) : -1;
}

// The path the library opened last ("" before any).
extern "C" const char* SimulatedOpenedPath() {
    const auto& paths = SimulatedHid().openedPaths;
    return paths.empty() ? "" : paths.back().c_str();
}

// The number of messages the library kept for message boxes since the last
// SimulatedAdapterAttach (those it routes elsewhere are not counted).
extern "C" std::size_t SimulatedMessageBoxes() { return SimulatedMessages().shown.size(); }
