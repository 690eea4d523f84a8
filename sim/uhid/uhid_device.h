// A simulated adapter made a real HID device through /dev/uhid: the kernel's
// HID core, hid-generic and hidraw see it like a USB device, and every output
// report that reaches it is answered with one input report by the adapter
// model.
//
// uhid hands the device each output report with its report id in front (0
// for this unnumbered device), as the model expects; the input report goes
// back without the id byte, which hidraw's read() then leaves out as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "library/report_format.h"
#include "sim/adapter_model.h"

struct uhid_event;

namespace mozavin::sim {

struct DeviceIdentity {
    std::uint16_t vendor = AdapterVendorId;
    std::uint16_t product = AdapterProductId;
    std::string serialNumber;  // the HID device's unique id; empty: none
    std::string physicalPath;  // empty: one the simulator makes unique
};

// When the device answers: every answer this late, and after this many
// answers none at all (an adapter that went silent).
struct AnswerTiming {
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> answersBeforeSilence;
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
// NODE is the hidraw node's name (hidraw3), ADDRESS and DATA in hex; DATA is
// what a write sent or what a read returned.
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

class UhidDevice {
public:
    // Creates the device; throws std::runtime_error when /dev/uhid refuses.
    // tag makes the device's physical path unique, so that its hidraw node
    // can be found in sysfs, unless the identity gives one.
    UhidDevice(const std::string& tag, const DeviceIdentity& identity, const ReportLengths& lengths,
               Adapter adapter, PieceLog* log, AnswerTiming timing = {});
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    int Fd() const { return fd_; }
    // Handles every event waiting on the device's file. False once the
    // file has failed.
    bool HandleEvents();
    // True once the kernel has started the device.
    bool Started() const { return started_; }
    // The hidraw node's name, once the kernel has made it; empty before.
    const std::string& Node();
    // Removes the device from the system; further events are not handled.
    void Destroy();

    // A silent device leaves every report unanswered until it speaks again.
    void SetSilent(bool silent) { silent_ = silent; }
    bool Silent() const { return silent_; }
    // When the next late answer is due; none when none waits.
    std::optional<std::chrono::steady_clock::time_point> NextAnswerDue() const;
    void SendDueAnswers();

    const DeviceIdentity& Identity() const { return identity_; }
    const ReportLengths& Lengths() const { return lengths_; }

private:
    struct LateAnswer {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> input;
    };

    void Answer(const std::uint8_t* output, std::size_t size);
    void SendInput(const std::vector<std::uint8_t>& input);
    void Send(const void* event, std::size_t size);
    void RefuseFeatureReport(const uhid_event& request);

    int fd_ = -1;
    std::string phys_;
    DeviceIdentity identity_;
    ReportLengths lengths_;
    Adapter adapter_;
    PieceLog* log_;
    bool started_ = false;
    std::string node_;
    AnswerTiming timing_;
    std::size_t answered_ = 0;
    bool silent_ = false;
    std::deque<LateAnswer> lateAnswers_;
};

}  // namespace mozavin::sim
