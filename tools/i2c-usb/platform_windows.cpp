// SPDX-License-Identifier: MIT
// Windows: the adapters from the system's HID interface list, read through
// HID.dll and SetupApi.dll as the library reads it; causes from the thread's
// last error.
#include <windows.h>
#include <setupapi.h>
// The platform's hidsdi.h declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <utility>

#include "library/report_format.h"
#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

namespace {

// The functions list needs. They are bound at run time from the system
// directory, as the library binds them, so that a HID.dll or SetupApi.dll
// beside the program is never loaded and a system without them still runs
// the tool.
struct HidCalls {
    decltype(&HidD_GetHidGuid) getHidGuid = nullptr;
    decltype(&HidD_GetAttributes) getAttributes = nullptr;
    decltype(&HidD_GetSerialNumberString) getSerialNumber = nullptr;
    decltype(&HidD_GetManufacturerString) getManufacturer = nullptr;
    decltype(&HidD_GetProductString) getProduct = nullptr;
    decltype(&SetupDiGetClassDevsA) getClassDevs = nullptr;
    decltype(&SetupDiEnumDeviceInterfaces) enumInterfaces = nullptr;
    decltype(&SetupDiGetDeviceInterfaceDetailA) getDetail = nullptr;
    decltype(&SetupDiDestroyDeviceInfoList) destroyList = nullptr;
};

template <typename Fn>
bool Bind(HMODULE module, const char* name, Fn& function) {
    function = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return function != nullptr;
}

std::optional<HidCalls> BindCalls() {
    const HMODULE hid = LoadLibraryExA("HID.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const HMODULE setup = LoadLibraryExA("SetupApi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (hid == nullptr || setup == nullptr) return std::nullopt;
    HidCalls calls;
    const bool bound = Bind(hid, "HidD_GetHidGuid", calls.getHidGuid) &&
                       Bind(hid, "HidD_GetAttributes", calls.getAttributes) &&
                       Bind(hid, "HidD_GetSerialNumberString", calls.getSerialNumber) &&
                       Bind(hid, "HidD_GetManufacturerString", calls.getManufacturer) &&
                       Bind(hid, "HidD_GetProductString", calls.getProduct) &&
                       Bind(setup, "SetupDiGetClassDevsA", calls.getClassDevs) &&
                       Bind(setup, "SetupDiEnumDeviceInterfaces", calls.enumInterfaces) &&
                       Bind(setup, "SetupDiGetDeviceInterfaceDetailA", calls.getDetail) &&
                       Bind(setup, "SetupDiDestroyDeviceInfoList", calls.destroyList);
    return bound ? std::optional<HidCalls>(calls) : std::nullopt;
}

// The interface's device path; empty when the system does not give it.
std::string InterfacePath(const HidCalls& calls, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& record) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    DWORD size = 0;
    // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER.
    calls.getDetail(set, &record, nullptr, 0, &size, &device);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return "";
    std::vector<char> buffer(size, '\0');
    const DWORD fixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    std::memcpy(buffer.data(), &fixedPart, sizeof(fixedPart));
    auto* const detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    if (!calls.getDetail(set, &record, detail, size, &size, &device)) return "";
    constexpr std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const char* const path = buffer.data() + pathOffset;
    return std::string(path, strnlen(path, buffer.size() - pathOffset));
}

// One of the device's strings in UTF-8; empty when it has none.
std::string DeviceString(decltype(&HidD_GetProductString) get, HANDLE device) {
    // A USB string has at most 126 characters; the last one stays 0.
    WCHAR text[128] = {};
    if (!get(device, text, sizeof(text) - sizeof(WCHAR))) return "";
    const int length = static_cast<int>(wcsnlen(text, 127));
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The adapter at path, or nothing when it is another device. The library
// opens it for reading and writing and passes over it when that fails; such
// an adapter is still identified through a handle without access, as the
// system allows for its attributes and strings.
std::optional<AdapterInfo> ReadAdapter(const HidCalls& calls, const std::string& path) {
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool accessible = device != INVALID_HANDLE_VALUE;
    if (!accessible) device = CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return std::nullopt;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    std::optional<AdapterInfo> adapter;
    if (calls.getAttributes(device, &attributes) && attributes.VendorID == mozavin::AdapterVendorId &&
        attributes.ProductID == mozavin::AdapterProductId) {
        adapter = AdapterInfo{};
        adapter->node = path;
        adapter->accessible = accessible;
        adapter->serial = DeviceString(calls.getSerialNumber, device);
        adapter->manufacturer = DeviceString(calls.getManufacturer, device);
        adapter->product = DeviceString(calls.getProduct, device);
    }
    CloseHandle(device);
    return adapter;
}

}  // namespace

const char* const NoListing = "the adapters cannot be listed: the system's HID.dll or SetupApi.dll is missing";

const char* const ListDescription =
    "Shows every adapter 0451:3411 the system has, one a line: its interface\n"
    "path, then its serial number, manufacturer and product strings where the\n"
    "adapter gives them. * marks the adapter used when none is chosen (the last\n"
    "one the system lists), or the one -d chooses. -d names an adapter by its\n"
    "interface path or its serial number.\n";

// The library matches -d against the interface path and the serial number.
const char* const DeviceHelp = "use the adapter with this interface path or serial number (see list)";
const char* const DeviceNeeded = "option --device needs an adapter's interface path or serial number";
const char* const NoMatchHint = "(-d takes an adapter's interface path or serial number; i2c-usb list shows them)";
const char* const AccessHint = ": another program may hold it open for itself";
const char* const ForceHelp = "accepted from i2c-tools: every address is reached through the adapter's HID interface";
const char* const BusListRefusal =
    "detect -l: i2c-tools lists its buses with -l; here i2c-usb list shows the adapters, and -d chooses one by its "
    "interface path";

// In the order of the system's list, which is the library's: it takes the
// last adapter that opens.
bool NamesAdapter(const AdapterInfo& adapter, const std::string& chosen) {
    return adapter.node == chosen || adapter.serial == chosen;
}

std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string&) {
    const std::optional<HidCalls> calls = BindCalls();
    if (!calls) return std::nullopt;
    GUID hidGuid{};
    calls->getHidGuid(&hidGuid);
    const HDEVINFO set = calls->getClassDevs(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<AdapterInfo> adapters;
    SP_DEVICE_INTERFACE_DATA record{};
    record.cbSize = sizeof(record);
    for (DWORD index = 0; calls->enumInterfaces(set, nullptr, &hidGuid, index, &record); ++index) {
        const std::string path = InterfacePath(*calls, set, record);
        if (path.empty()) continue;
        if (std::optional<AdapterInfo> adapter = ReadAdapter(*calls, path)) adapters.push_back(std::move(*adapter));
    }
    calls->destroyList(set);
    return adapters;
}

void ClearCause() { SetLastError(ERROR_SUCCESS); }

CauseReport LastCause() {
    switch (const DWORD error = GetLastError()) {
        case ERROR_SUCCESS: return {Cause::Unknown, ""};
        case ERROR_GEN_FAILURE: return {Cause::NotAcknowledged, ""};
        case ERROR_SEM_TIMEOUT: return {Cause::TimedOut, ""};
        case ERROR_DEVICE_NOT_CONNECTED: return {Cause::AdapterGone, ""};
        case ERROR_BUSY: return {Cause::AdapterBusy, ""};
        case ERROR_NOT_READY: return {Cause::NotOpen, ""};
        case ERROR_INVALID_PARAMETER: return {Cause::InvalidArguments, ""};
        case ERROR_INVALID_DATA: return {Cause::ReportsDoNotFit, ""};
        case ERROR_MOD_NOT_FOUND: return {Cause::ServicesUnbound, ""};
        case ERROR_IO_DEVICE: return {Cause::ExchangeFailed, ""};
        default: return {Cause::SystemError, "system error " + std::to_string(error)};
    }
}

void SleepFor(std::chrono::milliseconds time) { Sleep(static_cast<DWORD>(time.count())); }

void SetVariable(const char* name, const std::string& value, bool keep) {
    if (keep && std::getenv(name) != nullptr) return;
    _putenv_s(name, value.c_str());
}

}  // namespace i2c_usb_tool
