// SPDX-License-Identifier: MIT
#include "hid/linux/hidraw_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "hid/linux/driver_bus.h"
#include "hid/linux/hidraw_node.h"
#include "hid/linux/uevent.h"
#include "hid/report_descriptor.h"

namespace mozavin {

// What the layer keeps of an opened node.
struct OpenNode {
    int fd = -1;
    std::optional<ReportLayout> layout;
    bool locked = false;
    hidraw::AnswerSync sync;
    // Opened on the kernel driver's bus (driver_bus.h), which takes whole
    // turns (ExchangePieces); its HID device's sysfs directory gives the
    // adapter's ids and names.
    bool throughDriver = false;
    std::string hidDevice;
    std::optional<std::uint32_t> busTimeoutMs;
};

namespace {

constexpr const char* NodePrefix = "hidraw";

struct InterfaceSet {
    std::vector<std::string> paths;
    // The ids sysfs gives for each node, where its uevent could be read.
    std::vector<std::optional<HidAttributes>> ids;
};

// One of the device's strings, by the ioctl that reads it; empty when the
// kernel has none.
template <unsigned long (*Request)(std::size_t)>
std::string DeviceString(int fd) {
    char text[256] = {};
    const int length = ioctl(fd, Request(sizeof(text) - 1), text);
    if (length <= 0) return "";
    return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}
unsigned long UniqRequest(std::size_t length) { return HIDIOCGRAWUNIQ(length); }
unsigned long PhysRequest(std::size_t length) { return HIDIOCGRAWPHYS(length); }

InterfaceSet* AsSet(DeviceSet set) { return reinterpret_cast<InterfaceSet*>(set); }
OpenNode* AsNode(DeviceHandle handle) { return reinterpret_cast<OpenNode*>(handle); }

std::optional<unsigned> NodeNumber(const char* name) {
    const std::size_t prefixLength = std::strlen(NodePrefix);
    if (std::strncmp(name, NodePrefix, prefixLength) != 0) return std::nullopt;
    const char* digits = name + prefixLength;
    const char* end = digits + std::strlen(digits);
    unsigned number = 0;
    const auto [last, error] = std::from_chars(digits, end, number);
    if (digits == end || error != std::errc{} || last != end) return std::nullopt;
    return number;
}

// HID_ID=BBBB:VVVVVVVV:PPPPPPPP (bus, vendor, product in hex) in the uevent
// of the HID device a node belongs to: its ids, without opening the node.
std::optional<HidAttributes> ListedIds(const std::string& uevent) {
    const std::optional<std::string> id = uevent::Value(uevent, "HID_ID");
    if (!id) return std::nullopt;
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    char end = 0;
    if (std::sscanf(id->c_str(), "%x:%x:%x%c", &bus, &vendor, &product, &end) != 3 || vendor > 0xFFFF ||
        product > 0xFFFF) {
        return std::nullopt;
    }
    return HidAttributes{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

// The node's name (hidraw3) in a path of the device directory.
std::string NodeName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::optional<ReportLayout> LayoutFromFile(const std::string& descriptorFile) {
    std::ifstream file(descriptorFile, std::ios::binary);
    std::vector<std::uint8_t> descriptor((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.eof() && file.fail()) return std::nullopt;
    return ParseReportDescriptor(descriptor.data(), descriptor.size());
}

std::optional<ReportLayout> ReadLayout(int fd) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
    return ParseReportDescriptor(descriptor.value, descriptor.size);
}

// The HID device that holds the bus of a path /dev/i2c-N; none when no
// adapter held by the kernel driver has that bus.
std::optional<std::string> HeldDeviceOf(const std::string& hidDevices, const std::string& path) {
    const std::string name = NodeName(path);
    for (const driverbus::HeldAdapter& held : driverbus::HeldAdapters(hidDevices)) {
        if (held.bus == name) return held.hidDevice;
    }
    return std::nullopt;
}

}  // namespace

DeviceSet HidrawServices::GetPresentInterfaces() {
    DIR* directory = opendir(classDirectory_.c_str());
    if (directory == nullptr) return InvalidDeviceSet;
    std::vector<unsigned> numbers;
    while (const dirent* entry = readdir(directory)) {
        if (const auto number = NodeNumber(entry->d_name)) numbers.push_back(*number);
    }
    closedir(directory);
    std::sort(numbers.begin(), numbers.end());

    auto* set = new InterfaceSet;
    for (const unsigned number : numbers) {
        const std::string name = NodePrefix + std::to_string(number);
        set->paths.push_back(deviceDirectory_ + "/" + name);
        set->ids.push_back(ListedIds(classDirectory_ + "/" + name + "/device/uevent"));
    }
    for (const driverbus::HeldAdapter& held : driverbus::HeldAdapters(hidDevicesDirectory_)) {
        set->paths.push_back(deviceDirectory_ + "/" + held.bus);
        set->ids.push_back(ListedIds(held.hidDevice + "/uevent"));
    }
    return reinterpret_cast<DeviceSet>(set);
}

bool HidrawServices::EnumInterface(DeviceSet set, std::uint32_t index) {
    return index < AsSet(set)->paths.size();
}

bool HidrawServices::GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) {
    const auto& paths = AsSet(set)->paths;
    if (index >= paths.size()) return false;
    path = paths[index];
    return true;
}

bool HidrawServices::GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) {
    const auto& ids = AsSet(set)->ids;
    if (index >= ids.size() || !ids[index]) return false;
    attributes = *ids[index];
    return true;
}

void HidrawServices::DestroyInterfaces(DeviceSet set) { delete AsSet(set); }

DeviceHandle HidrawServices::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    if (driverbus::IsBusName(NodeName(path))) return OpenHeld(path, true, errorCode);
    openNote_.clear();
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        errorCode = static_cast<std::uint32_t>(errno);
        return InvalidDeviceHandle;
    }
    // The descriptor decides how input reports are framed, so it is read once
    // here rather than at every transfer.
    auto* node = new OpenNode;
    node->fd = fd;
    node->layout = ReadLayout(fd);
    return reinterpret_cast<DeviceHandle>(node);
}

// An adapter that the kernel driver holds is opened on its bus. A node of a
// driver that kept one is taken the same way.
DeviceHandle HidrawServices::OpenConnection(const std::string& path, std::uint32_t& errorCode) {
    if (driverbus::IsBusName(NodeName(path))) return OpenHeld(path, false, errorCode);
    const std::string hidDevice = classDirectory_ + "/" + NodeName(path) + "/device";
    const std::optional<std::string> bus = driverbus::BoundBus(hidDevice);
    if (!bus) return OpenDevice(path, errorCode);
    return OpenBus(deviceDirectory_ + "/" + *bus, hidDevice, false, errorCode);
}

DeviceHandle HidrawServices::OpenHeld(const std::string& path, bool inspection, std::uint32_t& errorCode) {
    const std::optional<std::string> hidDevice = HeldDeviceOf(hidDevicesDirectory_, path);
    if (hidDevice) return OpenBus(path, *hidDevice, inspection, errorCode);
    openNote_.clear();
    errorCode = ENOENT;
    return InvalidDeviceHandle;
}

// The descriptor is read from sysfs, as the bus knows no reports. Without
// i2c-dev the bus has no file: inspection needs none, as sysfs gives the
// adapter's ids and names, and the connection's open says what is missing.
DeviceHandle HidrawServices::OpenBus(const std::string& path, const std::string& hidDevice, bool inspection,
                                     std::uint32_t& errorCode) {
    openNote_.clear();
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno != ENOENT || !inspection)) {
        errorCode = static_cast<std::uint32_t>(errno);
        if (errno == ENOENT) {
            openNote_ = "the kernel driver holds the adapter, and its bus " + path +
                        " is missing: the module i2c-dev is not loaded";
        }
        return InvalidDeviceHandle;
    }
    auto* node = new OpenNode;
    node->fd = fd;
    node->layout = LayoutFromFile(hidDevice + "/report_descriptor");
    node->throughDriver = true;
    node->hidDevice = hidDevice;
    return reinterpret_cast<DeviceHandle>(node);
}

void HidrawServices::CloseDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    // Closing the file also drops its lock.
    if (node->fd >= 0) close(node->fd);
    delete node;
}

bool HidrawServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    const OpenNode* node = AsNode(handle);
    if (!node->hidDevice.empty()) {
        const std::optional<HidAttributes> ids = ListedIds(node->hidDevice + "/uevent");
        if (ids) attributes = *ids;
        return ids.has_value();
    }
    hidraw_devinfo info{};
    if (ioctl(node->fd, HIDIOCGRAWINFO, &info) < 0) return false;
    // The kernel gives the ids as signed 16-bit values.
    attributes.VendorID = static_cast<std::uint16_t>(info.vendor);
    attributes.ProductID = static_cast<std::uint16_t>(info.product);
    return true;
}

bool HidrawServices::GetPreparsedData(DeviceHandle handle, PreparsedData& data) {
    const OpenNode* node = AsNode(handle);
    if (!node->layout) return false;
    data = reinterpret_cast<PreparsedData>(new ReportLayout(*node->layout));
    return true;
}

bool HidrawServices::GetCaps(PreparsedData data, HidCapabilities& capabilities) {
    const auto* layout = reinterpret_cast<const ReportLayout*>(data);
    capabilities = HidCapabilities{};
    capabilities.InputReportByteLength = layout->InputReportLength;
    capabilities.OutputReportByteLength = layout->OutputReportLength;
    return true;
}

void HidrawServices::FreePreparsedData(PreparsedData data) { delete reinterpret_cast<ReportLayout*>(data); }

// A USB device being unplugged fails the transfer with whatever its
// controller saw (EPROTO, EPIPE, ENOENT...) a moment before its node goes.
constexpr int GoneSettleMs = 1000;

bool HidrawServices::FailedWith(int error, int fd) {
    const bool gone = error == ENODEV || error == ESHUTDOWN || hidraw::DeviceRemoved(fd, GoneSettleMs);
    return Failed(gone ? HidFailure::Gone : HidFailure::Failed);
}

// hidraw takes the report id in byte 0 on every write, 0 for a device
// without ids, and sends the rest. What waits in the queue before the piece
// answers nothing of it, and puts the node out of step.
// A bus takes whole turns only (ExchangePieces).
bool HidrawServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    OpenNode* node = AsNode(handle);
    if (node->throughDriver) return Failed(HidFailure::Failed);
    const hidraw::AnswerSync::Result synced = node->sync.BeforePiece(node->fd, timeoutMs_);
    droppedReports_ += static_cast<std::uint32_t>(node->sync.TakeDropped());
    switch (synced) {
        case hidraw::AnswerSync::Result::Ready: break;
        case hidraw::AnswerSync::Result::NeverQuiet: return Failed(HidFailure::TimedOut);
        case hidraw::AnswerSync::Result::Gone: return Failed(HidFailure::Gone);
        case hidraw::AnswerSync::Result::Failed: return FailedWith(errno, node->fd);
    }
    ssize_t sent;
    do {
        sent = write(node->fd, report, length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return FailedWith(errno, node->fd);
    node->sync.Sent();
    return true;
}

bool HidrawServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    if (length == 0) return Failed(HidFailure::Failed);
    OpenNode* node = AsNode(handle);
    if (node->throughDriver) return Failed(HidFailure::Failed);
    switch (hidraw::WaitForReport(node->fd, timeoutMs_)) {
        case hidraw::WaitResult::Ready: break;
        case hidraw::WaitResult::TimedOut: node->sync.TimedOut(); return Failed(HidFailure::TimedOut);
        case hidraw::WaitResult::Gone: return Failed(HidFailure::Gone);
        case hidraw::WaitResult::Failed: return FailedWith(errno, node->fd);
    }
    const bool numbered = node->layout && node->layout->NumberedReports;
    // Unnumbered input reports arrive without the id byte.
    const std::size_t offset = numbered ? 0 : 1;
    ssize_t received;
    do {
        received = read(node->fd, report + offset, length - offset);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return FailedWith(errno, node->fd);
    if (received == 0 && length > offset) return FailedWith(0, node->fd);
    if (!numbered) report[0] = 0;
    const std::size_t filled = offset + static_cast<std::size_t>(received);
    std::fill(report + filled, report + length, std::uint8_t{0});
    return true;
}

bool HidrawServices::ExchangePieces(DeviceHandle handle, TurnPieces& pieces, std::uint8_t* output,
                                    std::size_t outputLength, std::uint8_t* input, std::size_t inputLength) {
    OpenNode* node = AsNode(handle);
    if (!node->throughDriver) {
        return HidServices::ExchangePieces(handle, pieces, output, outputLength, input, inputLength);
    }
    if (node->busTimeoutMs != timeoutMs_) {
        if (!driverbus::SetBusTimeout(node->fd, timeoutMs_)) return FailedWith(errno, node->fd);
        node->busTimeoutMs = timeoutMs_;
    }
    switch (driverbus::ExchangeTurn(pieces, output, outputLength, input, inputLength, driverbus::RdwrCall(node->fd))) {
        case driverbus::Outcome::Answered:
        case driverbus::Outcome::NotAcknowledged: return true;
        case driverbus::Outcome::TimedOut: return Failed(HidFailure::TimedOut);
        case driverbus::Outcome::Gone: return Failed(HidFailure::Gone);
        case driverbus::Outcome::Busy: return Failed(HidFailure::Busy);
        case driverbus::Outcome::Failed: break;
    }
    return Failed(HidFailure::Failed);
}

// A node whose file takes no lock is used without one rather than not at
// all.
bool HidrawServices::LockDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    node->sync.BeginTurn();
    switch (hidraw::LockExclusive(node->fd, timeoutMs_)) {
        case hidraw::LockResult::Locked: node->locked = true; return true;
        case hidraw::LockResult::Busy: return Failed(HidFailure::Busy);
        case hidraw::LockResult::Failed: return true;
    }
    return true;
}

// Reading the bus's file would read from a chip: only a node's end of turn
// looks for what came after the last answer.
void HidrawServices::UnlockDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    if (!node->throughDriver) node->sync.EndTurn(node->fd, timeoutMs_);
    if (!node->locked) return;
    hidraw::Unlock(node->fd);
    node->locked = false;
}

bool HidrawServices::GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) {
    const OpenNode* node = AsNode(handle);
    if (!node->hidDevice.empty()) {
        const std::string uevent = node->hidDevice + "/uevent";
        names.serialNumber = uevent::Value(uevent, "HID_UNIQ").value_or("");
        names.physicalPath = uevent::Value(uevent, "HID_PHYS").value_or("");
        return true;
    }
    const int fd = node->fd;
    names.serialNumber = DeviceString<UniqRequest>(fd);
    names.physicalPath = DeviceString<PhysRequest>(fd);
    return true;
}

// The last open's own account of its failure, where it has one, says more
// than the code's text.
std::string HidrawServices::ErrorText(std::uint32_t errorCode) {
    if (!openNote_.empty() && errorCode == ENOENT) return openNote_;
    return std::strerror(static_cast<int>(errorCode));
}

}  // namespace mozavin
