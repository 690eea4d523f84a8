// SPDX-License-Identifier: MIT
// Scripted HID services for the tests: a list of interfaces, each optionally
// backed by a simulated adapter, any step of which can be made to fail. Every
// call is recorded so a test can show what was opened, closed and sent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hid/hid_services.h"
#include "hid/simulated/adapter_model.h"

namespace mozavin::test {

struct FakeInterface {
    std::string path;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint16_t inputLength = sim::DefaultReportLength;
    std::uint16_t outputLength = sim::DefaultReportLength;
    bool pathFails = false;
    bool openFails = false;
    // Opens that succeed before every later one fails; none means no limit.
    std::optional<int> opensAllowed;
    std::uint32_t openError = 5;
    bool attributesFail = false;
    bool describeFails = false;
    bool capsFail = false;
    std::string serialNumber;
    std::string physicalPath;
    // Answers the reports sent to this interface; none answers with zeros.
    std::shared_ptr<sim::Adapter> adapter;
};

// An adapter with the standard chips, its input length matching the
// interface's.
FakeInterface AdapterInterface(const std::string& path, std::uint16_t inputLength = sim::DefaultReportLength,
                               std::uint16_t outputLength = sim::DefaultReportLength);
FakeInterface OtherDevice(const std::string& path, std::uint16_t vendor, std::uint16_t product);

class FakeHidServices final : public HidServices {
public:
    // Faults and scripts, set by a test.
    bool hidClassBinds = true;
    bool deviceInstallationBinds = true;
    bool setFails = false;
    std::optional<std::uint32_t> enumerationFailsAt;
    // The n-th report sent or received (counted from 1 over the fake's life)
    // fails; a failed receive leaves the caller's buffer as it was.
    std::set<std::size_t> failingWrites;
    std::set<std::size_t> failingReads;
    // The n-th receive gets no answer within the time-out.
    std::set<std::size_t> silentReads;
    // Another program holds the device: no transfer gets its lock.
    bool heldByAnotherProgram = false;
    // The system lists each interface's ids, so discovery need not open it.
    bool listsIds = false;
    // Reports the platform says it dropped, handed out at the next ask.
    std::uint32_t droppedReports = 0;
    // Input reports handed out before any adapter answers, front first;
    // shorter ones are padded with zeros as the platform layers do.
    std::deque<std::vector<std::uint8_t>> scriptedInputs;
    std::vector<FakeInterface> interfaces;

    // What the library did.
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> sentReports;
    std::set<DeviceHandle> openHandles;
    std::vector<std::string> openedPaths;
    // Opens of a path while no handle of it was open: each would make a USB
    // HID device settle, as opening an idle one does.
    std::map<std::string, int> settles;
    int liveSets = 0;
    int livePreparsedData = 0;
    // Locks taken and not yet released, and the time-out last set.
    int heldLocks = 0;
    int locksTaken = 0;
    std::optional<std::uint32_t> timeoutMs;

    std::size_t Count(const std::string& call) const;
    void RemoveInterface(const std::string& path);
    // Piece lengths (output byte 2) of the reports sent so far.
    std::vector<int> SentPieceLengths() const;

    bool BindHidClass() override;
    bool BindDeviceInstallation() override;
    DeviceSet GetPresentInterfaces() override;
    bool EnumInterface(DeviceSet set, std::uint32_t index) override;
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
    void SetTimeout(std::uint32_t milliseconds) override { timeoutMs = milliseconds; }
    bool LockDevice(DeviceHandle handle) override;
    void UnlockDevice(DeviceHandle handle) override;
    HidFailure LastFailure() const override { return failure_; }
    bool GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) override;
    bool GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) override;
    std::uint32_t TakeDroppedReports() override { return std::exchange(droppedReports, 0); }

private:
    bool Failed(HidFailure failure) {
        failure_ = failure;
        return false;
    }

    const FakeInterface* Interface(DeviceHandle handle) const;

    static constexpr DeviceSet TheSet = 0x5E7;
    DeviceHandle nextHandle_ = 0x100;
    std::map<DeviceHandle, std::string> handlePaths_;
    std::map<PreparsedData, std::string> preparsedPaths_;
    PreparsedData nextPreparsed_ = 0x900;
    std::size_t writes_ = 0;
    std::size_t reads_ = 0;
    std::vector<std::uint8_t> pendingAnswer_;
    HidFailure failure_ = HidFailure::Failed;
};

}  // namespace mozavin::test
