// SPDX-License-Identifier: MIT
// HID services that pass every call on to other ones, so that a test's
// decorator (one that fails a call, or checks what the library hands over)
// overrides only the calls it changes, and a call added to the seam reaches
// the services beneath without a word in any decorator.
#pragma once

#include "hid/hid_services.h"

namespace mozavin::test {

class ForwardingHidServices : public HidServices {
public:
    explicit ForwardingHidServices(HidServices& inner) : inner_(inner) {}

    bool BindHidClass() override { return inner_.BindHidClass(); }
    bool BindDeviceInstallation() override { return inner_.BindDeviceInstallation(); }
    DeviceSet GetPresentInterfaces() override { return inner_.GetPresentInterfaces(); }
    bool EnumInterface(DeviceSet set, std::uint32_t index) override { return inner_.EnumInterface(set, index); }
    bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) override {
        return inner_.GetInterfacePath(set, index, path);
    }
    void DestroyInterfaces(DeviceSet set) override { inner_.DestroyInterfaces(set); }
    DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) override {
        return inner_.OpenDevice(path, errorCode);
    }
    // OpenConnection is left to the seam's own, which opens through
    // OpenDevice: a decorator that fails OpenDevice fails the connection too.
    void CloseDevice(DeviceHandle handle) override { inner_.CloseDevice(handle); }
    bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) override {
        return inner_.GetAttributes(handle, attributes);
    }
    bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) override {
        return inner_.GetPreparsedData(handle, data);
    }
    bool GetCaps(PreparsedData data, HidCapabilities& capabilities) override {
        return inner_.GetCaps(data, capabilities);
    }
    void FreePreparsedData(PreparsedData data) override { inner_.FreePreparsedData(data); }
    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        return inner_.WriteReport(handle, report, length);
    }
    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override {
        return inner_.ReadReport(handle, report, length);
    }
    std::string ErrorText(std::uint32_t errorCode) override { return inner_.ErrorText(errorCode); }
    void SetTimeout(std::uint32_t milliseconds) override { inner_.SetTimeout(milliseconds); }
    bool LockDevice(DeviceHandle handle) override { return inner_.LockDevice(handle); }
    void UnlockDevice(DeviceHandle handle) override { inner_.UnlockDevice(handle); }
    HidFailure LastFailure() const override { return inner_.LastFailure(); }
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override {
        return inner_.GetDeviceNames(handle, names);
    }
    bool GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) override {
        return inner_.GetListedAttributes(set, index, attributes);
    }
    std::uint32_t TakeDroppedReports() override { return inner_.TakeDroppedReports(); }

private:
    HidServices& inner_;
};

}  // namespace mozavin::test
