// SPDX-License-Identifier: MIT
#include "sim/simulated_device.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace mozavin::sim {

namespace {

// Answers output reports by running them through the adapter model, and supplies the report
// descriptor and hidraw node lookup a transport needs. A derived transport passes each report to
// Answer, which logs the outcome and either sends the input report at once or queues it with a due
// time. NextAnswerDue tells how long to wait, and SendDueAnswers then sends what is due, oldest
// first.
constexpr const char* HidDevices = "/sys/bus/hid/devices";

// Report Count takes one data byte up to 255 and two beyond. Byte by byte:
// gcc 12 at -O3 sees an insert of an initializer list copy past its end
// (-Warray-bounds).
void AppendReportCount(std::vector<std::uint8_t>& descriptor, std::size_t count) {
    descriptor.push_back(count <= 0xFF ? 0x95 : 0x96);
    descriptor.push_back(static_cast<std::uint8_t>(count));
    if (count > 0xFF) descriptor.push_back(static_cast<std::uint8_t>(count >> 8));
}

std::string Hex(std::uint8_t value) {
    // Two digits and the terminating null; an 8-bit value never needs more.
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value);
    return text;
}

}  // namespace

// Written as it goes: gcc 12 at -O3 takes the temporaries of a chain of
// operator+ for overlapping copies (-Wrestrict).
void PieceLog::Carried(const std::string& node, std::size_t outputLength, const Piece& piece) {
    std::fprintf(file_, "%s %zu %s %s", node.c_str(), outputLength, Hex(piece.addressByte).c_str(),
                 piece.acknowledged ? "ack" : "nak");
    for (const std::uint8_t byte : piece.data) std::fprintf(file_, " %02X", byte);
    std::fputc('\n', file_);
    std::fflush(file_);
}

void PieceLog::Refused(const std::string& node, std::size_t outputLength, std::uint8_t addressByte) {
    std::fprintf(file_, "%s %zu %s refused\n", node.c_str(), outputLength, Hex(addressByte).c_str());
    std::fflush(file_);
}

void PieceLog::Unanswered(const std::string& node, std::size_t outputLength, std::uint8_t addressByte) {
    std::fprintf(file_, "%s %zu %s silent\n", node.c_str(), outputLength, Hex(addressByte).c_str());
    std::fflush(file_);
}

std::vector<std::uint8_t> ReportDescriptor(const ReportLengths& lengths) {
    std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x09, 0x02,        //   Usage (2)
    };
    // The lengths include the id byte, which the descriptor leaves out: a length of 65 gives a
    // count of 64. A length of 0 would wrap around to a huge count.
    AppendReportCount(descriptor, lengths.input - 1);
    descriptor.insert(descriptor.end(), {0x81, 0x02});  // Input (Data, Variable, Absolute)
    descriptor.insert(descriptor.end(), {0x09, 0x03});  // Usage (3)
    AppendReportCount(descriptor, lengths.output - 1);
    descriptor.insert(descriptor.end(), {0x91, 0x02});  // Output (Data, Variable, Absolute)
    descriptor.push_back(0xC0);                         // End Collection
    return descriptor;
}

std::string FindHidrawNode(const std::string& phys) {
    DIR* devices = opendir(HidDevices);
    if (devices == nullptr) return "";
    std::string node;
    while (const dirent* entry = readdir(devices)) {
        if (entry->d_name[0] == '.') continue;
        const std::string device = std::string(HidDevices) + "/" + entry->d_name;
        std::ifstream uevent(device + "/uevent");
        bool ours = false;
        for (std::string line; std::getline(uevent, line);) {
            if (line == "HID_PHYS=" + phys) ours = true;
        }
        if (!ours) continue;
        if (DIR* hidraw = opendir((device + "/hidraw").c_str())) {
            while (const dirent* name = readdir(hidraw)) {
                if (std::strncmp(name->d_name, "hidraw", 6) == 0) node = name->d_name;
            }
            closedir(hidraw);
        }
        // The kernel driver gives the device no hidraw node, only its I2C
        // bus, which then stands in for it.
        if (node.empty()) {
            if (DIR* children = opendir(device.c_str())) {
                while (const dirent* name = readdir(children)) {
                    if (std::strncmp(name->d_name, "i2c-", 4) == 0) node = name->d_name;
                }
                closedir(children);
            }
        }
        break;
    }
    closedir(devices);
    // devtmpfs makes the device file with the sysfs entry; wait for both.
    if (!node.empty() && access(("/dev/" + node).c_str(), F_OK) != 0) return "";
    return node;
}

SimulatedDevice::SimulatedDevice(const DeviceIdentity& identity, const ReportLengths& lengths, Adapter adapter,
                                 PieceLog* log, AnswerTiming timing)
    : identity_(identity), lengths_(lengths), adapter_(std::move(adapter)), log_(log), timing_(timing) {}

void SimulatedDevice::Answer(const std::uint8_t* output, std::size_t size) {
    const std::uint8_t addressByte = size > report::Address ? output[report::Address] : 0;
    // With a limit of 2, the third report is the first left unanswered; a limit of 0 silences the
    // device from the start.
    const bool silenced = timing_.answersBeforeSilence && answered_ >= *timing_.answersBeforeSilence;
    if (silent_ || silenced) {
        if (log_ != nullptr) log_->Unanswered(Node(), size, addressByte);
        return;
    }
    // Refused reports count too, as they also get an input report.
    ++answered_;
    // A grown piece list is the sign that the model carried this report.
    const std::size_t piecesBefore = adapter_.Pieces().size();
    std::vector<std::uint8_t> input = adapter_.Answer(output, size);
    if (log_ != nullptr) {
        if (adapter_.Pieces().size() > piecesBefore) {
            log_->Carried(Node(), size, adapter_.Pieces().back());
        } else {
            log_->Refused(Node(), size, addressByte);
        }
    }
    adapter_.ClearPieces();
    if (timing_.delay.count() == 0 && !timing_.frames && lateAnswers_.empty()) {
        SendInput(input);
        return;
    }
    auto due = Clock::now() + timing_.delay;
    // Rounds up to a whole millisecond: 12.3 ms becomes 13 ms, and exactly 12 ms also moves to 13
    // ms.
    if (timing_.frames) {
        const auto sinceEpoch = due.time_since_epoch();
        due = Clock::time_point(std::chrono::ceil<std::chrono::milliseconds>(sinceEpoch));
        if (due.time_since_epoch() == sinceEpoch) due += std::chrono::milliseconds(1);
    }
    // The delay is the same for every answer and the clock never goes back, so the queue stays
    // sorted by due time.
    lateAnswers_.push_back({due, std::move(input)});
}

std::optional<SimulatedDevice::Clock::time_point> SimulatedDevice::NextAnswerDue() const {
    // No due time is given while the transport cannot send, so a caller does not wake again and
    // again for an overdue answer.
    if (lateAnswers_.empty() || !CanSend()) return std::nullopt;
    return lateAnswers_.front().due;
}

void SimulatedDevice::SendDueAnswers() {
    const auto now = Clock::now();
    // CanSend is asked again before each answer, since the one just sent may have filled the
    // transport.
    while (CanSend() && !lateAnswers_.empty() && lateAnswers_.front().due <= now) {
        SendInput(lateAnswers_.front().input);
        lateAnswers_.pop_front();
    }
}

}  // namespace mozavin::sim
