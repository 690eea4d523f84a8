// The twelve exports over one simulated adapter, as a shared library for the
// Python module's host tests, with two functions of its own for the tests.
#include <cstddef>

#include "tests/support/simulated_platform.h"

using mozavin::test::AdapterInterface;
using mozavin::test::FakeHidServices;
using mozavin::test::SimulatedHid;

// Attaches a fresh adapter with fresh standard chips, or none at all.
extern "C" void SimulatedAdapterAttach(int attached) {
    SimulatedHid() = FakeHidServices{};
    if (attached) SimulatedHid().interfaces.push_back(AdapterInterface("/sim/adapter0"));
}

// The number of output reports sent since the last SimulatedAdapterAttach.
extern "C" std::size_t SimulatedReportsSent() { return SimulatedHid().sentReports.size(); }
