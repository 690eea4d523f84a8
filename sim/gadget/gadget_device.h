// SPDX-License-Identifier: MIT
// A simulated adapter made a real USB device: a HID gadget made through
// configfs and bound to one of the virtual USB controllers of dummy_hcd, so
// that the host side goes through USB enumeration, usbhid and its interrupt
// endpoints like a real adapter's. The simulator answers on /dev/hidgN.
//
// /dev/hidgN carries no report id: output reports are read, and input
// reports written, without the id byte the library sees. By default output
// reports come over an interrupt OUT endpoint; with the output on the
// control endpoint the function has none, and the host sends each output
// report as a SET_REPORT request.
//
// Needs root, configfs mounted at /sys/kernel/config, and the modules
// libcomposite, usb_f_hid, dummy_hcd and usbhid.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "sim/simulated_device.h"

namespace mozavin::sim {

// How output reports travel from the host to the device.
enum class OutputPath { InterruptEndpoint, ControlEndpoint };

class GadgetDevice final : public SimulatedDevice {
public:
    // Makes the gadget and binds it to the first free controller; throws
    // std::runtime_error when configfs or every controller refuses. name
    // makes the gadget's configfs directory unique. The USB path comes from
    // the controller; the identity's own is not used.
    GadgetDevice(const std::string& name, const DeviceIdentity& identity, const ReportLengths& lengths,
                 Adapter adapter, PieceLog* log, AnswerTiming timing, OutputPath outputPath);
    ~GadgetDevice() override;

    int Fd() const override { return fd_; }
    short Events() const override;
    bool HandleEvents() override;
    const std::string& Node() override;
    // Unplugging unbinds the gadget from its controller, as a cable pulled
    // out; plugging it back binds it again.
    void Unplug() override;
    void Replug() override;

    // usb-dummy_hcd.N-1/input0
    const std::string& UsbPath() const override { return phys_; }

private:
    void Configure(OutputPath outputPath);
    void Bind();
    void SendInput(const std::vector<std::uint8_t>& input) override;
    bool CanSend() const override { return bound_; }
    bool OpenFunctionFile();
    void Flush();
    void Remove();

    std::string dir_;  // the gadget's configfs directory
    std::string udc_;  // dummy_udc.N while bound
    std::string phys_;
    bool bound_ = false;
    int fd_ = -1;
    std::string node_;
    // Input reports written while the last one still waits for the host.
    std::deque<std::vector<std::uint8_t>> unsent_;
};

}  // namespace mozavin::sim
