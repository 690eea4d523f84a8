// SPDX-License-Identifier: MIT
// HID services over Linux hidraw.
//
// The present interfaces are the hidraw nodes listed in /sys/class/hidraw, in
// ascending node number (hidraw2 before hidraw10), with paths /dev/hidrawN,
// then the adapters that the kernel driver holds, which have no node: each
// is the bus the driver gives it, /dev/i2c-N, in ascending bus number
// (driver_bus.h). The ids of each come from its HID device's uevent, so
// that discovery opens no node of another device; a bus's names (serial
// number, USB path) come from there too.
// Report lengths come from the device's report descriptor (a bus's from
// sysfs). Reports keep the
// common framing: byte 0 is the report id, 0 for a device without ids; for
// such a device hidraw delivers input reports without it, so it is put back.
//
// Each exchange waits for its answer at most the time-out; reports waiting
// before a piece is sent are dropped (hidraw_node.h says why), and after a
// piece that timed out, or a report that answered nothing, the next piece
// waits until the adapter is quiet (hidraw::AnswerSync). A
// transfer holds an exclusive lock on the node, so programs sharing an
// adapter take turns. On a bus a turn's pieces go in one I2C_RDWR call,
// which the driver runs under the bus lock.
#pragma once

#include <string>
#include <utility>

#include "hid/hid_services.h"

namespace mozavin {

struct OpenNode;

class HidrawServices final : public HidServices {
public:
    explicit HidrawServices(std::string classDirectory = "/sys/class/hidraw", std::string deviceDirectory = "/dev",
                            std::string hidDevicesDirectory = "/sys/bus/hid/devices")
        : classDirectory_(std::move(classDirectory)),
          deviceDirectory_(std::move(deviceDirectory)),
          hidDevicesDirectory_(std::move(hidDevicesDirectory)) {}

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
    bool ExchangePieces(DeviceHandle handle, TurnPieces& pieces, std::uint8_t* output, std::size_t outputLength,
                        std::uint8_t* input, std::size_t inputLength) override;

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
    // A path /dev/i2c-N of an adapter that the kernel driver holds.
    DeviceHandle OpenHeld(const std::string& path, bool inspection, std::uint32_t& errorCode);
    DeviceHandle OpenBus(const std::string& path, const std::string& hidDevice, bool inspection,
                         std::uint32_t& errorCode);

    std::string classDirectory_;
    std::string deviceDirectory_;
    std::string hidDevicesDirectory_;
    std::uint32_t timeoutMs_ = 0;
    HidFailure failure_ = HidFailure::Failed;
    std::uint32_t droppedReports_ = 0;
    // Why the last open failed, beyond its error code (ErrorText).
    std::string openNote_;
};

}  // namespace mozavin
