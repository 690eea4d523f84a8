// SPDX-License-Identifier: MIT
// The built-in simulated adapter: HID services that list one adapter,
// answered in the process by the adapter model and its chips, for programs
// that run without hardware. A device setting of "simulated" gives the
// standard chips (EEPROM at 0x50, I/O expander at 0x27, temperature sensor
// at 0x48); "simulated:KIND@ADDRESS,..." names them (7-bit addresses).
//
// Every services object of the process reaches one adapter per setting, so
// what one connection writes to the EEPROM the next one reads back, as on a
// real adapter; the lock keeps the connections' transfers whole.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_services.h"

namespace mozavin::simulated {

// Whether a device setting asks for the simulated adapter.
bool AsksForSimulated(const std::optional<std::string>& device);

class SimulatedBus;

class SimulatedHidServices final : public HidServices {
public:
    SimulatedHidServices();
    ~SimulatedHidServices() override;

    // The interfaces present while the device setting is setting: one, the
    // adapter, whose path is the setting itself (so that the setting also
    // names it, as a device setting names an adapter by its path).
    DeviceSet PresentFor(const std::string& setting);

    // Whether a set, handle or parser data came from these services.
    bool OwnsSet(DeviceSet set) const { return set == TheSet; }
    bool OwnsHandle(DeviceHandle handle) const { return open_.contains(handle); }
    bool OwnsPreparsedData(PreparsedData data) const { return data == ThePreparsedData; }

    bool BindHidClass() override { return true; }
    bool BindDeviceInstallation() override { return true; }
    // Without a setting, the standard adapter.
    DeviceSet GetPresentInterfaces() override { return PresentFor("simulated"); }
    bool EnumInterface(DeviceSet set, std::uint32_t index) override { return OwnsSet(set) && index == 0; }
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override;
    void DestroyInterfaces(DeviceSet) override {}
    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override;
    // A setting whose chips cannot be read is found, and refused here, so
    // that the caller is told why rather than that no adapter is present.
    DeviceHandle OpenConnection(const std::string& path, std::uint32_t& errorCode) override;
    void CloseDevice(DeviceHandle handle) override;
    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override;
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override;
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override;
    void FreePreparsedData(PreparsedData) override {}
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override;
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override;
    std::string ErrorText(std::uint32_t errorCode) override;
    void SetTimeout(std::uint32_t milliseconds) override { timeoutMs_ = milliseconds; }
    bool LockDevice(DeviceHandle handle) override;
    void UnlockDevice(DeviceHandle handle) override;
    HidFailure LastFailure() const override { return failure_; }
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override;
    bool GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) override;

    // The system error codes of a failed open, as on Linux and Windows alike.
    static constexpr std::uint32_t NoSuchAdapter = 2;
    static constexpr std::uint32_t ChipsRefused = 22;

private:
    struct Connection {
        std::shared_ptr<SimulatedBus> bus;
        // The answer of the last output report, until it is read.
        std::optional<std::vector<std::uint8_t>> answer;
        bool locked = false;
    };

    bool Failed(HidFailure failure) {
        failure_ = failure;
        return false;
    }
    Connection* Find(DeviceHandle handle);
    DeviceHandle Open(std::shared_ptr<SimulatedBus> bus);

    // Odd values, which no system handle, file descriptor or pointer of the
    // platforms' own services takes.
    static constexpr DeviceSet TheSet = 0x51D5E7;
    static constexpr PreparsedData ThePreparsedData = 0x51D9A7;
    std::string setting_ = "simulated";
    std::map<DeviceHandle, Connection> open_;
    DeviceHandle nextHandle_ = 0x51D001;
    std::string refusal_;
    std::uint32_t timeoutMs_ = 0;
    HidFailure failure_ = HidFailure::Failed;
};

}  // namespace mozavin::simulated
