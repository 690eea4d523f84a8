// A simulated adapter made a real HID device through /dev/uhid: the kernel's
// HID core, hid-generic and hidraw see it like a USB device, and every output
// report that reaches it is answered with one input report by the adapter
// model.
//
// uhid hands the device each output report with its report id in front (0
// for this unnumbered device), as the model expects; the input report goes
// back without the id byte, which hidraw's read() then leaves out as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/adapter_model.h"

namespace mozavin::sim {

struct DeviceIdentity {
    std::uint16_t vendor = 0x0451;
    std::uint16_t product = 0x3411;
};

// Report lengths as the library sees them: the data bytes plus the id byte.
struct ReportLengths {
    std::size_t input = 65;
    std::size_t output = 65;
};

// Where each piece is written, one line per output report:
//   NODE OUTPUT_LENGTH ADDRESS ack|nak DATA...   a piece the model carried
//   NODE OUTPUT_LENGTH ADDRESS refused           a report it could not
// NODE is the hidraw node's name (hidraw3), ADDRESS and DATA in hex; DATA is
// what a write sent or what a read returned.
class PieceLog {
public:
    explicit PieceLog(std::FILE* file) : file_(file) {}
    void Carried(const std::string& node, std::size_t outputLength, const Piece& piece);
    void Refused(const std::string& node, std::size_t outputLength, std::uint8_t addressByte);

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
    // can be found in sysfs.
    UhidDevice(const std::string& tag, const DeviceIdentity& identity, const ReportLengths& lengths,
               Adapter adapter, PieceLog* log);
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

    const DeviceIdentity& Identity() const { return identity_; }
    const ReportLengths& Lengths() const { return lengths_; }

private:
    void Answer(const std::uint8_t* output, std::size_t size);
    void Send(const void* event, std::size_t size);

    int fd_ = -1;
    std::string phys_;
    DeviceIdentity identity_;
    ReportLengths lengths_;
    Adapter adapter_;
    PieceLog* log_;
    bool started_ = false;
    std::string node_;
};

}  // namespace mozavin::sim
