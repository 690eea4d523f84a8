// SPDX-License-Identifier: MIT
// The adapter the library's discovery opens and the one the listing names as
// used (i2c-usb's * and its "using ..." line, the handle library's
// listing) are chosen by two pieces of code: fed the same adapters and the
// same device name, both must come to the same one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/I2C_Unit.h"
#include "library/adapter_listing.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::test {
namespace {

struct ChoiceCase {
    const char* what;
    std::vector<AdapterInfo> adapters;  // node, serial, USB path; accessible
    std::optional<std::string> device;
    std::optional<std::string> used;  // the node both choose, or none
};

AdapterInfo Listed(const char* node, const char* serial, const char* usbPath, bool accessible = true) {
    AdapterInfo adapter;
    adapter.node = node;
    adapter.serial = serial;
    adapter.usbPath = usbPath;
    adapter.accessible = accessible;
    return adapter;
}

const AdapterInfo A = Listed("/dev/hidraw1", "SN-A", "usb-1/1");
const AdapterInfo B = Listed("/dev/hidraw2", "SN-B", "usb-1/2");
const AdapterInfo C = Listed("/dev/hidraw3", "SN-C", "usb-1/3");
const AdapterInfo Shut = Listed("/dev/hidraw4", "SN-D", "usb-1/4", false);
const AdapterInfo Twin = Listed("/dev/hidraw5", "SN-A", "usb-2/1");
const AdapterInfo Unnamed = Listed("/dev/hidraw6", "", "");

const ChoiceCase Cases[] = {
    {"none chosen: the last one", {A, B, C}, std::nullopt, "/dev/hidraw3"},
    {"none chosen: the last one that opens", {A, B, Shut}, std::nullopt, "/dev/hidraw2"},
    {"by node", {A, B, C}, "/dev/hidraw1", "/dev/hidraw1"},
    {"by serial number", {A, B, C}, "SN-B", "/dev/hidraw2"},
    {"by USB path", {A, B, C}, "usb-1/1", "/dev/hidraw1"},
    {"a serial number two share: the last of them", {A, B, Twin, C}, "SN-A", "/dev/hidraw5"},
    {"the one named does not open", {A, Shut, C}, "SN-D", std::nullopt},
    {"a name no adapter has", {A, B, C}, "SN-Z", std::nullopt},
    {"names are matched whole", {A, B, C}, "SN", std::nullopt},
    {"an adapter without strings is not named by them", {A, Unnamed}, "SN-A", "/dev/hidraw1"},
    {"none opens", {Shut}, std::nullopt, std::nullopt},
    {"no adapters", {}, std::nullopt, std::nullopt},
};

// What the library's discovery opens, over HID services that show the
// adapters with another device among them.
std::optional<std::string> DiscoveryChoice(const ChoiceCase& choice) {
    FakeHidServices hid;
    hid.interfaces.push_back(OtherDevice("/dev/hidraw0", 0x046D, 0xC31C));
    for (const AdapterInfo& adapter : choice.adapters) {
        FakeInterface shown = AdapterInterface(adapter.node);
        shown.serialNumber = adapter.serial;
        shown.physicalPath = adapter.usbPath;
        shown.openFails = !adapter.accessible;
        hid.interfaces.push_back(shown);
    }
    AdapterState state;
    RecordingMessages messages;
    LibraryOptions options;
    options.device = choice.device;
    I2C_Unit unit(state, hid, messages, [&options] { return options; });
    unit.StartUp();
    if (!unit.Present()) return std::nullopt;
    return state.DevicePath;
}

std::optional<std::string> ListingChoice(const ChoiceCase& choice) {
    const AdapterInfo* chosen = ChosenAdapter(choice.adapters, choice.device);
    return chosen == nullptr ? std::nullopt : std::optional<std::string>(chosen->node);
}

TEST(AdapterChoiceTest, DiscoveryAndListingChooseTheSameAdapter) {
    for (const ChoiceCase& choice : Cases) {
        EXPECT_EQ(DiscoveryChoice(choice), choice.used) << "discovery: " << choice.what;
        EXPECT_EQ(ListingChoice(choice), choice.used) << "listing: " << choice.what;
    }
}

// -d and MOZAVIN_I2C_USB_DEVICE name an adapter by node, serial number or
// USB path only; the handle library's wider names (manufacturer, product)
// are its own and resolve to a node first.
TEST(AdapterChoiceTest, ManufacturerAndProductDoNotNameAnAdapterForTheDevice) {
    AdapterInfo adapter = A;
    adapter.manufacturer = "Maker";
    adapter.product = "Adapter";
    for (const char* name : {"Maker", "Adapter", ""}) EXPECT_FALSE(NamesAdapter(adapter, name)) << name;
}

}  // namespace
}  // namespace mozavin::test
