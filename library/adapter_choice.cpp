// SPDX-License-Identifier: MIT
#include "library/adapter_listing.h"

namespace mozavin {

bool NamesAdapter(const AdapterInfo& adapter, const std::string& device) {
    for (const std::string* field : {&adapter.node, &adapter.serial, &adapter.usbPath}) {
        // An empty field never matches, so an empty device name names no adapter.
        if (!field->empty() && *field == device) return true;
    }
    return false;
}

const AdapterInfo* ChosenAdapter(const std::vector<AdapterInfo>& adapters, const std::optional<std::string>& device) {
    const AdapterInfo* chosen = nullptr;
    for (const AdapterInfo& adapter : adapters) {
        // Without a break, a later match replaces an earlier one. The result points into the
        // caller's vector and lives no longer than it.
        if (adapter.accessible && (!device || NamesAdapter(adapter, *device))) chosen = &adapter;
    }
    return chosen;
}

}  // namespace mozavin
