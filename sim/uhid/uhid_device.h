// SPDX-License-Identifier: MIT
// A simulated adapter made a real HID device through /dev/uhid: the kernel's
// HID core, hid-generic and hidraw see it like a USB device, and every output
// report that reaches it is answered with one input report by the adapter
// model.
//
// uhid hands the device each output report with its report id in front (0
// for this unnumbered device), as the model expects; the input report goes
// back without the id byte, which hidraw's read() then leaves out as well.
#pragma once

#include <string>

#include "sim/simulated_device.h"

struct uhid_event;

namespace mozavin::sim {

// Writes one event to a uhid file, again when a signal interrupts it;
// throws std::runtime_error when the write fails.
void SendUhidEvent(int fd, const uhid_event& event);

// The adapter has no feature reports: a request for one (UHID_GET_REPORT or
// UHID_SET_REPORT) is refused at once rather than left for the kernel to
// wait on.
void RefuseFeatureReport(int fd, const uhid_event& request);

class UhidDevice final : public SimulatedDevice {
public:
    // Creates the device; throws std::runtime_error when /dev/uhid refuses.
    // tag makes the device's physical path unique, so that its hidraw node
    // can be found in sysfs, unless the identity gives one.
    UhidDevice(const std::string& tag, const DeviceIdentity& identity, const ReportLengths& lengths,
               Adapter adapter, PieceLog* log, AnswerTiming timing = {});
    ~UhidDevice() override;

    int Fd() const override { return fd_; }
    bool HandleEvents() override;
    const std::string& Node() override;
    const std::string& UsbPath() const override { return phys_; }
    // Unplugging removes the device from the system; plugging it back in
    // creates it anew, with a new hidraw node.
    void Unplug() override;
    void Replug() override;

private:
    void Create();
    void SendInput(const std::vector<std::uint8_t>& input) override;

    int fd_ = -1;
    std::string phys_;
    bool started_ = false;
    std::string node_;
};

}  // namespace mozavin::sim
