// SPDX-License-Identifier: MIT
// An adapter that the kernel driver holds is reached through the I2C bus the
// driver gives it (/dev/i2c-N, from i2c-dev): while the driver is bound the
// adapter has no hidraw node, and the bus keeps the driver's transfers and
// this program's apart. One piece is one message on the bus, and a turn's
// pieces go in one I2C_RDWR call, which the driver runs under the bus lock;
// each outcome is turned back into the input report the adapter would send.
#pragma once

#include <linux/i2c.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_services.h"

namespace mozavin::driverbus {

// The name the kernel driver binds as.
inline constexpr const char* DriverName = "hid-mozavin";

// The bus ("i2c-5") of the HID device whose sysfs directory is hidDevice,
// when the kernel driver is bound to it and has made one.
std::optional<std::string> BoundBus(const std::string& hidDevice);

// Whether a device file's name is a bus's: "i2c-" and a number.
bool IsBusName(const std::string& name);

// The HID devices under hidDevices (/sys/bus/hid/devices) that the kernel
// driver holds, with their buses, in ascending bus number.
struct HeldAdapter {
    std::string hidDevice;  // its sysfs directory
    std::string bus;        // "i2c-5"
};
std::vector<HeldAdapter> HeldAdapters(const std::string& hidDevices);

// One piece of an output report: a message to the 7-bit address.
struct Piece {
    std::uint16_t address = 0;
    bool read = false;
    std::uint8_t length = 0;
    const std::uint8_t* data = nullptr;  // a write's bytes
};
// Nothing when the report is too short for its header or its write data.
std::optional<Piece> PieceOf(const std::uint8_t* report, std::size_t length);

enum class Outcome { Answered, NotAcknowledged, TimedOut, Gone, Busy, Failed };

// What the driver's error means for the piece.
Outcome OutcomeOf(int error);

// The most messages one I2C_RDWR call takes (i2c-dev's I2C_RDWR_IOCTL_MAX_MSGS).
inline constexpr std::size_t MaxMessagesPerCall = 42;

// One I2C_RDWR call with count messages: 0, or the errno it failed with.
using BusCall = std::function<int(i2c_msg* messages, std::size_t count)>;
BusCall RdwrCall(int fd);

// Exchanges a turn's pieces (built into output) on the bus, each piece one
// message, in one call, or in calls of MaxMessagesPerCall pieces for a
// longer turn (the bus lock is then let go between them). After a call
// every piece's answer is made (into input) and taken in order. Answered
// when the turn ended by itself: every piece taken, or one refused; any
// other outcome is the call's, and its pieces are not taken.
Outcome ExchangeTurn(TurnPieces& pieces, std::uint8_t* output, std::size_t outputLength, std::uint8_t* input,
                     std::size_t inputLength, const BusCall& call);

// The input report that answers a piece: status, then a read's bytes; the
// rest zeros. An unacknowledged piece has the status's failure bit set.
void FillAnswer(Outcome outcome, const Piece& piece, const std::uint8_t* readData, std::uint8_t* report,
                std::size_t length);

// Sets the bus's time-out for its transfers; 0 waits as good as without a
// limit (a day).
bool SetBusTimeout(int fd, std::uint32_t milliseconds);

}  // namespace mozavin::driverbus
