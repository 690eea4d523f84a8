// SPDX-License-Identifier: MIT
// HID services over Linux hidraw.
//
// The present interfaces are the hidraw nodes listed in /sys/class/hidraw, in
// ascending node number (hidraw2 before hidraw10), with paths /dev/hidrawN;
// each node's ids are read from its HID device's uevent there, so that
// discovery opens no node of another device.
// Report lengths come from the device's report descriptor. Reports keep the
// common framing: byte 0 is the report id, 0 for a device without ids; for
// such a device hidraw delivers input reports without it, so it is put back.
//
// Each exchange waits for its answer at most the time-out; reports waiting
// before a piece is sent are dropped (hidraw_node.h says why), and after a
// piece that timed out, or a report that answered nothing, the next piece
// waits until the adapter is quiet (hidraw::AnswerSync). A
// transfer holds an exclusive lock on the node, so programs sharing an
// adapter take turns. While the kernel driver holds an adapter, discovery
// still finds it by its node, and the connection is the driver's bus
// (driver_bus.h).
#pragma once

#include <string>
#include <utility>

#include "hid/hid_services.h"

namespace mozavin {

struct OpenNode;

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
    bool GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) override;

    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override;
    DeviceHandle OpenConnection(const std::string& path, std::uint32_t& errorCode) override;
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
    std::uint32_t TakeDroppedReports() override { return std::exchange(droppedReports_, 0); }

private:
    bool Failed(HidFailure failure) {
        failure_ = failure;
        return false;
    }
    bool FailedWith(int error, int fd);
    bool SendOnBus(OpenNode& node, const std::uint8_t* report, std::size_t length);
    bool AnswerFromBus(OpenNode& node, std::uint8_t* report, std::size_t length);

    std::string classDirectory_;
    std::string deviceDirectory_;
    std::uint32_t timeoutMs_ = 0;
    HidFailure failure_ = HidFailure::Failed;
    std::uint32_t droppedReports_ = 0;
    // Why the last open failed, beyond its error code (ErrorText).
    std::string openNote_;
};

}  // namespace mozavin
