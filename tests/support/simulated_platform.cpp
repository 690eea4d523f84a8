// SPDX-License-Identifier: MIT
#include "tests/support/simulated_platform.h"

#include <cerrno>

#include "library/linux/errno_codes.h"
#include "library/platform.h"

namespace mozavin {

namespace test {

// Ties the library's platform functions to one fake HID service and one message recorder, shared
// by the whole process. Both are built on first use, so they are ready even for code that runs
// before main, whatever the order of static initialisation.
FakeHidServices& SimulatedHid() {
    static FakeHidServices hid = [] {
        FakeHidServices services;
        services.interfaces.push_back(AdapterInterface("/sim/adapter0"));
        return services;
    }();
    return hid;
}

RecordingMessages& SimulatedMessages() {
    static RecordingMessages messages;
    return messages;
}

}  // namespace test

HidServices& PlatformHidServices() { return test::SimulatedHid(); }
UserMessages& PlatformUserMessages() { return test::SimulatedMessages(); }
// Leaves the failure in errno, where a C caller looks for it.
void SetCallerError(const FailureReport& failure) { errno = ErrnoFor(failure); }
std::string ExecutablePath() { return "/sim/Simulated_host"; }

namespace {
[[gnu::constructor]] void StartUpAtLoad() { LibraryUnit().StartUp(); }
}  // namespace

}  // namespace mozavin
