// SPDX-License-Identifier: MIT
// The system's HID services, with the built-in simulated adapter in their
// place while the device setting asks for it (simulated_hid_services.h).
// The setting is read at each enumeration, when discovery reads the other
// settings; a device stays with the services that opened it, whatever the
// setting says later. Without the setting every call goes to the system's
// services unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hid/hid_services.h"
#include "hid/simulated/simulated_hid_services.h"

namespace mozavin::simulated {

// The device setting as it stands now.
using DeviceSetting = std::optional<std::string> (*)();

class SystemOrSimulated final : public HidServices {
public:
    SystemOrSimulated(HidServices& system, DeviceSetting setting) : system_(system), setting_(setting) {}
    // Owning the system's services, for a session of its own.
    SystemOrSimulated(std::unique_ptr<HidServices> system, DeviceSetting setting)
        : owned_(std::move(system)), system_(*owned_), setting_(setting) {}

    bool BindHidClass() override { return system_.BindHidClass(); }
    bool BindDeviceInstallation() override { return system_.BindDeviceInstallation(); }
    DeviceSet GetPresentInterfaces() override;
    bool EnumInterface(DeviceSet set, std::uint32_t index) override { return ForSet(set).EnumInterface(set, index); }
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override {
        return ForSet(set).GetInterfacePath(set, index, path);
    }
    void DestroyInterfaces(DeviceSet set) override { ForSet(set).DestroyInterfaces(set); }
    bool GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) override {
        return ForSet(set).GetListedAttributes(set, index, attributes);
    }
    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override;
    DeviceHandle OpenConnection(const std::string& path, std::uint32_t& errorCode) override;
    void CloseDevice(DeviceHandle handle) override { ForHandle(handle).CloseDevice(handle); }
    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override {
        return ForHandle(handle).GetAttributes(handle, attributes);
    }
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override {
        return ForHandle(handle).GetPreparsedData(handle, data);
    }
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override {
        return ForData(data).GetCaps(data, capabilities);
    }
    void FreePreparsedData(PreparsedData data) override { ForData(data).FreePreparsedData(data); }
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override {
        return ForHandle(handle).GetDeviceNames(handle, names);
    }
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        return Failing(handle).WriteReport(handle, report, length);
    }
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override {
        return Failing(handle).ReadReport(handle, report, length);
    }
    bool ExchangePieces(DeviceHandle handle, TurnPieces& pieces, std::uint8_t* output, std::size_t outputLength,
                        std::uint8_t* input, std::size_t inputLength) override {
        return Failing(handle).ExchangePieces(handle, pieces, output, outputLength, input, inputLength);
    }
    bool LockDevice(DeviceHandle handle) override { return Failing(handle).LockDevice(handle); }
    void UnlockDevice(DeviceHandle handle) override { ForHandle(handle).UnlockDevice(handle); }
    HidFailure LastFailure() const override { return lastUsed_->LastFailure(); }
    // The text of the code of the last open, from the services that opened.
    std::string ErrorText(std::uint32_t errorCode) override { return opener_->ErrorText(errorCode); }
    void SetTimeout(std::uint32_t milliseconds) override {
        system_.SetTimeout(milliseconds);
        simulated_.SetTimeout(milliseconds);
    }
    std::uint32_t TakeDroppedReports() override { return system_.TakeDroppedReports(); }

private:
    HidServices& ForSet(DeviceSet set) { return simulated_.OwnsSet(set) ? simulated_ : system_; }
    HidServices& ForHandle(DeviceHandle handle) { return simulated_.OwnsHandle(handle) ? simulated_ : system_; }
    HidServices& ForData(PreparsedData data) { return simulated_.OwnsPreparsedData(data) ? simulated_ : system_; }
    // The services of a call whose failure LastFailure explains.
    HidServices& Failing(DeviceHandle handle) {
        lastUsed_ = &ForHandle(handle);
        return *lastUsed_;
    }

    std::unique_ptr<HidServices> owned_;
    HidServices& system_;
    DeviceSetting setting_;
    SimulatedHidServices simulated_;
    // Whether the last enumeration was the simulated adapter's: opens go
    // to the services that listed the path.
    bool listingSimulated_ = false;
    HidServices* lastUsed_ = &system_;
    HidServices* opener_ = &system_;
};

}  // namespace mozavin::simulated
