// SPDX-License-Identifier: MIT
// HID services that do as little as a platform can: a fixed list of
// interfaces, the last of them the adapter, and an adapter that answers every
// report with success at once, allocating nothing. For measuring the
// library's own work (bench/) and its allocations (tests/allocation_test),
// where the tests' recording fake, which keeps every call, would cost more
// than the library itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid_services.h"
#include "hid/simulated/adapter_model.h"

namespace mozavin::sim {

class LeanHidServices final : public HidServices {
public:
    // `interfaces` HID interfaces, of which only the last is the adapter, with
    // reports of `reportLength` bytes each way.
    explicit LeanHidServices(std::size_t interfaces = 1, std::uint16_t reportLength = DefaultReportLength);

    // Output reports received so far.
    std::uint64_t exchanges = 0;

    bool BindHidClass() override { return true; }
    bool BindDeviceInstallation() override { return true; }
    DeviceSet GetPresentInterfaces() override { return TheSet; }
    bool EnumInterface(DeviceSet, std::uint32_t index) override { return index < paths_.size(); }
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override;
    void DestroyInterfaces(DeviceSet) override {}
    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override;
    void CloseDevice(DeviceHandle) override {}
    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override;
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override;
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override;
    void FreePreparsedData(PreparsedData) override {}
    bool WriteReport(DeviceHandle, const std::uint8_t*, std::size_t) override;
    bool ReadReport(DeviceHandle, std::uint8_t* report, std::size_t length) override;
    std::string ErrorText(std::uint32_t) override { return {}; }

private:
    static constexpr DeviceSet TheSet = 1;
    std::vector<std::string> paths_;
    std::uint16_t reportLength_;
    // The interface whose path was handed out last: the next open is on it.
    std::uint32_t lastPath_ = 0;
};

}  // namespace mozavin::sim
