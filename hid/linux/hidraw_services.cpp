#include "hid/linux/hidraw_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "hid/linux/hidraw_node.h"
#include "hid/report_descriptor.h"

namespace mozavin {

namespace {

constexpr const char* NodePrefix = "hidraw";

struct InterfaceSet {
    std::vector<std::string> paths;
};

// What the layer keeps of an opened node.
struct OpenNode {
    int fd = -1;
    std::optional<ReportLayout> layout;
    bool locked = false;
    // A piece timed out, and its answer may still come.
    bool answerOutstanding = false;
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

std::optional<ReportLayout> ReadLayout(int fd) {
    int size = 0;
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<__u32>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
    return ParseReportDescriptor(descriptor.value, descriptor.size);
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
        set->paths.push_back(deviceDirectory_ + "/" + NodePrefix + std::to_string(number));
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

void HidrawServices::DestroyInterfaces(DeviceSet set) { delete AsSet(set); }

DeviceHandle HidrawServices::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        errorCode = static_cast<std::uint32_t>(errno);
        return InvalidDeviceHandle;
    }
    // The descriptor decides how input reports are framed, so it is read once
    // here rather than at every transfer.
    auto* node = new OpenNode{fd, ReadLayout(fd)};
    return reinterpret_cast<DeviceHandle>(node);
}

void HidrawServices::CloseDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    // Closing the file also drops its lock.
    close(node->fd);
    delete node;
}

bool HidrawServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    hidraw_devinfo info{};
    if (ioctl(AsNode(handle)->fd, HIDIOCGRAWINFO, &info) < 0) return false;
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

bool HidrawServices::FailedWith(int error, int fd) {
    const bool gone = error == ENODEV || error == ESHUTDOWN || hidraw::DeviceRemoved(fd);
    return Failed(gone ? HidFailure::Gone : HidFailure::Failed);
}

// hidraw takes the report id in byte 0 on every write, 0 for a device
// without ids, and sends the rest. What waits in the queue before the piece
// answers nothing of it.
bool HidrawServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    OpenNode* node = AsNode(handle);
    if (node->answerOutstanding) {
        node->answerOutstanding = false;
        hidraw::WaitForReport(node->fd, timeoutMs_);
    }
    hidraw::DropWaitingReports(node->fd);
    ssize_t sent;
    do {
        sent = write(node->fd, report, length);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 || FailedWith(errno, node->fd);
}

bool HidrawServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    if (length == 0) return Failed(HidFailure::Failed);
    OpenNode* node = AsNode(handle);
    switch (hidraw::WaitForReport(node->fd, timeoutMs_)) {
        case hidraw::WaitResult::Ready: break;
        case hidraw::WaitResult::TimedOut: node->answerOutstanding = true; return Failed(HidFailure::TimedOut);
        case hidraw::WaitResult::Gone: return Failed(HidFailure::Gone);
        case hidraw::WaitResult::Failed: return Failed(HidFailure::Failed);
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

// A node whose file takes no lock is used without one rather than not at
// all.
bool HidrawServices::LockDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    switch (hidraw::LockExclusive(node->fd, timeoutMs_)) {
        case hidraw::LockResult::Locked: node->locked = true; return true;
        case hidraw::LockResult::Busy: return Failed(HidFailure::Busy);
        case hidraw::LockResult::Failed: return true;
    }
    return true;
}

void HidrawServices::UnlockDevice(DeviceHandle handle) {
    OpenNode* node = AsNode(handle);
    if (!node->locked) return;
    hidraw::Unlock(node->fd);
    node->locked = false;
}

bool HidrawServices::GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) {
    const int fd = AsNode(handle)->fd;
    names.serialNumber = DeviceString<UniqRequest>(fd);
    names.physicalPath = DeviceString<PhysRequest>(fd);
    return true;
}

std::string HidrawServices::ErrorText(std::uint32_t errorCode) {
    return std::strerror(static_cast<int>(errorCode));
}

}  // namespace mozavin
