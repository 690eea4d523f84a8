#include "tests/support/simulated_platform.h"

#include "library/platform.h"

namespace mozavin {

namespace test {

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

namespace {
[[gnu::constructor]] void StartUpAtLoad() { LibraryUnit().StartUp(); }
}  // namespace

}  // namespace mozavin
