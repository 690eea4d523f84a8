// HID services over Linux hidraw.
//
// The present interfaces are the hidraw nodes listed in /sys/class/hidraw, in
// ascending node number (hidraw2 before hidraw10), with paths /dev/hidrawN.
// Report lengths come from the device's report descriptor. Reports keep the
// common framing: byte 0 is the report id, 0 for a device without ids; for
// such a device hidraw delivers input reports without it, so it is put back.
#pragma once

#include <string>

#include "hid/hid_services.h"

namespace mozavin {

class HidrawServices final : public HidServices {
public:
    explicit HidrawServices(std::string classDirectory = "/sys/class/hidraw", std::string deviceDirectory = "/dev")
        : classDirectory_(std::move(classDirectory)), deviceDirectory_(std::move(deviceDirectory)) {}

    // The layer is linked in and the kernel interface needs no library.
    bool BindHidClass() override { return true; }
    bool BindDeviceInstallation() override { return true; }

    DeviceSet GetPresentInterfaces() override;
    bool EnumInterface(DeviceSet set, std::uint32_t index) override;
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override;
    void DestroyInterfaces(DeviceSet set) override;

    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override;
    void CloseDevice(DeviceHandle handle) override;

    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override;
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override;
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override;
    void FreePreparsedData(PreparsedData data) override;

    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override;
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override;

    std::string ErrorText(std::uint32_t errorCode) override;

private:
    std::string classDirectory_;
    std::string deviceDirectory_;
};

}  // namespace mozavin
