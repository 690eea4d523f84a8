// SPDX-License-Identifier: MIT
#include "tests/handles/fake_handle_platform.h"

#include <algorithm>

#include "tests/support/forwarding_hid_services.h"

namespace mozavin::test {

// Keeps the adapters in the order they were added and copies them into a new fake whenever a
// session's services are made. An adapter added later is therefore unseen by earlier sessions,
// while an unplug has to change both the stored list and the fakes already made. A failed listing
// is nullopt, distinct from the empty vector of a world without adapters.
sim::Adapter& FakeHandlePlatform::AddAdapter(const std::string& path, const std::string& tag) {
    FakeAdapterEntry entry;
    entry.interface = AdapterInterface(path);
    entry.interface.serialNumber = "SN-" + tag;
    entry.interface.physicalPath = "usb-" + tag + "/input0";
    entry.listing = {path, entry.interface.serialNumber, entry.interface.physicalPath, "Maker " + tag,
                     "Adapter " + tag, "HID " + tag, "hidraw", true};
    world_.push_back(entry);
    return *entry.interface.adapter;
}

void FakeHandlePlatform::Unplug(const std::string& path) {
    std::erase_if(world_, [&](const FakeAdapterEntry& entry) { return entry.interface.path == path; });
    for (FakeHidServices* services : made) services->RemoveInterface(path);
}

std::unique_ptr<HidServices> FakeHandlePlatform::MakeHidServices() {
    auto services = std::make_unique<FakeHidServices>();
    services->hidClassBinds = servicesBind;
    for (const FakeAdapterEntry& entry : world_) services->interfaces.push_back(entry.interface);
    std::unique_ptr<HidServices> forwarding = std::make_unique<ForwardingHidServices>(*services);
    // Recorded before decorate runs, so a decorator finds its own session's fake at made.back().
    made.push_back(services.get());
    // Moving the owner leaves the fake at its address, so the pointer in made stays good.
    keep_.push_back(std::move(services));
    return decorate ? decorate(std::move(forwarding)) : std::move(forwarding);
}

std::optional<std::vector<handles::AdapterListing>> FakeHandlePlatform::ListAdapters() {
    if (listingFails) return std::nullopt;
    std::vector<handles::AdapterListing> listings;
    for (const FakeAdapterEntry& entry : world_) listings.push_back(entry.listing);
    return listings;
}

}  // namespace mozavin::test
