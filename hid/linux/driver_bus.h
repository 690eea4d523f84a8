// SPDX-License-Identifier: MIT
// An adapter that the kernel driver holds is reached through the I2C bus the
// driver gives it (/dev/i2c-N, from i2c-dev): while the driver is bound its
// answers never reach a hidraw reader, and the bus keeps the driver's
// transfers and this program's apart. One piece is one message on the bus;
// its outcome is turned back into the input report the adapter would send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mozavin::driverbus {

// The name the kernel driver binds as.
inline constexpr const char* DriverName = "hid-mozavin";

// The bus ("i2c-5") of the HID device whose sysfs directory is hidDevice,
// when the kernel driver is bound to it and has made one.
std::optional<std::string> BoundBus(const std::string& hidDevice);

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

// Sends the piece as one I2C_RDWR message; a read's bytes go to readInto.
Outcome Transfer(int fd, const Piece& piece, std::uint8_t* readInto);

// What the driver's error means for the piece.
Outcome OutcomeOf(int error);

// The input report that answers a piece: status, then a read's bytes; the
// rest zeros. An unacknowledged piece has the status's failure bit set.
void FillAnswer(Outcome outcome, const Piece& piece, const std::uint8_t* readData, std::uint8_t* report,
                std::size_t length);

// Sets the bus's time-out for its transfers; 0 waits as good as without a
// limit (a day).
bool SetBusTimeout(int fd, std::uint32_t milliseconds);

}  // namespace mozavin::driverbus
