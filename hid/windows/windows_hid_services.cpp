// SPDX-License-Identifier: MIT
#include "hid/windows/windows_hid_services.h"

#include <algorithm>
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

    // An operation that the DLL may lack: left null, and the DLL still bound.
    template <typename Fn>
    Binder& Optional(const char* name, Fn& operation) {
        operation = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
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

// Where HidD_FlushQueue fails (Wine answers ERROR_NOT_SUPPORTED and leaves
// the queue as it was), reports are dropped by reading; a read started only
// just now is given this long for a report that is already queued.
constexpr std::uint32_t ReadDropGraceMs = 10;

// How long a device file that failed with an error is watched for its path
// to go, and how often.
constexpr DWORD GoneSettleMs = 1000;
constexpr DWORD GonePollMs = 25;

// Room for the longest USB string, 126 characters, and its terminating zero.
constexpr std::size_t StringRoom = 127;

const win32::MillisecondClock& Ticks() {
    static const win32::SystemClock clock;
    return clock;
}

HidFailure FailureOf(DWORD error) {
    return error == ERROR_DEVICE_NOT_CONNECTED ? HidFailure::Gone : HidFailure::Failed;
}

std::string Utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string converted(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back();
    return converted;
}

// One of the device's strings in UTF-8; empty when it has none or HID.dll
// lacks the call.
std::string DeviceString(win32::HidD_GetStringFn get, DeviceHandle handle) {
    wchar_t text[StringRoom + 1] = {};
    if (get == nullptr || !get(ToHandle(handle), text, StringRoom * sizeof(wchar_t))) return "";
    return Utf8(text);
}

}  // namespace

bool WindowsHidServices::BindHidClass() {
    const HMODULE module = LoadSystemLibrary("HID.dll");
    if (module == nullptr) return false;
    Binder bind(module);
    bind("HidD_GetHidGuid", hid_.GetHidGuid);
    bind("HidD_GetAttributes", hid_.GetAttributes);
    bind("HidD_GetPreparsedData", hid_.GetPreparsedData);
    bind("HidP_GetCaps", hid_.GetCaps);
    bind("HidD_FreePreparsedData", hid_.FreePreparsedData);
    bind.Optional("HidD_FlushQueue", hid_.FlushQueue);
    bind.Optional("HidD_GetSerialNumberString", hid_.GetSerialNumberString);
    bind.Optional("HidD_GetManufacturerString", hid_.GetManufacturerString);
    bind.Optional("HidD_GetProductString", hid_.GetProductString);
    if (bind.Complete()) return true;
    hid_ = {};
    return false;
}

bool WindowsHidServices::BindDeviceInstallation() {
    const HMODULE module = LoadSystemLibrary("SetupApi.dll");
    if (module == nullptr) return false;
    Binder bind(module);
    bind("SetupDiGetClassDevsA", setup_.GetClassDevs);
    bind("SetupDiEnumDeviceInterfaces", setup_.EnumDeviceInterfaces);
    bind("SetupDiGetDeviceInterfaceDetailA", setup_.GetDeviceInterfaceDetail);
    bind("SetupDiDestroyDeviceInfoList", setup_.DestroyDeviceInfoList);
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

WindowsHidServices::ConnectionQueue::ConnectionQueue(HANDLE file, std::size_t inputReportLength,
                                                     win32::HidD_FlushQueueFn flush)
    : file_(file), reader_(file, inputReportLength), flush_(flush), flushFails_(flush == nullptr) {}

win32::AnswerQueue::Wait WindowsHidServices::ConnectionQueue::SkipNext(std::uint32_t waitMs) {
    DWORD error = 0;
    switch (reader_.Skip(waitMs, error)) {
        case win32::IoResult::Done: return Wait::Came;
        case win32::IoResult::TimedOut: return Wait::Quiet;
        case win32::IoResult::Failed: break;
    }
    return Wait::Failed;
}

// The read that waits between exchanges may hold a report that the flush
// cannot reach, so the reader drops too, either way.
void WindowsHidServices::ConnectionQueue::DropWaiting(std::uint32_t graceMs) {
    if (!flushFails_) flushFails_ = !flush_(file_);
    reader_.Drop(std::max(graceMs, flushFails_ ? ReadDropGraceMs : 0));
}

WindowsHidServices::Connection::Connection(HANDLE file, const std::string& devicePath, std::size_t inputReportLength,
                                           win32::HidD_FlushQueueFn flush)
    : path(devicePath),
      writeDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      queue(file, inputReportLength, flush),
      counts(devicePath),
      turn(devicePath, counts.Scope()),
      ledger(counts, Ticks()) {}

WindowsHidServices::Connection::~Connection() {
    if (writeDone != nullptr) CloseHandle(writeDone);
}

// The connection's handle alone is opened for overlapped input and output:
// its reads and writes can then be waited for with a time-out and
// cancelled. It is opened, and its count begun, in the adapter's turn where
// the turn can be had within the time-out (1 s with none): no other
// program's answer is then on its way to it unowed.
DeviceHandle WindowsHidServices::OpenConnection(const std::string& path, std::uint32_t& errorCode) {
    const win32::AdapterCounts counts(path);
    win32::AdapterTurn opening(path, counts.Scope());
    opening.Take(timeoutMs_ == 0 ? win32::AnswerLedger::NoTimeoutWaitMs : timeoutMs_);
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errorCode = GetLastError();
        return InvalidDeviceHandle;
    }
    connections_[FromHandle(file)] = std::make_unique<Connection>(file, path, 0, hid_.FlushQueue);
    return FromHandle(file);
}

// The connection's reads are sized when the library describes the
// connection, as it does once it is open; a connection used undescribed is
// described here, before its first piece.
void WindowsHidServices::SizeReads(HANDLE file, Connection& connection) {
    if (!connection.queue.Reader().Sized()) connection.queue.Reader().Size(InputReportLength(file));
}

// The input report length that every read of the connection asks for: the
// system refuses a shorter buffer, and may fill a longer one with several
// reports. 0 when the device cannot be described.
std::size_t WindowsHidServices::InputReportLength(HANDLE file) {
    win32::HidPreparsedData data = nullptr;
    if (!hid_.GetPreparsedData(file, &data) || data == nullptr) return 0;
    HidCapabilities capabilities;
    const bool described = hid_.GetCaps(data, &capabilities) == win32::HidpStatusSuccess;
    hid_.FreePreparsedData(data);
    return described ? capabilities.InputReportByteLength : 0;
}

WindowsHidServices::Connection* WindowsHidServices::ConnectionOf(DeviceHandle handle) {
    const auto found = connections_.find(handle);
    return found == connections_.end() ? nullptr : found->second.get();
}

// The connection's read is ended before its handle is closed.
void WindowsHidServices::CloseDevice(DeviceHandle handle) {
    connections_.erase(handle);
    CloseHandle(ToHandle(handle));
}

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
    if (obtained && parserData != nullptr) describing_ = {data, handle};
    return obtained && parserData != nullptr;
}

// HidCapabilities has the layout of HIDP_CAPS, so the DLL fills it directly.
// The capabilities of a connection size its reads.
bool WindowsHidServices::GetCaps(PreparsedData data, HidCapabilities& capabilities) {
    static_assert(offsetof(HidCapabilities, InputReportByteLength) == 4);
    static_assert(offsetof(HidCapabilities, OutputReportByteLength) == 6);
    if (hid_.GetCaps(reinterpret_cast<win32::HidPreparsedData>(data), &capabilities) != win32::HidpStatusSuccess) {
        return false;
    }
    Connection* const connection = describing_.data == data ? ConnectionOf(describing_.handle) : nullptr;
    if (connection != nullptr && !connection->queue.Reader().Sized()) {
        connection->queue.Reader().Size(capabilities.InputReportByteLength);
    }
    return true;
}

void WindowsHidServices::FreePreparsedData(PreparsedData data) {
    if (describing_.data == data) describing_ = {};
    hid_.FreePreparsedData(reinterpret_cast<win32::HidPreparsedData>(data));
}

bool WindowsHidServices::Failed(HidFailure failure) {
    failure_ = failure;
    return false;
}

// An unplugged adapter fails its device file with ERROR_DEVICE_NOT_CONNECTED
// on Windows; Wine's HID stack fails it with ERROR_ACCESS_DENIED, or with
// ERROR_IO_DEVICE, as soon as the device goes, and the path stops opening
// only a moment later. So after any error of the system the path is watched
// for a while: every failure that the unplug caused then says so.
bool WindowsHidServices::ExchangeFailed(const Connection& connection, HidFailure failure, DWORD error) {
    bool there = win32::DeviceStillThere(connection.path);
    for (DWORD waited = 0; there && error != 0 && waited < GoneSettleMs; waited += GonePollMs) {
        Sleep(GonePollMs);
        there = win32::DeviceStillThere(connection.path);
    }
    return Failed(there ? failure : HidFailure::Gone);
}

// Before the piece, the queue is brought level with the counts (the
// ledger). A write that the system refused sent nothing, and is not
// counted; one that timed out may have reached the adapter, and its answer
// is waited for as a late one.
bool WindowsHidServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    Connection* const connection = ConnectionOf(handle);
    if (connection == nullptr) return Failed(HidFailure::Failed);
    SizeReads(ToHandle(handle), *connection);
    connection->ledger.BeforePiece(connection->queue, timeoutMs_);
    DWORD error = 0;
    switch (win32::WriteWithin(ToHandle(handle), connection->writeDone, report, static_cast<DWORD>(length), timeoutMs_,
                               error)) {
        case win32::IoResult::Done: return true;
        case win32::IoResult::TimedOut:
            connection->ledger.TimedOut();
            return ExchangeFailed(*connection, HidFailure::TimedOut);
        case win32::IoResult::Failed: break;
    }
    connection->ledger.NotWritten();
    return ExchangeFailed(*connection, FailureOf(error), error);
}

bool WindowsHidServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    Connection* const connection = ConnectionOf(handle);
    if (connection == nullptr || length == 0) return Failed(HidFailure::Failed);
    DWORD error = 0;
    switch (connection->queue.Reader().Next(report, length, timeoutMs_, error)) {
        case win32::IoResult::Done: connection->ledger.AnswerTaken(); return true;
        case win32::IoResult::TimedOut:
            connection->ledger.TimedOut();
            return ExchangeFailed(*connection, HidFailure::TimedOut);
        case win32::IoResult::Failed: break;
    }
    return ExchangeFailed(*connection, FailureOf(error), error);
}

// Without its turn or its counts a transfer could take another program's
// answer for its own: it fails instead (the cause in the trace).
bool WindowsHidServices::LockDevice(DeviceHandle handle) {
    Connection* const connection = ConnectionOf(handle);
    if (connection == nullptr) return true;
    if (!connection->counts.Shared()) {
        win32::Trace("no transfer on %s: its counts cannot be had (error %lu)", connection->path.c_str(),
                     connection->counts.Error());
        return Failed(HidFailure::Failed);
    }
    switch (connection->turn.Take(timeoutMs_)) {
        case win32::AdapterTurn::Result::Taken: return true;
        case win32::AdapterTurn::Result::Busy: return Failed(HidFailure::Busy);
        case win32::AdapterTurn::Result::Unavailable: break;
    }
    win32::Trace("no transfer on %s: its turn cannot be had (error %lu)", connection->path.c_str(),
                 connection->turn.Error());
    return Failed(HidFailure::Failed);
}

// After a piece that timed out, the turn is kept until its late answer
// came or the adapter was quiet for a time-out: the next program to take
// the turn could not tell that answer from its own.
void WindowsHidServices::UnlockDevice(DeviceHandle handle) {
    Connection* const connection = ConnectionOf(handle);
    if (connection == nullptr) return;
    connection->ledger.EndTurn(connection->queue, timeoutMs_);
    connection->turn.Give();
}

bool WindowsHidServices::GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) {
    if (hid_.GetSerialNumberString == nullptr) return false;
    names.serialNumber = DeviceString(hid_.GetSerialNumberString, handle);
    names.physicalPath.clear();
    return true;
}

DeviceHandle WindowsHidServices::OpenWithoutAccess(const std::string& path) {
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? InvalidDeviceHandle : FromHandle(handle);
}

void WindowsHidServices::GetProductStrings(DeviceHandle handle, std::string& manufacturer, std::string& product) {
    manufacturer = DeviceString(hid_.GetManufacturerString, handle);
    product = DeviceString(hid_.GetProductString, handle);
}

std::string WindowsHidServices::ErrorText(std::uint32_t errorCode) {
    char text[ErrorTextRoom];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, ErrorTextRoom, nullptr);
    return std::string(text, length);
}

}  // namespace mozavin
