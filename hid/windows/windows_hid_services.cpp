#include "hid/windows/windows_hid_services.h"

#include <cstring>
#include <vector>

namespace mozavin {

namespace {

HANDLE ToHandle(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::uintptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The system's text for an error code fits in this many characters, or is
// not shown.
constexpr DWORD ErrorTextRoom = 256;

// Looks up operations of one DLL by their exported names and remembers
// whether every one was found.
class Binder {
public:
    explicit Binder(HMODULE module) : module_(module) {}

    template <typename Fn>
    Binder& operator()(const char* name, Fn& operation) {
        const FARPROC address = GetProcAddress(module_, name);
        operation = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
        complete_ = complete_ && address != nullptr;
        return *this;
    }

    // Releases the DLL again when a name was missing.
    bool Complete() {
        if (!complete_) FreeLibrary(module_);
        return complete_;
    }

private:
    HMODULE module_;
    bool complete_ = true;
};

HMODULE LoadSystemLibrary(const char* fileName) {
    return LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

bool WindowsHidServices::BindHidClass() {
    const HMODULE module = LoadSystemLibrary("HID.dll");
    if (module == nullptr) return false;
    Binder bind(module);
    bind("HidD_GetHidGuid", hid_.GetHidGuid)("HidD_GetAttributes", hid_.GetAttributes)(
        "HidD_GetPreparsedData", hid_.GetPreparsedData)("HidP_GetCaps", hid_.GetCaps)(
        "HidD_FreePreparsedData", hid_.FreePreparsedData);
    if (bind.Complete()) return true;
    hid_ = {};
    return false;
}

bool WindowsHidServices::BindDeviceInstallation() {
    const HMODULE module = LoadSystemLibrary("SetupApi.dll");
    if (module == nullptr) return false;
    Binder bind(module);
    bind("SetupDiGetClassDevsA", setup_.GetClassDevs)("SetupDiEnumDeviceInterfaces", setup_.EnumDeviceInterfaces)(
        "SetupDiGetDeviceInterfaceDetailA", setup_.GetDeviceInterfaceDetail)(
        "SetupDiDestroyDeviceInfoList", setup_.DestroyDeviceInfoList);
    if (bind.Complete()) return true;
    setup_ = {};
    return false;
}

DeviceSet WindowsHidServices::GetPresentInterfaces() {
    hid_.GetHidGuid(&hidGuid_);
    const HANDLE set =
        setup_.GetClassDevs(&hidGuid_, nullptr, nullptr, win32::DigcfPresent | win32::DigcfDeviceInterface);
    return set == INVALID_HANDLE_VALUE ? InvalidDeviceSet : FromHandle(set);
}

bool WindowsHidServices::EnumInterface(DeviceSet set, std::uint32_t index) {
    interface_ = {};
    interface_.cbSize = sizeof(interface_);
    interfaceSet_ = set;
    interfaceIndex_ = index;
    return setup_.EnumDeviceInterfaces(ToHandle(set), nullptr, &hidGuid_, index, &interface_) != FALSE;
}

bool WindowsHidServices::GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) {
    if (set != interfaceSet_ || index != interfaceIndex_) return false;
    win32::SpDevinfoData device{};
    device.cbSize = sizeof(device);

    // The size query fails by design, with ERROR_INSUFFICIENT_BUFFER; any other
    // error means the detail cannot be had.
    DWORD requiredSize = 0;
    SetLastError(ERROR_SUCCESS);
    setup_.GetDeviceInterfaceDetail(ToHandle(set), &interface_, nullptr, 0, &requiredSize, &device);
    if (requiredSize == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    // A buffer that cannot hold the record's fixed part cannot be handed over.
    if (requiredSize < sizeof(win32::SpDeviceInterfaceDetailDataA)) return false;

    std::vector<std::uint8_t> buffer(requiredSize, 0);
    const DWORD fixedPartSize = sizeof(win32::SpDeviceInterfaceDetailDataA);
    std::memcpy(buffer.data(), &fixedPartSize, sizeof(fixedPartSize));
    auto* const detail = reinterpret_cast<win32::SpDeviceInterfaceDetailDataA*>(buffer.data());
    if (!setup_.GetDeviceInterfaceDetail(ToHandle(set), &interface_, detail, requiredSize, &requiredSize, &device)) {
        return false;
    }
    const char* const text = reinterpret_cast<const char*>(buffer.data() + win32::DetailPathOffset);
    path.assign(text, strnlen(text, buffer.size() - win32::DetailPathOffset));
    return true;
}

void WindowsHidServices::DestroyInterfaces(DeviceSet set) { setup_.DestroyDeviceInfoList(ToHandle(set)); }

DeviceHandle WindowsHidServices::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errorCode = GetLastError();
        return InvalidDeviceHandle;
    }
    return FromHandle(handle);
}

void WindowsHidServices::CloseDevice(DeviceHandle handle) { CloseHandle(ToHandle(handle)); }

bool WindowsHidServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    win32::HiddAttributes record{};
    record.Size = sizeof(record);
    if (!hid_.GetAttributes(ToHandle(handle), &record)) return false;
    attributes.VendorID = record.VendorID;
    attributes.ProductID = record.ProductID;
    return true;
}

bool WindowsHidServices::GetPreparsedData(DeviceHandle handle, PreparsedData& data) {
    win32::HidPreparsedData parserData = nullptr;
    const bool obtained = hid_.GetPreparsedData(ToHandle(handle), &parserData) != FALSE;
    data = reinterpret_cast<PreparsedData>(parserData);
    return obtained && parserData != nullptr;
}

// HidCapabilities has the layout of HIDP_CAPS, so the DLL fills it directly.
bool WindowsHidServices::GetCaps(PreparsedData data, HidCapabilities& capabilities) {
    static_assert(offsetof(HidCapabilities, InputReportByteLength) == 4);
    static_assert(offsetof(HidCapabilities, OutputReportByteLength) == 6);
    return hid_.GetCaps(reinterpret_cast<win32::HidPreparsedData>(data), &capabilities) == win32::HidpStatusSuccess;
}

void WindowsHidServices::FreePreparsedData(PreparsedData data) {
    hid_.FreePreparsedData(reinterpret_cast<win32::HidPreparsedData>(data));
}

// An unplugged adapter fails its device file with this code.
bool WindowsHidServices::Failed() {
    failure_ = GetLastError() == ERROR_DEVICE_NOT_CONNECTED ? HidFailure::Gone : HidFailure::Failed;
    return false;
}

bool WindowsHidServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    DWORD written = 0;
    return WriteFile(ToHandle(handle), report, static_cast<DWORD>(length), &written, nullptr) != FALSE || Failed();
}

bool WindowsHidServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    DWORD read = 0;
    return ReadFile(ToHandle(handle), report, static_cast<DWORD>(length), &read, nullptr) != FALSE || Failed();
}

std::string WindowsHidServices::ErrorText(std::uint32_t errorCode) {
    char text[ErrorTextRoom];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, ErrorTextRoom, nullptr);
    return std::string(text, length);
}

}  // namespace mozavin
