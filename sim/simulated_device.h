// SPDX-License-Identifier: MIT
// What every simulated adapter device has, whichever way it reaches the
// kernel (uhid, a USB gadget): its identity, its report lengths, when it
// answers, the log of the pieces it carried, and the answering itself. A
// transport gives the answer's input report to the host in its own way.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "library/report_format.h"
#include "hid/simulated/adapter_model.h"

namespace mozavin::sim {

struct DeviceIdentity {
    std::uint16_t vendor = AdapterVendorId;
    std::uint16_t product = AdapterProductId;
    std::string serialNumber;  // the HID device's unique id; empty: none
    std::string physicalPath;  // empty: one the simulator makes unique
};

// When the device answers: every answer this late, and after this many
// answers none at all (an adapter that went silent). With frames, each
// answer waits for the next whole millisecond of the clock after that, as a
// full-speed USB device's answer waits for the next frame.
struct AnswerTiming {
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> answersBeforeSilence;
    bool frames = false;
};

// Report lengths as the library sees them: the data bytes plus the id byte.
struct ReportLengths {
    std::size_t input = DefaultReportLength;
    std::size_t output = DefaultReportLength;
};

// Where each piece is written, one line per output report:
//   NODE OUTPUT_LENGTH ADDRESS ack|nak DATA...   a piece the model carried
//   NODE OUTPUT_LENGTH ADDRESS refused           a report it could not
//   NODE OUTPUT_LENGTH ADDRESS silent            a report left unanswered
// NODE is the hidraw node's name (hidraw3), ADDRESS and DATA in hex; ADDRESS
// is the address byte the report carries (A0 for a write to the chip at
// 0x50, A1 for a read), DATA what a write sent or what a read returned.
class PieceLog {
public:
    explicit PieceLog(std::FILE* file) : file_(file) {}
    void Carried(const std::string& node, std::size_t outputLength, const Piece& piece);
    void Refused(const std::string& node, std::size_t outputLength, std::uint8_t addressByte);
    void Unanswered(const std::string& node, std::size_t outputLength, std::uint8_t addressByte);

private:
    std::FILE* file_;
};

// Vendor-defined report descriptor without report ids: one input and one
// output report of the given lengths (id byte included).
std::vector<std::uint8_t> ReportDescriptor(const ReportLengths& lengths);

// The hidraw node ("hidraw3") of the HID device whose physical path is
// phys, once both its sysfs entry and its device file exist; empty before.
// A device that the kernel driver holds has no node: its bus ("i2c-5")
// stands in for it.
std::string FindHidrawNode(const std::string& phys);

// A host that sends its next output report as soon as it has the answer
// keeps the device's file readable for ever: a round of the simulator's
// loop handles at most this many events, so that a signal (unplug, silence)
// is seen however busy the adapter is.
inline constexpr int EventsPerRound = 32;

class SimulatedDevice {
public:
    using Clock = std::chrono::steady_clock;

    SimulatedDevice(const DeviceIdentity& identity, const ReportLengths& lengths, Adapter adapter, PieceLog* log,
                    AnswerTiming timing);
    virtual ~SimulatedDevice() = default;
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // The file to wait on, -1 while there is none, and the events to wait
    // for on it.
    virtual int Fd() const = 0;
    virtual short Events() const { return POLLIN; }
    // Handles the events waiting on the device's file, at most
    // EventsPerRound of them. False once the file has failed.
    virtual bool HandleEvents() = 0;
    // The hidraw node's name, once the kernel has made it; empty before.
    virtual const std::string& Node() = 0;
    // The HID device's physical path, as HIDIOCGRAWPHYS gives it.
    virtual const std::string& UsbPath() const = 0;
    // Takes the device off the system (an adapter unplugged) and puts it
    // back; no report is answered while it is off.
    virtual void Unplug() = 0;
    virtual void Replug() = 0;

    // A silent device leaves every report unanswered until it speaks again.
    void SetSilent(bool silent) { silent_ = silent; }
    // When the next late answer is due; none when none waits.
    std::optional<Clock::time_point> NextAnswerDue() const;
    void SendDueAnswers();

    const DeviceIdentity& Identity() const { return identity_; }
    const ReportLengths& Lengths() const { return lengths_; }

protected:
    // Answers one output report, id byte in front, at once or when due.
    void Answer(const std::uint8_t* output, std::size_t size);
    // Gives one input report, id byte in front, to the host.
    virtual void SendInput(const std::vector<std::uint8_t>& input) = 0;
    // Drops the answers still waiting (the host they were for is gone).
    void DropLateAnswers() { lateAnswers_.clear(); }
    // False while the transport cannot take an input report.
    virtual bool CanSend() const { return Fd() >= 0; }

private:
    struct LateAnswer {
        Clock::time_point due;
        std::vector<std::uint8_t> input;
    };

    DeviceIdentity identity_;
    ReportLengths lengths_;
    Adapter adapter_;
    PieceLog* log_;
    AnswerTiming timing_;
    std::size_t answered_ = 0;
    bool silent_ = false;
    std::deque<LateAnswer> lateAnswers_;
};

}  // namespace mozavin::sim
