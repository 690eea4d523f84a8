// SPDX-License-Identifier: MIT
#include "sim/lean_hid_services.h"

#include "library/report_format.h"

namespace mozavin::sim {

LeanHidServices::LeanHidServices(std::size_t interfaces, std::uint16_t reportLength) : reportLength_(reportLength) {
    for (std::size_t i = 0; i < interfaces; ++i) paths_.push_back("/dev/hidraw" + std::to_string(i));
}

bool LeanHidServices::GetInterfacePath(DeviceSet, std::uint32_t index, std::string& path) {
    if (index >= paths_.size()) return false;
    path = paths_[index];
    lastPath_ = index;
    return true;
}

// Handles are the interface index plus one. Every open follows the path
// query of the interface it opens; the open of the connection follows the
// discovery, whose last query was the adapter's.
DeviceHandle LeanHidServices::OpenDevice(const std::string&, std::uint32_t&) { return lastPath_ + 1; }

bool LeanHidServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    const bool adapter = handle == paths_.size();
    attributes.VendorID = adapter ? AdapterVendorId : 0x046D;
    attributes.ProductID = adapter ? AdapterProductId : 0xC31C;
    return true;
}

bool LeanHidServices::GetPreparsedData(DeviceHandle handle, PreparsedData& data) {
    data = handle;
    return true;
}

bool LeanHidServices::GetCaps(PreparsedData, HidCapabilities& capabilities) {
    capabilities = HidCapabilities{};
    capabilities.InputReportByteLength = reportLength_;
    capabilities.OutputReportByteLength = reportLength_;
    return true;
}

bool LeanHidServices::WriteReport(DeviceHandle, const std::uint8_t*, std::size_t) {
    ++exchanges;
    return true;
}

// The answer keeps whatever data bytes the buffer holds; only the status
// byte says success.
bool LeanHidServices::ReadReport(DeviceHandle, std::uint8_t* report, std::size_t length) {
    if (length > 1) report[1] = 0;
    return true;
}

}  // namespace mozavin::sim
