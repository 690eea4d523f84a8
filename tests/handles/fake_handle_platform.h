// SPDX-License-Identifier: MIT
// A handle platform over the tests' fake HID services: a world of adapter
// interfaces, each with its own simulated adapter and standard chips, that
// every session sees through fake services of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/handles/handle_registry.h"
#include "tests/support/fake_hid_services.h"

namespace mozavin::test {

struct FakeAdapterEntry {
    FakeInterface interface;
    handles::AdapterListing listing;
};

class FakeHandlePlatform final : public handles::HandlePlatform {
public:
    // Adds an adapter at path with the standard chips; its listing carries
    // serial, USB path, manufacturer, product and HID name derived from the
    // tag, reached through hidraw and accessible.
    sim::Adapter& AddAdapter(const std::string& path, const std::string& tag);
    // Unplugs the adapter at path: gone for every session and the listing.
    void Unplug(const std::string& path);

    // Faults of the services made from now on.
    bool servicesBind = true;
    bool listingFails = false;
    // Each session's services, in the order the sessions were made.
    std::vector<FakeHidServices*> made;
    // Decorates each session's services before the session gets them.
    std::function<std::unique_ptr<HidServices>(std::unique_ptr<HidServices>)> decorate;

    std::unique_ptr<HidServices> MakeHidServices() override;
    std::optional<std::vector<handles::AdapterListing>> ListAdapters() override;
    LibraryOptions StartingOptions() override { return {}; }

private:
    std::vector<FakeAdapterEntry> world_;
    // The fakes live as long as the platform, which outlives the registry.
    std::vector<std::unique_ptr<FakeHidServices>> keep_;
};

}  // namespace mozavin::test
