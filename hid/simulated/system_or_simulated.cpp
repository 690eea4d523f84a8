// SPDX-License-Identifier: MIT
#include "hid/simulated/system_or_simulated.h"

namespace mozavin::simulated {

DeviceSet SystemOrSimulated::GetPresentInterfaces() {
    // Read once, so that the choice and the path given to PresentFor come from the same value.
    const std::optional<std::string> device = setting_();
    listingSimulated_ = AsksForSimulated(device);
    return listingSimulated_ ? simulated_.PresentFor(*device) : system_.GetPresentInterfaces();
}

DeviceHandle SystemOrSimulated::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    // Set before the open, so that ErrorText asks the services that gave a failed open its code,
    // even after a later enumeration has switched listingSimulated_.
    opener_ = listingSimulated_ ? static_cast<HidServices*>(&simulated_) : &system_;
    return opener_->OpenDevice(path, errorCode);
}

DeviceHandle SystemOrSimulated::OpenConnection(const std::string& path, std::uint32_t& errorCode) {
    opener_ = listingSimulated_ ? static_cast<HidServices*>(&simulated_) : &system_;
    return opener_->OpenConnection(path, errorCode);
}

}  // namespace mozavin::simulated
