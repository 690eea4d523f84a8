// SPDX-License-Identifier: MIT
// The library's twelve operations in arbitrary order with arbitrary
// arguments, on a fresh AdapterState over the fake HID services for every
// input. The input also picks the interfaces present (adapters with the
// simulated chips and other devices, report lengths 0 to 300), injected
// failures of every platform call, and scripted input reports, and changes
// them between calls.
//
// After every call the library must hold its invariants: while open both
// report lengths are at most 201 and exactly the connection's handle is
// open; Opened tells the last open's result; nothing obtained during a call
// outlives it; every report handed to the platform lies inside the report
// buffers; a transfer reports success only when every exchange and status
// succeeded, and touches the caller's array only within count. Each caller's
// array is a heap block of exactly last_index + 1 bytes (for a read, at
// least count bytes: a read trusts the caller's room, whatever last index
// it passes), so AddressSanitizer stops any access beyond it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "library/I2C_Unit.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/forwarding_hid_services.h"
#include "tests/support/recording_messages.h"
#include "tests/fuzz/fuzz_check.h"

namespace mozavin {
namespace {

constexpr std::uint16_t LongestReport = 300;

// What the exchanges of one call did, as seen at the platform boundary.
struct Exchanges {
    std::size_t sends = 0;
    bool failed = false;            // a send, a receive or a status failed
    bool sentAfterFailure = false;  // a piece went out after a failure
    std::vector<std::uint8_t> written;  // data bytes of write pieces, in order
    std::vector<std::uint8_t> read;     // data bytes of read pieces received
};

// Forwards to the fake and checks every report the library hands over.
class CheckedHid final : public test::ForwardingHidServices {
public:
    CheckedHid(test::FakeHidServices& fake, const AdapterState& state)
        : ForwardingHidServices(fake), fake_(fake), state_(state) {}

    Exchanges exchanges;

    void CloseDevice(DeviceHandle handle) override {
        FUZZ_CHECK(fake_.openHandles.count(handle) == 1);
        fake_.CloseDevice(handle);
    }

    bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        FUZZ_CHECK(state_.DeviceOpen && handle == state_.DeviceHandle);
        FUZZ_CHECK(report == state_.OutputReport && length == state_.OutputReportLength);
        FUZZ_CHECK(length <= MaxReportLength);
        // The header goes out whole, and the piece fits both reports: its
        // data in the output report (write) or the input report (read).
        FUZZ_CHECK(length >= report::Data);
        const std::size_t piece = report[report::Length];
        FUZZ_CHECK(piece >= 1 && piece <= PieceSize);
        FUZZ_CHECK(report[report::ReportId] == 0);
        if (report[report::Address] & report::ReadBit) {
            FUZZ_CHECK(report::ReadData + piece <= state_.InputReportLength);
        } else {
            FUZZ_CHECK(report::Data + piece <= length);
            FUZZ_CHECK(state_.InputReportLength > report::Status);
            exchanges.written.insert(exchanges.written.end(), report + report::Data, report + report::Data + piece);
        }
        if (exchanges.failed) exchanges.sentAfterFailure = true;
        ++exchanges.sends;
        piece_ = piece;
        readPiece_ = report[report::Address] & report::ReadBit;
        const bool sent = fake_.WriteReport(handle, report, length);
        if (!sent) exchanges.failed = true;
        return sent;
    }

    bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) override {
        FUZZ_CHECK(state_.DeviceOpen && handle == state_.DeviceHandle);
        FUZZ_CHECK(report == state_.InputReport && length == state_.InputReportLength);
        FUZZ_CHECK(length <= MaxReportLength);
        const bool received = fake_.ReadReport(handle, report, length);
        if (!received || (report[report::Status] & report::StatusFailed)) exchanges.failed = true;
        if (received && readPiece_) {
            exchanges.read.insert(exchanges.read.end(), report + report::ReadData, report + report::ReadData + piece_);
        }
        return received;
    }

private:
    test::FakeHidServices& fake_;
    const AdapterState& state_;
    std::size_t piece_ = 0;
    bool readPiece_ = false;
};

// A caller's array: exactly last_index + 1 bytes on the heap (none for an
// empty array), or just `count` bytes when the last index is too large to
// allocate, which still leaves no room past what the call may touch. A
// reader's array has room for count bytes in any case.
class CallerArray {
public:
    enum class Room { LastIndex, AtLeastCount };

    CallerArray(FuzzedDataProvider& input, std::int32_t lastIndex, std::uint8_t count, Room room) {
        const std::int64_t declared = std::int64_t{lastIndex} + 1;
        size_ = declared <= 0 ? 0 : declared > 512 ? count : static_cast<std::size_t>(declared);
        if (room == Room::AtLeastCount) size_ = std::max<std::size_t>(size_, count);
        if (input.ConsumeBool() && size_ == 0) return;  // a null array
        bytes_ = std::make_unique<std::uint8_t[]>(size_);
        for (std::size_t i = 0; i < size_; ++i) bytes_[i] = input.ConsumeIntegral<std::uint8_t>();
    }
    std::uint8_t* data() const { return bytes_.get(); }
    std::vector<std::uint8_t> Contents() const { return {bytes_.get(), bytes_.get() + size_}; }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

test::FakeInterface MakeInterface(FuzzedDataProvider& input, int number) {
    const std::string path = "/dev/hidraw" + std::to_string(number);
    const std::uint16_t inputLength = input.ConsumeIntegralInRange<std::uint16_t>(0, LongestReport);
    const std::uint16_t outputLength = input.ConsumeIntegralInRange<std::uint16_t>(0, LongestReport);
    test::FakeInterface device;
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: device = test::OtherDevice(path, 0x046D, 0xC31C); break;
        case 1: device = test::OtherDevice(path, AdapterVendorId, input.ConsumeIntegral<std::uint16_t>()); break;
        default:
            device = test::AdapterInterface(path, inputLength, outputLength);
            // The adapter may answer with a report of another length than
            // its capabilities give.
            if (input.ConsumeBool()) {
                device.adapter =
                    std::make_shared<sim::Adapter>(input.ConsumeIntegralInRange<std::size_t>(0, LongestReport));
                sim::AttachStandardChips(*device.adapter);
            }
            break;
    }
    device.inputLength = inputLength;
    device.outputLength = outputLength;
    return device;
}

// Switches one fault of one interface, or its report lengths.
void ChangeInterface(FuzzedDataProvider& input, test::FakeInterface& device) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: device.pathFails = !device.pathFails; break;
        case 1: device.openFails = !device.openFails; break;
        case 2: device.attributesFail = !device.attributesFail; break;
        case 3: device.describeFails = !device.describeFails; break;
        case 4: device.capsFail = !device.capsFail; break;
        case 5: device.inputLength = input.ConsumeIntegralInRange<std::uint16_t>(0, LongestReport); break;
        case 6:
            // Opens that still succeed: an adapter found by the discovery
            // whose connection then cannot be opened.
            if (device.opensAllowed) {
                device.opensAllowed.reset();
            } else {
                device.opensAllowed = input.ConsumeIntegralInRange(0, 3);
            }
            break;
        default: device.outputLength = input.ConsumeIntegralInRange<std::uint16_t>(0, LongestReport); break;
    }
}

class Session {
public:
    explicit Session(FuzzedDataProvider& input) : input_(input) {
        fake_.hidClassBinds = input.ConsumeIntegralInRange(0, 15) != 0;
        fake_.deviceInstallationBinds = input.ConsumeIntegralInRange(0, 15) != 0;
        const int interfaces = input.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < interfaces; ++i) fake_.interfaces.push_back(MakeInterface(input, i));
        unit_.StartUp();
        CheckInvariants();
    }

    void Step() {
        hid_.exchanges = {};
        const AdapterState before = state_;
        switch (input_.ConsumeIntegralInRange(0, 16)) {
            case 0: {
                unit_.Present();
                // A discovery never touches the connection.
                FUZZ_CHECK(state_.DeviceOpen == before.DeviceOpen && state_.DeviceHandle == before.DeviceHandle);
                FUZZ_CHECK(state_.InputReportLength == before.InputReportLength);
                FUZZ_CHECK(state_.OutputReportLength == before.OutputReportLength);
                break;
            }
            case 1: opened_ = unit_.Open(); break;
            case 2:
                unit_.Close();
                opened_ = false;
                break;
            case 3: FUZZ_CHECK(unit_.Opened() == state_.DeviceOpen); break;
            case 4: Transfer(false); break;
            case 5: Transfer(true); break;
            case 6: {
                const std::uint8_t value = input_.ConsumeIntegral<std::uint8_t>();
                unit_.FillBuffer(value);
                if (before.WriteCount < static_cast<std::int32_t>(StagingBufferSize)) {
                    FUZZ_CHECK(state_.WriteCount == before.WriteCount + 1);
                    FUZZ_CHECK(state_.WriteBuffer[before.WriteCount] == value);
                } else {
                    FUZZ_CHECK(state_.WriteCount == before.WriteCount);
                }
                break;
            }
            case 7: {
                const bool sent = unit_.WriteWithBuffer(input_.ConsumeIntegral<std::uint8_t>());
                CheckTransfer(sent, static_cast<std::uint8_t>(state_.WriteCount), before);
                if (sent) {
                    FUZZ_CHECK(std::equal(hid_.exchanges.written.begin(), hid_.exchanges.written.end(),
                                          state_.WriteBuffer, state_.WriteBuffer + state_.WriteCount));
                }
                break;
            }
            case 8: {
                const std::uint8_t count = input_.ConsumeIntegral<std::uint8_t>();
                const bool received = unit_.ReadWithBuffer(input_.ConsumeIntegral<std::uint8_t>(), count);
                CheckTransfer(received, count, before);
                if (count > StagingBufferSize) FUZZ_CHECK(!received && hid_.exchanges.sends == 0);
                if (received) {
                    FUZZ_CHECK(std::equal(hid_.exchanges.read.begin(), hid_.exchanges.read.end(), state_.ReadBuffer));
                }
                break;
            }
            case 9: {
                const std::uint8_t value = unit_.GetBuffer();
                if (before.ReadPosition < static_cast<std::int32_t>(StagingBufferSize)) {
                    FUZZ_CHECK(value == state_.ReadBuffer[before.ReadPosition]);
                    FUZZ_CHECK(state_.ReadPosition == before.ReadPosition + 1);
                } else {
                    FUZZ_CHECK(value == 0 && state_.ReadPosition == before.ReadPosition);
                }
                break;
            }
            case 10: unit_.ClearWriteBuffer(); FUZZ_CHECK(state_.WriteCount == 0); break;
            case 11: unit_.ClearReadPointer(); FUZZ_CHECK(state_.ReadPosition == 0); break;
            default: ChangeWorld(); break;
        }
        CheckInvariants();
    }

private:
    // A write or a read with the caller's array, as the input makes them.
    void Transfer(bool reading) {
        const std::uint8_t address = input_.ConsumeIntegral<std::uint8_t>();
        const std::uint8_t count = input_.ConsumeIntegral<std::uint8_t>();
        const std::int32_t lastIndex = LastIndex(count);
        const CallerArray data(input_, lastIndex, count,
                               reading ? CallerArray::Room::AtLeastCount : CallerArray::Room::LastIndex);
        const std::vector<std::uint8_t> original = data.Contents();
        const AdapterState before = state_;

        const bool done = reading ? unit_.Read(address, count, data.data(), lastIndex)
                                  : unit_.Write(address, count, data.data(), lastIndex);
        CheckTransfer(done, count, before);
        const std::vector<std::uint8_t> after = data.Contents();
        if (!reading) {
            FUZZ_CHECK(after == original);
            if (done) FUZZ_CHECK(std::equal(hid_.exchanges.written.begin(), hid_.exchanges.written.end(), original.begin()));
            return;
        }
        // Nothing past count changes, nor anything at all without an exchange.
        const std::size_t reachable = hid_.exchanges.sends == 0 ? 0 : std::min<std::size_t>(count, after.size());
        FUZZ_CHECK(std::equal(after.begin() + reachable, after.end(), original.begin() + reachable));
        if (done) FUZZ_CHECK(std::equal(hid_.exchanges.read.begin(), hid_.exchanges.read.end(), after.begin()));
    }

    // Mostly a last index near the count, sometimes any.
    std::int32_t LastIndex(std::uint8_t count) {
        switch (input_.ConsumeIntegralInRange(0, 3)) {
            case 0: return input_.ConsumeIntegral<std::int32_t>();
            case 1: return input_.ConsumeIntegralInRange<std::int32_t>(-1, 300);
            default: return std::int32_t{count} - 1 + input_.ConsumeIntegralInRange<std::int32_t>(-1, 2);
        }
    }

    // What holds for every transfer, whatever its outcome.
    void CheckTransfer(bool succeeded, std::uint8_t count, const AdapterState& before) {
        const Exchanges& done = hid_.exchanges;
        FUZZ_CHECK(!done.sentAfterFailure);
        if (succeeded) {
            FUZZ_CHECK(before.DeviceOpen && !done.failed);
            FUZZ_CHECK(done.written.size() + done.read.size() == count);
        } else if (done.sends > 0) {
            FUZZ_CHECK(done.failed);
        }
        if (!before.DeviceOpen) FUZZ_CHECK(!succeeded && done.sends == 0);
        // A transfer changes nothing of the connection or the staging counts.
        FUZZ_CHECK(state_.DeviceOpen == before.DeviceOpen && state_.DeviceHandle == before.DeviceHandle);
        FUZZ_CHECK(state_.InputReportLength == before.InputReportLength);
        FUZZ_CHECK(state_.OutputReportLength == before.OutputReportLength);
        FUZZ_CHECK(state_.WriteCount == before.WriteCount && state_.ReadPosition == before.ReadPosition);
    }

    void ChangeWorld() {
        switch (input_.ConsumeIntegralInRange(0, 6)) {
            case 0:
                if (!fake_.interfaces.empty()) {
                    const std::size_t which = input_.ConsumeIntegralInRange<std::size_t>(0, fake_.interfaces.size() - 1);
                    ChangeInterface(input_, fake_.interfaces[which]);
                }
                break;
            case 1:
                // Unplugged: a connection to it fails every exchange from now on.
                if (!fake_.interfaces.empty()) {
                    const std::size_t which = input_.ConsumeIntegralInRange<std::size_t>(0, fake_.interfaces.size() - 1);
                    fake_.RemoveInterface(fake_.interfaces[which].path);
                }
                break;
            case 2:
                if (fake_.interfaces.size() < 6) fake_.interfaces.push_back(MakeInterface(input_, ++plugged_ + 4));
                break;
            case 3: {
                // The n-th send or receive from now fails.
                const std::size_t ahead = input_.ConsumeIntegralInRange<std::size_t>(1, 50);
                auto& failing = input_.ConsumeBool() ? fake_.failingWrites : fake_.failingReads;
                failing.insert(fake_.Count(&failing == &fake_.failingWrites ? "WriteReport" : "ReadReport") + ahead);
                break;
            }
            case 4: {
                std::vector<std::uint8_t> answer = input_.ConsumeBytes<std::uint8_t>(
                    input_.ConsumeIntegralInRange<std::size_t>(0, LongestReport));
                if (fake_.scriptedInputs.size() < 64) fake_.scriptedInputs.push_back(std::move(answer));
                break;
            }
            case 5: fake_.setFails = !fake_.setFails; break;
            default:
                if (fake_.enumerationFailsAt) {
                    fake_.enumerationFailsAt.reset();
                } else {
                    fake_.enumerationFailsAt = input_.ConsumeIntegralInRange<std::uint32_t>(0, 5);
                }
                break;
        }
    }

    void CheckInvariants() {
        FUZZ_CHECK(unit_.Opened() == opened_);
        if (state_.DeviceOpen) {
            FUZZ_CHECK(state_.HidServicesBound && state_.DevicePath.has_value());
            FUZZ_CHECK(state_.InputReportLength <= MaxReportLength);
            FUZZ_CHECK(state_.OutputReportLength <= MaxReportLength);
            FUZZ_CHECK(fake_.openHandles == std::set<DeviceHandle>{state_.DeviceHandle});
        } else {
            FUZZ_CHECK(fake_.openHandles.empty());
        }
        FUZZ_CHECK(fake_.liveSets == 0 && fake_.livePreparsedData == 0);
        FUZZ_CHECK(state_.PreparsedData == 0);
        FUZZ_CHECK(state_.WriteCount >= 0 && state_.WriteCount <= static_cast<std::int32_t>(StagingBufferSize));
        FUZZ_CHECK(state_.ReadPosition >= 0 && state_.ReadPosition <= static_cast<std::int32_t>(StagingBufferSize));
        if (!state_.HidServicesBound) FUZZ_CHECK(!state_.DeviceOpen);
    }

    FuzzedDataProvider& input_;
    test::FakeHidServices fake_;
    test::RecordingMessages messages_;
    AdapterState state_;
    CheckedHid hid_{fake_, state_};
    I2C_Unit unit_{state_, hid_, messages_};
    bool opened_ = false;
    int plugged_ = 0;
};

}  // namespace
}  // namespace mozavin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    mozavin::Session session(input);
    for (int calls = 0; calls < 256 && input.remaining_bytes() > 0; ++calls) session.Step();
    return 0;
}
