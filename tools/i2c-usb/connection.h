// SPDX-License-Identifier: MIT
// One run's link to the adapter: what the command line chose, the session
// the tool opens through the library's core (its own, with the options as
// values), and the text of a failure with the cause the core reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_services.h"
#include "library/failure.h"
#include "library/handles/handle_registry.h"
#include "library/options.h"
#include "library/transaction.h"
#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

// What the tool takes from the system, so that the tests can stand in for
// it: the adapters listed, fresh HID services for the session, the clock.
struct System {
    std::function<std::optional<std::vector<AdapterInfo>>()> listAdapters;
    std::function<std::unique_ptr<mozavin::HidServices>()> hidServices;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
System RealSystem();

// The options every subcommand takes.
struct Settings {
    std::optional<std::string> device;      // -d
    std::optional<std::uint32_t> timeoutMs;  // --timeout
    bool verbose = false;                    // -v
};
// The library's options for this run: those of the environment, with the
// command line's over them.
mozavin::LibraryOptions OptionsOf(const Settings& settings);
// The built-in simulated adapter is switched on through the environment,
// which the HID services and the listing read for it: a -d that asks for it
// goes there too. Every other option reaches the library as a value.
void ShareSimulatedChoice(const Settings& settings);

struct Context {
    Settings settings;
    const System& system;
    std::ostream& out;
    std::ostream& err;
};

// A failure after the command line was accepted: exit status 1 with this
// text.
struct Failure {
    std::string text;
};

// The result of a transfer or a transaction, with the cause when it failed.
struct Outcome {
    mozavin::Failure cause = mozavin::Failure::None;
    std::size_t failedMessage = 0;  // of a transaction that failed
    explicit operator bool() const { return cause == mozavin::Failure::None; }
    // The chip did not answer: a probe's "--", a dump's "XX". Anything else
    // stops the command.
    bool ChipAbsent() const { return cause == mozavin::Failure::NotAcknowledged; }
};

// A step of a command that failed, in the words of its one line of trouble:
// "read of 2 bytes from 0x50 failed after the write of register 0x10: the
// chip did not acknowledge".
struct FailedStep {
    std::string what;        // the step: "read of 2 bytes from 0x50"
    std::string after = {};  // what went before it: " after the write of register 0x10"
    std::string end = {};    // what holds now: "; registers 0x00 to 0x04 were written"
};

// The words after "failed: " for a cause; empty for none.
std::string CauseText(const mozavin::FailureReport& why, std::uint32_t timeoutMs);
// The time-out in force: --timeout, else the library's variable, else its
// default.
std::uint32_t TimeoutMs(const Settings& settings);

// With the library's trace on, runs its discovery as an open runs it, so that
// the trace shows each step (list shows the adapters without it); nothing is
// kept open.
void TraceDiscovery(const Context& context);

// A message of a transaction, as the command builds it.
struct Exchange {
    std::uint8_t chipAddress = 0;
    bool read = false;
    std::span<std::uint8_t> data;  // a write's bytes, or a read's room
};

// The connection for one run of the tool, closed when it ends.
class Connection {
public:
    explicit Connection(const Context& context);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Outcome Write(std::uint8_t chipAddress, std::span<const std::uint8_t> data);
    Outcome Read(std::uint8_t chipAddress, std::span<std::uint8_t> data);
    // Every exchange in one turn on the adapter, none of another program
    // between them: at most MaxTransactionMessages, each 1 to 255 bytes.
    Outcome Transaction(std::span<const Exchange> exchanges);
    // The register byte written, then data read, in one turn; any number of
    // bytes, in reads of as many whole pieces as one message carries (252).
    // failedMessage 0 is the register's write. Without a register, the read
    // alone.
    Outcome ReadRegister(std::uint8_t chipAddress, std::optional<std::uint8_t> reg, std::span<std::uint8_t> data);

    // "WHAT failed AFTER: CAUSE END" as a Failure.
    [[noreturn]] void Fail(const FailedStep& step, const Outcome& outcome) const;

private:
    std::uint32_t timeoutMs_;
    std::unique_ptr<mozavin::handles::Session> session_;
};

}  // namespace i2c_usb_tool
