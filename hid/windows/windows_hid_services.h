// SPDX-License-Identifier: MIT
// The HID services on Windows: HID.dll and SetupApi.dll bound at start-up,
// each operation looked up by name. The discovery inspects each device on a
// handle opened for synchronous input and output; the connection's handle is
// opened for overlapped input and output, so that each exchange waits at most
// the time-out, and a transfer holds the adapter's turn
// (hid/windows/device_file.h).
#pragma once

#include <map>
#include <memory>

#include "hid/hid_services.h"
#include "hid/windows/device_file.h"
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
    // The serial number, where HID.dll gives it; no physical path.
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override;

    // For the listing of adapters: a device opened without read and write
    // access, which the system still identifies (attributes and strings),
    // closed with CloseDevice; and its manufacturer and product strings,
    // empty where the device or HID.dll gives none.
    DeviceHandle OpenWithoutAccess(const std::string& path);
    void GetProductStrings(DeviceHandle handle, std::string& manufacturer, std::string& product);

private:
    // The connection's queue as the ledger sees it: reports dropped through
    // HID.dll where it can, else by reading them.
    class ConnectionQueue final : public win32::AnswerQueue {
    public:
        ConnectionQueue(HANDLE file, std::size_t inputReportLength, win32::HidD_FlushQueueFn flush);
        Wait SkipNext(std::uint32_t waitMs) override;
        void DropWaiting(std::uint32_t graceMs) override;
        win32::ReportReader& Reader() { return reader_; }

    private:
        HANDLE file_;
        win32::ReportReader reader_;
        win32::HidD_FlushQueueFn flush_;
        // HidD_FlushQueue failed once: the queue is dropped by reading.
        bool flushFails_;
    };

    // What the services keep of the connection's handle. The counts are made
    // first: they decide where the turn lives.
    struct Connection {
        Connection(HANDLE file, const std::string& devicePath, std::size_t inputReportLength,
                   win32::HidD_FlushQueueFn flush);
        ~Connection();
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;

        const std::string path;
        const HANDLE writeDone;
        ConnectionQueue queue;
        win32::AdapterCounts counts;
        win32::AdapterTurn turn;
        win32::AnswerLedger ledger;
    };

    Connection* ConnectionOf(DeviceHandle handle);
    std::size_t InputReportLength(HANDLE file);
    void SizeReads(HANDLE file, Connection& connection);
    bool Failed(HidFailure failure);
    // An exchange that failed (with error, when the system gave one): Gone
    // when the adapter is no longer there.
    bool ExchangeFailed(const Connection& connection, HidFailure failure, DWORD error = 0);

    struct HidClass {
        win32::HidD_GetHidGuidFn GetHidGuid = nullptr;
        win32::HidD_GetAttributesFn GetAttributes = nullptr;
        win32::HidD_GetPreparsedDataFn GetPreparsedData = nullptr;
        win32::HidP_GetCapsFn GetCaps = nullptr;
        win32::HidD_FreePreparsedDataFn FreePreparsedData = nullptr;
        // Looked up on their own: HID.dll is bound without them.
        win32::HidD_FlushQueueFn FlushQueue = nullptr;
        win32::HidD_GetStringFn GetSerialNumberString = nullptr;
        win32::HidD_GetStringFn GetManufacturerString = nullptr;
        win32::HidD_GetStringFn GetProductString = nullptr;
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
    std::uint32_t timeoutMs_ = 0;
    std::map<DeviceHandle, std::unique_ptr<Connection>> connections_;
    HidFailure failure_ = HidFailure::Failed;
    // The parser data given last, and the device it describes.
    struct Described {
        PreparsedData data = 0;
        DeviceHandle handle = InvalidDeviceHandle;
    };
    Described describing_;
};

}  // namespace mozavin
