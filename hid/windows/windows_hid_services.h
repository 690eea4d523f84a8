// The HID services on Windows: HID.dll and SetupApi.dll bound at start-up,
// each operation looked up by name, and synchronous file input and output on
// the device path.
#pragma once

#include "hid/hid_services.h"
#include "hid/windows/hid_dll_types.h"

namespace mozavin {

class WindowsHidServices final : public HidServices {
public:
    // Both DLLs come from the system directory only, so a file of the same
    // name beside the host program is never loaded in their place.
    bool BindHidClass() override;
    bool BindDeviceInstallation() override;

    DeviceSet GetPresentInterfaces() override;
    bool EnumInterface(DeviceSet set, std::uint32_t index) override;
    // Reads the detail of the interface that the last EnumInterface gave, for
    // that same set and index.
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

    // The device file is opened for synchronous input and output, so an
    // exchange waits without a time-out and there is no lock: only the
    // cause of a failure is known.
    HidFailure LastFailure() const override { return failure_; }

private:
    bool Failed();

    struct HidClass {
        win32::HidD_GetHidGuidFn GetHidGuid = nullptr;
        win32::HidD_GetAttributesFn GetAttributes = nullptr;
        win32::HidD_GetPreparsedDataFn GetPreparsedData = nullptr;
        win32::HidP_GetCapsFn GetCaps = nullptr;
        win32::HidD_FreePreparsedDataFn FreePreparsedData = nullptr;
    };
    struct DeviceInstallation {
        win32::SetupDiGetClassDevsAFn GetClassDevs = nullptr;
        win32::SetupDiEnumDeviceInterfacesFn EnumDeviceInterfaces = nullptr;
        win32::SetupDiGetDeviceInterfaceDetailAFn GetDeviceInterfaceDetail = nullptr;
        win32::SetupDiDestroyDeviceInfoListFn DestroyDeviceInfoList = nullptr;
    };

    HidClass hid_;
    DeviceInstallation setup_;
    GUID hidGuid_{};
    // The interface record of the last EnumInterface, and where it came from.
    win32::SpDeviceInterfaceData interface_{};
    DeviceSet interfaceSet_ = InvalidDeviceSet;
    std::uint32_t interfaceIndex_ = 0;
    HidFailure failure_ = HidFailure::Failed;
};

}  // namespace mozavin
