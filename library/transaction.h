// SPDX-License-Identifier: MIT
// A transaction: I2C messages run in one turn on the adapter, so that no
// other program's transfer lands between them. The adapter has no repeated
// start: each message is a transfer of its own, ending with a stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "library/failure.h"

namespace mozavin {

// The kernel's I2C_RDWR takes at most this many messages at once.
inline constexpr std::size_t MaxTransactionMessages = 42;
inline constexpr std::size_t MaxMessageLength = 255;

struct I2cMessage {
    std::uint8_t address = 0;  // as it travels: the 7-bit address in bits 7 to 1; bit 0 is set by the library
    bool read = false;
    std::uint8_t* data = nullptr;  // a write's bytes, only read; a read's room
    std::size_t count = 0;         // 1 to MaxMessageLength
};

// 1 to MaxTransactionMessages messages, each with its data and 1 to
// MaxMessageLength bytes.
inline bool MessagesFit(std::span<const I2cMessage> messages) {
    if (messages.empty() || messages.size() > MaxTransactionMessages) return false;
    for (const I2cMessage& message : messages) {
        if (message.data == nullptr || message.count == 0 || message.count > MaxMessageLength) return false;
    }
    return true;
}

struct TransactionOutcome {
    Failure cause = Failure::None;
    std::size_t failedMessage = 0;  // with a cause: the message that failed
    std::size_t done = 0;           // with a cause: the bytes of that message done before it failed
};

}  // namespace mozavin
