// SPDX-License-Identifier: MIT
// The tests' handle on one running i2c-usb-sim: started with its options,
// ready once every hidraw node exists, stopped (and its devices removed)
// when the handle goes.
#pragma once

#include <string>
#include <vector>

namespace mozavin::vmtest {

struct SimDevice {
    std::string identity;  // "0451:3411"
    std::string node;      // "hidraw3"
    unsigned number = 0;   // 3
    std::string usbPath;   // "usb-dummy_hcd.0-1/input0"
};

// The transport the tests run on: I2C_USB_TRANSPORT, uhid when unset;
// builtin is the library's own simulated adapter, in the process, for the
// cases that need no simulator of their own (its log, its signals).
std::string Transport();
bool OnGadget();
bool OnBuiltin();

class SimulatorProcess {
public:
    // Runs the simulator ($I2C_USB_SIM) with options, on the tests'
    // transport unless the options name one, and, unless told not to, a log
    // of its own; throws std::runtime_error when it does not get ready.
    explicit SimulatorProcess(std::vector<std::string> options, bool logPieces = true);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    const std::vector<SimDevice>& Devices() const { return devices_; }

    // The log lines written since the last call: one per output report,
    // "NODE LENGTH ADDRESS ack|nak DATA..." or "NODE LENGTH ADDRESS refused".
    std::vector<std::string> TakePieces();

    // Removes every device, as an adapter unplugged, and waits until their
    // nodes are gone.
    void Unplug();
    // Plugs them back in and waits for their new nodes (Devices() then
    // lists those).
    void Replug();

    // Makes every device silent, or answering again (SIGUSR2), once the
    // simulator has said so.
    void ToggleSilence();

    // The simulator's process id, for signals of a test's own.
    int Pid() const { return pid_; }

private:
    void WaitForNodesGone();
    // Reads the simulator's listing up to the line it is told; throws when
    // it does not come in time.
    void WaitForLine(const std::string& expected);

    int pid_ = -1;
    int listing_ = -1;
    std::string pending_;
    bool silent_ = false;
    std::string logPath_;
    std::size_t logOffset_ = 0;
    std::vector<SimDevice> devices_;
};

// Upper-case hex bytes separated by spaces, as the log writes them.
std::string HexBytes(const std::vector<unsigned char>& bytes);

}  // namespace mozavin::vmtest
