// HID services over Linux hidraw.
//
// The present interfaces are the hidraw nodes listed in /sys/class/hidraw, in
// ascending node number (hidraw2 before hidraw10), with paths /dev/hidrawN.
// Report lengths come from the device's report descriptor. Reports keep the
// common framing: byte 0 is the report id, 0 for a device without ids; for
// such a device hidraw delivers input reports without it, so it is put back.
//
// Each exchange waits for its answer at most the time-out; reports waiting
// before a piece is sent are dropped (hidraw_node.h says why), and after a
// piece that timed out the next one first waits out its late answer. A
// transfer holds an exclusive lock on the node, so programs sharing an
// adapter take turns.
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

    void SetTimeout(std::uint32_t milliseconds) override { timeoutMs_ = milliseconds; }
    bool LockDevice(DeviceHandle handle) override;
    void UnlockDevice(DeviceHandle handle) override;
    HidFailure LastFailure() const override { return failure_; }
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override;

private:
    bool Failed(HidFailure failure) {
        failure_ = failure;
        return false;
    }
    bool FailedWith(int error, int fd);

    std::string classDirectory_;
    std::string deviceDirectory_;
    std::uint32_t timeoutMs_ = 0;
    HidFailure failure_ = HidFailure::Failed;
};

}  // namespace mozavin
