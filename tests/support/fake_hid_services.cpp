// SPDX-License-Identifier: MIT
#include "tests/support/fake_hid_services.h"

#include <algorithm>

#include "library/report_format.h"

namespace mozavin::test {

namespace {
// Given by OpenDevice for a path that no interface has; a listed interface that refuses gives its
// own openError instead.
constexpr std::uint32_t NoSuchDevice = 2;
}

// The simulated adapter is held by shared_ptr, so copies of the returned value share one adapter
// with its chips and its log of pieces.
FakeInterface AdapterInterface(const std::string& path, std::uint16_t inputLength, std::uint16_t outputLength) {
    FakeInterface adapter;
    adapter.path = path;
    adapter.vendor = AdapterVendorId;
    adapter.product = AdapterProductId;
    adapter.inputLength = inputLength;
    adapter.outputLength = outputLength;
    adapter.adapter = std::make_shared<sim::Adapter>(inputLength);
    sim::AttachStandardChips(*adapter.adapter);
    return adapter;
}

FakeInterface OtherDevice(const std::string& path, std::uint16_t vendor, std::uint16_t product) {
    FakeInterface device;
    device.path = path;
    device.vendor = vendor;
    device.product = product;
    return device;
}

// Matches the recorded name exactly. LockDevice, UnlockDevice and GetDeviceNames record nothing,
// so they count as 0 here; use locksTaken and heldLocks for locks.
std::size_t FakeHidServices::Count(const std::string& call) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// Handles to the path stay in openHandles, but Interface no longer finds them, so their transfers
// fail as Gone, which is how a test unplugs an adapter.
void FakeHidServices::RemoveInterface(const std::string& path) {
    std::erase_if(interfaces, [&](const FakeInterface& i) { return i.path == path; });
}

// A report of two bytes or fewer has no length byte and gives -1, so the result keeps the order
// and count of sentReports.
std::vector<int> FakeHidServices::SentPieceLengths() const {
    std::vector<int> lengths;
    for (const auto& report : sentReports) lengths.push_back(report.size() > 2 ? report[2] : -1);
    return lengths;
}

// Resolves closed handles too, since CloseDevice keeps the entry in handlePaths_; transfers
// therefore check openHandles themselves. The pointer is into interfaces and may dangle once that
// vector changes.
const FakeInterface* FakeHidServices::Interface(DeviceHandle handle) const {
    const auto path = handlePaths_.find(handle);
    if (path == handlePaths_.end()) return nullptr;
    for (const auto& i : interfaces) {
        if (i.path == path->second) return &i;
    }
    return nullptr;
}

bool FakeHidServices::BindHidClass() {
    calls.push_back("BindHidClass");
    return hidClassBinds;
}

bool FakeHidServices::BindDeviceInstallation() {
    calls.push_back("BindDeviceInstallation");
    return deviceInstallationBinds;
}

DeviceSet FakeHidServices::GetPresentInterfaces() {
    calls.push_back("GetPresentInterfaces");
    if (setFails) return InvalidDeviceSet;
    ++liveSets;
    return TheSet;
}

// With three interfaces and enumerationFailsAt 1, index 0 succeeds and 1 and 2 fail.
bool FakeHidServices::EnumInterface(DeviceSet set, std::uint32_t index) {
    calls.push_back("EnumInterface");
    if (set != TheSet) return false;
    if (enumerationFailsAt && index >= *enumerationFailsAt) return false;
    return index < interfaces.size();
}

bool FakeHidServices::GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) {
    calls.push_back("GetInterfacePath");
    if (set != TheSet || index >= interfaces.size() || interfaces[index].pathFails) return false;
    path = interfaces[index].path;
    return true;
}

void FakeHidServices::DestroyInterfaces(DeviceSet set) {
    calls.push_back("DestroyInterfaces");
    // Each set handed out has the same value, so a leak shows only as a liveSets other than 0.
    if (set == TheSet) --liveSets;
}

DeviceHandle FakeHidServices::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    calls.push_back("OpenDevice");
    const auto found = std::find_if(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.path == path; });
    // An empty opensAllowed never equals 0, so it sets no limit. A value of 1 lets one open
    // through, which leaves 0, and later opens fail with openError.
    if (found == interfaces.end() || found->openFails || found->opensAllowed == 0) {
        errorCode = found == interfaces.end() ? NoSuchDevice : found->openError;
        return InvalidDeviceHandle;
    }
    if (found->opensAllowed) --*found->opensAllowed;
    // Worked out before the new handle joins openHandles; afterwards the path would never look
    // idle.
    const bool idle = std::none_of(openHandles.begin(), openHandles.end(),
                                   [&](DeviceHandle open) { return handlePaths_[open] == path; });
    if (idle) ++settles[path];
    const DeviceHandle handle = nextHandle_++;
    handlePaths_[handle] = path;
    openHandles.insert(handle);
    openedPaths.push_back(path);
    return handle;
}

void FakeHidServices::CloseDevice(DeviceHandle handle) {
    calls.push_back("CloseDevice");
    openHandles.erase(handle);
}

bool FakeHidServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    calls.push_back("GetAttributes");
    const FakeInterface* i = Interface(handle);
    if (i == nullptr || i->attributesFail) return false;
    attributes = {i->vendor, i->product};
    return true;
}

bool FakeHidServices::GetPreparsedData(DeviceHandle handle, PreparsedData& data) {
    calls.push_back("GetPreparsedData");
    const FakeInterface* i = Interface(handle);
    if (i == nullptr || i->describeFails) return false;
    data = nextPreparsed_++;
    preparsedPaths_[data] = i->path;
    ++livePreparsedData;
    return true;
}

bool FakeHidServices::GetCaps(PreparsedData data, HidCapabilities& capabilities) {
    calls.push_back("GetCaps");
    const auto path = preparsedPaths_.find(data);
    if (path == preparsedPaths_.end()) return false;
    // The data refers to its interface by path, so asking for capabilities fails once the
    // interface is removed.
    for (const auto& i : interfaces) {
        if (i.path != path->second) continue;
        if (i.capsFail) return false;
        capabilities = HidCapabilities{};
        capabilities.InputReportByteLength = i.inputLength;
        capabilities.OutputReportByteLength = i.outputLength;
        return true;
    }
    return false;
}

void FakeHidServices::FreePreparsedData(PreparsedData data) {
    calls.push_back("FreePreparsedData");
    // Erasing yields 0 for data already freed or never given, so the count drops once per data.
    if (preparsedPaths_.erase(data) == 1) --livePreparsedData;
}

bool FakeHidServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    calls.push_back("WriteReport");
    // Counted before any check, so refused writes use up a number in failingWrites too.
    ++writes_;
    const FakeInterface* i = Interface(handle);
    if (i == nullptr) return Failed(HidFailure::Gone);
    if (!openHandles.count(handle) || failingWrites.count(writes_)) return Failed(HidFailure::Failed);
    sentReports.emplace_back(report, report + length);
    // The answer is made at the write and kept until the next successful write; a read does not
    // consume it.
    pendingAnswer_ = i->adapter ? i->adapter->Answer(report, length) : std::vector<std::uint8_t>(i->inputLength, 0);
    return true;
}

bool FakeHidServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    calls.push_back("ReadReport");
    ++reads_;
    if (Interface(handle) == nullptr) return Failed(HidFailure::Gone);
    // Checked ahead of failingReads, and neither kind of failure takes an entry from
    // scriptedInputs.
    if (silentReads.count(reads_)) return Failed(HidFailure::TimedOut);
    if (!openHandles.count(handle) || failingReads.count(reads_)) return Failed(HidFailure::Failed);
    std::vector<std::uint8_t> answer = pendingAnswer_;
    if (!scriptedInputs.empty()) {
        answer = scriptedInputs.front();
        scriptedInputs.pop_front();
    }
    // A device answers at least up to its status byte, or not at all.
    if (answer.size() < 2) return Failed(HidFailure::Failed);
    // Pads or cuts the answer to exactly length bytes, so the copy fills the caller's buffer and
    // does not run past it.
    answer.resize(length, 0);
    std::copy(answer.begin(), answer.end(), report);
    return true;
}

bool FakeHidServices::LockDevice(DeviceHandle handle) {
    if (Interface(handle) == nullptr) return Failed(HidFailure::Gone);
    if (heldByAnotherProgram) return Failed(HidFailure::Busy);
    ++heldLocks;
    ++locksTaken;
    return true;
}

// The handle is ignored: heldLocks is one total, and a release without a lock takes it below zero.
void FakeHidServices::UnlockDevice(DeviceHandle) { --heldLocks; }

bool FakeHidServices::GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) {
    const FakeInterface* i = Interface(handle);
    if (i == nullptr) return false;
    names = {i->serialNumber, i->physicalPath};
    return true;
}

bool FakeHidServices::GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) {
    calls.push_back("GetListedAttributes");
    // While listsIds is false a caller learns the ids only by opening the interface and calling
    // GetAttributes.
    if (!listsIds || set != TheSet || index >= interfaces.size()) return false;
    attributes = {interfaces[index].vendor, interfaces[index].product};
    return true;
}

std::string FakeHidServices::ErrorText(std::uint32_t errorCode) {
    calls.push_back("ErrorText");
    return "System text for error " + std::to_string(errorCode) + ".\r\n";
}

}  // namespace mozavin::test
