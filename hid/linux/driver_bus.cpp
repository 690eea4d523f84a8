// SPDX-License-Identifier: MIT
#include "hid/linux/driver_bus.h"

#include <dirent.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "library/report_format.h"

namespace mozavin::driverbus {

namespace {

// I2C_TIMEOUT counts tens of milliseconds.
constexpr unsigned long TimeoutUnitMs = 10;
// In the units of I2C_TIMEOUT this is 8,640,000, the value SetBusTimeout hands over for "no
// limit".
constexpr unsigned long DayMs = 24UL * 60 * 60 * 1000;

// readlink writes no terminating zero, so the string is built from the returned length. A missing
// link or an error gives an empty string, which BoundBus takes as no driver bound.
std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

// Skips the four characters of "i2c-", so the name must have passed IsBusName. Comparing numbers
// puts i2c-9 before i2c-10, which comparing the names would not.
unsigned long BusNumber(const std::string& bus) { return std::strtoul(bus.c_str() + 4, nullptr, 10); }

// The pieces of one I2C_RDWR call, each a message with its own bytes.
struct CallPieces {
    // Each message points into data of the same object, so a filled CallPieces must not be copied
    // or moved before its call is done.
    std::array<i2c_msg, MaxMessagesPerCall> messages{};
    std::array<Piece, MaxMessagesPerCall> pieces{};
    std::array<std::array<std::uint8_t, UINT8_MAX>, MaxMessagesPerCall> data{};
    std::size_t count = 0;

    // The caller keeps count below MaxMessagesPerCall; nothing here checks it. A rejected report
    // leaves count as it was.
    bool Add(const std::uint8_t* report, std::size_t length) {
        const std::optional<Piece> piece = PieceOf(report, length);
        if (!piece) return false;
        auto& bytes = data[count];
        // ExchangeTurn builds every piece into one output buffer, so a write's bytes must be
        // copied out before the next piece overwrites them.
        if (!piece->read) std::copy(piece->data, piece->data + piece->length, bytes.begin());
        pieces[count] = *piece;
        pieces[count].data = bytes.data();
        messages[count] = i2c_msg{piece->address, static_cast<__u16>(piece->read ? I2C_M_RD : 0), piece->length,
                                  bytes.data()};
        ++count;
        return true;
    }
};

}  // namespace

bool IsBusName(const std::string& name) {
    // The bare prefix is refused here because all_of is true for an empty range.
    if (!name.starts_with("i2c-") || name.size() == 4) return false;
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<HeldAdapter> HeldAdapters(const std::string& hidDevices) {
    std::vector<HeldAdapter> held;
    DIR* directory = opendir(hidDevices.c_str());
    if (directory == nullptr) return held;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        const std::string hidDevice = hidDevices + "/" + entry->d_name;
        if (const auto bus = BoundBus(hidDevice)) held.push_back({hidDevice, *bus});
    }
    closedir(directory);
    std::sort(held.begin(), held.end(),
              [](const HeldAdapter& a, const HeldAdapter& b) { return BusNumber(a.bus) < BusNumber(b.bus); });
    return held;
}

std::optional<std::string> BoundBus(const std::string& hidDevice) {
    const std::string driver = LinkTarget(hidDevice + "/driver");
    // Only the last component of the link's path is the driver's name. Without a slash, npos + 1
    // is 0 and the whole target is compared.
    if (driver.empty() || driver.substr(driver.rfind('/') + 1) != DriverName) return std::nullopt;
    DIR* directory = opendir(hidDevice.c_str());
    if (directory == nullptr) return std::nullopt;
    std::optional<std::string> bus;
    while (const dirent* entry = readdir(directory)) {
        if (IsBusName(entry->d_name)) bus = entry->d_name;
    }
    closedir(directory);
    return bus;
}

std::optional<Piece> PieceOf(const std::uint8_t* report, std::size_t length) {
    if (length < report::Data) return std::nullopt;
    Piece piece;
    // The report carries the address shifted left by one: 0xA0 becomes 0x50.
    piece.address = report[report::Address] >> 1;
    piece.read = (report[report::Address] & report::ReadBit) != 0;
    piece.length = report[report::Length];
    if (!piece.read) {
        if (length < report::Data + piece.length) return std::nullopt;
        // Points into the caller's report and is valid only as long as that is; for a read, data
        // stays null.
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

BusCall RdwrCall(int fd) {
    return [fd](i2c_msg* messages, std::size_t count) {
        i2c_rdwr_ioctl_data transfer{messages, static_cast<__u32>(count)};
        // A successful I2C_RDWR returns the number of messages done, so only a negative result is
        // an error.
        return ioctl(fd, I2C_RDWR, &transfer) < 0 ? errno : 0;
    };
}

Outcome ExchangeTurn(TurnPieces& pieces, std::uint8_t* output, std::size_t outputLength, std::uint8_t* input,
                     std::size_t inputLength, const BusCall& call) {
    CallPieces batch;
    // The step uses the count of the call just made, before the body resets it: 100 pieces go out
    // as 42, 42 and 16.
    for (std::size_t first = 0; first < pieces.Count(); first += batch.count) {
        batch.count = 0;
        while (batch.count < MaxMessagesPerCall && first + batch.count < pieces.Count()) {
            pieces.Build(first + batch.count, output);
            if (!batch.Add(output, outputLength)) return Outcome::Failed;
        }
        const Outcome outcome = OutcomeOf(call(batch.messages.data(), batch.count));
        if (outcome == Outcome::NotAcknowledged) {
            // The bus does not say which message the chip refused, only
            // that one was: the call's first piece takes the refusal.
            FillAnswer(outcome, batch.pieces[0], nullptr, input, inputLength);
            pieces.Take(first, input);
            return Outcome::Answered;
        }
        if (outcome != Outcome::Answered) {
            // Clears what an earlier piece's answer left in input, so that it cannot pass for an
            // answer to this call.
            std::fill(input, input + inputLength, std::uint8_t{0});
            return outcome;
        }
        for (std::size_t i = 0; i < batch.count; ++i) {
            FillAnswer(outcome, batch.pieces[i], batch.data[i].data(), input, inputLength);
            if (!pieces.Take(first + i, input)) return Outcome::Answered;
        }
    }
    return Outcome::Answered;
}

void FillAnswer(Outcome outcome, const Piece& piece, const std::uint8_t* readData, std::uint8_t* report,
                std::size_t length) {
    std::fill(report, report + length, std::uint8_t{0});
    if (length <= report::Status) return;
    if (outcome == Outcome::NotAcknowledged) report[report::Status] = report::StatusFailed;
    if (outcome != Outcome::Answered || !piece.read || length <= report::ReadData) return;
    // Copies no more than the report can hold after ReadData, however long the read was.
    const std::size_t room = std::min<std::size_t>(piece.length, length - report::ReadData);
    std::copy(readData, readData + room, report + report::ReadData);
}

bool SetBusTimeout(int fd, std::uint32_t milliseconds) {
    const unsigned long ms = milliseconds == 0 ? DayMs : milliseconds;
    // Rounds up, so that 25 ms becomes 3 units and 1 ms becomes 1, not 0.
    return ioctl(fd, I2C_TIMEOUT, (ms + TimeoutUnitMs - 1) / TimeoutUnitMs) == 0;
}

}  // namespace mozavin::driverbus
