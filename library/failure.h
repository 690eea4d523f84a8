// SPDX-License-Identifier: MIT
// Why a call of the library returned false. The exports hand it to the
// caller as the system's own error code (errno on Linux, the thread's last
// error on Windows), set only when they fail.
#pragma once

#include <cstdint>
#include <string>

namespace mozavin {

enum class Failure : std::uint8_t {
    None,
    NotAcknowledged,   // the adapter failed a piece: the chip did not acknowledge
    TimedOut,          // the adapter did not answer within the time-out
    AdapterGone,       // the adapter was unplugged
    AdapterBusy,       // another program held the adapter past the time-out
    NotOpen,           // no connection is open
    InvalidArguments,  // the call breaks the export's limits
    ReportsDoNotFit,   // the adapter's reports cannot carry a piece
    NoAdapter,         // discovery found no adapter, or none of the one asked for
    ServicesUnbound,   // the system's HID services could not be bound at load
    ExchangeFailed,    // a report could not be sent or received, for another reason
    SystemError,       // the system refused to open the adapter: its own code
};

struct FailureReport {
    Failure cause = Failure::None;
    std::uint32_t systemError = 0;  // with SystemError
    std::string systemText = {};    // with SystemError: the system's own words for it, trimmed
};

}  // namespace mozavin
