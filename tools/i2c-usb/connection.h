// SPDX-License-Identifier: MIT
// One run's link to the adapter through the library's exports: what the
// command line chose, the open connection, and the text of a failure with
// the cause the library reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

// What the tool takes from the system besides the library, so that the
// tests can stand in for it.
struct System {
    std::function<std::optional<std::vector<AdapterInfo>>()> listAdapters;
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
System RealSystem();

// The options every subcommand takes, passed to the library through its
// environment variables.
struct Settings {
    std::optional<std::string> device;      // -d
    std::optional<std::uint32_t> timeoutMs;  // --timeout
    bool verbose = false;                    // -v
};
void ApplySettings(const Settings& settings);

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

// The result of one export call, with the cause when it failed.
struct Outcome {
    bool done = false;
    CauseReport why;
    explicit operator bool() const { return done; }
    // The chip did not answer (or the library gave no cause): a probe's
    // "--", a dump's "XX". Anything else stops the command.
    bool ChipAbsent() const { return why.cause == Cause::NotAcknowledged || why.cause == Cause::Unknown; }
};

// A step of a command that failed, in the words of its one line of trouble:
// "read of 2 bytes from 0x50 failed after the write of register 0x10: the
// chip did not acknowledge".
struct FailedStep {
    std::string what;        // the step: "read of 2 bytes from 0x50"
    std::string after = {};  // what went before it: " after the write of register 0x10"
    std::string end = {};    // what holds now: "; registers 0x00 to 0x04 were written"
};

// The words after "failed: " for a cause; empty when there is none.
std::string CauseText(const CauseReport& why, std::uint32_t timeoutMs);
// The time-out in force: --timeout, else the library's variable, else its
// default.
std::uint32_t TimeoutMs(const Settings& settings);

// The connection for one run of the tool, closed when it ends.
class Connection {
public:
    explicit Connection(const Context& context);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Outcome Write(std::uint8_t chipAddress, std::span<const std::uint8_t> data);
    Outcome Read(std::uint8_t chipAddress, std::span<std::uint8_t> data);
    // Reads any number of bytes, in calls of as many whole pieces as one
    // call carries (252 bytes).
    Outcome ReadLong(std::uint8_t chipAddress, std::span<std::uint8_t> data);

    // "WHAT failed AFTER: CAUSE END" as a Failure.
    [[noreturn]] void Fail(const FailedStep& step, const Outcome& outcome) const;

private:
    std::uint32_t timeoutMs_;
};

}  // namespace i2c_usb_tool
