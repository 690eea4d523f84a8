// SPDX-License-Identifier: MIT
#include "hid/linux/driver_bus.h"

#include <dirent.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "library/report_format.h"

namespace mozavin::driverbus {

namespace {

// I2C_TIMEOUT counts tens of milliseconds.
constexpr unsigned long TimeoutUnitMs = 10;
constexpr unsigned long DayMs = 24UL * 60 * 60 * 1000;

// At least one digit must follow the prefix and nothing but digits: "i2c-5" passes, "i2c-" and
// "i2c-dev" do not.
bool IsBusName(const char* name) {
    if (std::strncmp(name, "i2c-", 4) != 0 || name[4] == '\0') return false;
    return std::all_of(name + 4, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; });
}

// readlink writes no terminating zero, so the string is built from the returned length. A link
// that cannot be read gives an empty string, which BoundBus takes as no driver bound.
std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

}  // namespace

std::optional<std::string> BoundBus(const std::string& hidDevice) {
    const std::string driver = LinkTarget(hidDevice + "/driver");
    if (driver.empty() || driver.substr(driver.rfind('/') + 1) != DriverName) return std::nullopt;
    DIR* directory = opendir(hidDevice.c_str());
    if (directory == nullptr) return std::nullopt;
    std::optional<std::string> bus;
    while (const dirent* entry = readdir(directory)) {
        // The name is copied into the string here, as the entry does not outlive closedir.
        if (IsBusName(entry->d_name)) bus = entry->d_name;
    }
    closedir(directory);
    return bus;
}

std::optional<Piece> PieceOf(const std::uint8_t* report, std::size_t length) {
    if (length < report::Data) return std::nullopt;
    Piece piece;
    // The byte holds the 7-bit address above the direction bit: 0xA0 becomes address 0x50.
    piece.address = report[report::Address] >> 1;
    piece.read = (report[report::Address] & report::ReadBit) != 0;
    piece.length = report[report::Length];
    if (!piece.read) {
        if (length < report::Data + piece.length) return std::nullopt;
        // Points into the caller's report without a copy, so a write piece can be sent only while
        // that report exists.
        piece.data = report + report::Data;
    }
    return piece;
}

Outcome OutcomeOf(int error) {
    switch (error) {
        case 0: return Outcome::Answered;
        case ENXIO: return Outcome::NotAcknowledged;
        case ETIMEDOUT: return Outcome::TimedOut;
        case ENODEV:
        case ESHUTDOWN: return Outcome::Gone;
        case EBUSY: return Outcome::Busy;
        default: return Outcome::Failed;
    }
}

// A failed read leaves readInto untouched; on success it must have room for piece.length bytes.
Outcome Transfer(int fd, const Piece& piece, std::uint8_t* readInto) {
    // The length is one byte, so 255 bytes hold the largest piece.
    std::uint8_t buffer[UINT8_MAX];
    if (!piece.read) std::copy(piece.data, piece.data + piece.length, buffer);
    i2c_msg message{};
    message.addr = piece.address;
    message.flags = piece.read ? I2C_M_RD : 0;
    message.len = piece.length;
    message.buf = buffer;
    i2c_rdwr_ioctl_data transfer{&message, 1};
    if (ioctl(fd, I2C_RDWR, &transfer) < 0) return OutcomeOf(errno);
    if (piece.read) std::copy(buffer, buffer + piece.length, readInto);
    return Outcome::Answered;
}

void FillAnswer(Outcome outcome, const Piece& piece, const std::uint8_t* readData, std::uint8_t* report,
                std::size_t length) {
    std::fill(report, report + length, std::uint8_t{0});
    if (length <= report::Status) return;
    if (outcome == Outcome::NotAcknowledged) report[report::Status] = report::StatusFailed;
    // Past this return, length exceeds ReadData, so the subtraction below cannot wrap. A report
    // with 3 bytes of room takes the first 3 of an 8-byte read.
    if (outcome != Outcome::Answered || !piece.read || length <= report::ReadData) return;
    const std::size_t room = std::min<std::size_t>(piece.length, length - report::ReadData);
    std::copy(readData, readData + room, report + report::ReadData);
}

bool SetBusTimeout(int fd, std::uint32_t milliseconds) {
    const unsigned long ms = milliseconds == 0 ? DayMs : milliseconds;
    // Rounds up, so that the wait is not shorter than asked: 25 ms gives 3 units (30 ms), and 1 ms
    // gives 1 unit, not 0.
    return ioctl(fd, I2C_TIMEOUT, (ms + TimeoutUnitMs - 1) / TimeoutUnitMs) == 0;
}

}  // namespace mozavin::driverbus
