// SPDX-License-Identifier: MIT
// The library's logic: start-up, discovery and connection, I2C transfers over
// HID reports, and the staging buffers. It works on one AdapterState and
// reaches the system only through HidServices and UserMessages.
//
// Beyond that it remembers why the last failing call failed (LastFailure),
// and follows the caller's options (library/options.h) at each discovery:
// the time-out, the one adapter asked for, the trace, the capture.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "hid/hid_services.h"
#include "library/adapter_state.h"
#include "library/capture.h"
#include "library/failure.h"
#include "library/options.h"
#include "library/report_format.h"
#include "library/trace.h"
#include "library/transaction.h"
#include "library/user_messages.h"

namespace mozavin {

// Texts shown to the user.
namespace text {
inline constexpr const char* HidClassNotBound = "Error Opening HID.DLL";
inline constexpr const char* DeviceInstallationNotBound = "Error opening SetupAPI.DLL";
inline constexpr const char* DeviceNotIdentified = "Device cannot be identified!";
inline constexpr const char* OpenFailed = "Opening device Error : \r\n";
inline constexpr const char* OutgoingTooLong = "Not enough room to store outgoing reports!";
inline constexpr const char* IncomingTooLong = "Not enough room to store incoming reports!";
}  // namespace text

// The system's text for an error code with trailing blanks, control
// characters and full stops removed.
std::string TrimSystemText(std::string systemText);

class I2C_Unit {
public:
    // Called at each discovery; a unit of its own per adapter may carry its
    // options in the source.
    using OptionsSource = std::function<LibraryOptions()>;

    // Without a source of options the unit keeps the defaults.
    I2C_Unit(AdapterState& state, HidServices& hid, UserMessages& messages, OptionsSource options = nullptr)
        : state_(state), hid_(hid), messages_(messages), options_(options) {}

    // Runs once, when the library is loaded into a process.
    void StartUp();

    bool Present();
    bool Open();
    void Close();
    bool Opened() const { return state_.DeviceOpen; }

    bool Write(std::uint8_t address, std::uint8_t count, const std::uint8_t* data, std::int32_t lastIndex);
    bool Read(std::uint8_t address, std::uint8_t count, std::uint8_t* data, std::int32_t lastIndex);

    // Every message in one turn on the adapter; the first failure ends it.
    // Each message is 1 to MaxMessageLength bytes, at most
    // MaxTransactionMessages of them.
    TransactionOutcome Transaction(std::span<const I2cMessage> messages);

    void FillBuffer(std::uint8_t value);
    bool WriteWithBuffer(std::uint8_t address);
    bool ReadWithBuffer(std::uint8_t address, std::uint8_t count);
    std::uint8_t GetBuffer();
    void ClearWriteBuffer() { state_.WriteCount = 0; }
    void ClearReadPointer() { state_.ReadPosition = 0; }

    // Why the last call that returned false failed. Calls that succeed leave
    // it as it was.
    const FailureReport& LastFailure() const { return lastFailure_; }

private:
    void FollowOptions();
    bool Discover(DeviceHandle& kept);
    bool InspectInterface(DeviceSet set, std::uint32_t index, DeviceHandle& kept);
    bool IsAdapterIds(const HidAttributes& attributes) const;
    bool IsTheAdapterAskedFor(DeviceHandle handle, const std::string& path);
    bool ReadReportLengths();
    bool ReportLengthsFit();
    class Turn;
    TransactionOutcome RunTurn(std::span<const I2cMessage> messages);
    const char* ExchangeFailureText() const;
    void TraceExchange(const std::uint8_t* sent, std::size_t sentCount, std::size_t receivedCount,
                       double milliseconds, const char* failure);
    std::uint8_t WritePieceRoom() const;
    std::uint8_t ReadPieceRoom() const;
    bool Fail(Failure cause, std::uint32_t systemError = 0);
    Failure HidFailureCause() const;

    AdapterState& state_;
    HidServices& hid_;
    UserMessages& messages_;
    OptionsSource options_;
    LibraryOptions current_;
    Trace trace_;
    Capture capture_;
    FailureReport lastFailure_;
};

}  // namespace mozavin
