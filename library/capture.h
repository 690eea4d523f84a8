// SPDX-License-Identifier: MIT
// The capture: one line per I2C message of every turn, in a text format that
// reads like the kernel's i2c tracepoints and can be read back (by replay,
// by the export to a logic analyser's file, by the simulator's dumped chip).
//
//   1736048000.123456 pid=4242: i2c-0 #0 a=050 f=0000 l=1 [10] ok
//   1736048000.123456 pid=4242: i2c-0 #1 a=050 f=0001 l=2 [de-ad] ok
//   1736048000.124000 pid=4242: i2c-0 #0 a=051 f=0000 l=1 [00] NotAcknowledged done=0
//   1736048000.124000 pid=4242: i2c-0 #1 a=051 f=0001 l=2 [] skipped
//
// The time in seconds since 1970 (UTC) when the turn ended; the process; the
// adapter (numbered per process in the order it was first captured); #k the
// message's place in its turn, so #0 starts a turn; a= the 7-bit address in
// hex; f= 0000 a write, 0001 a read; l= the length; the bytes written, or
// read; then ok, the cause of the failure (the core's name for it) with the
// bytes of the failed message done before it failed (only those are listed),
// or skipped for a message after the failed one, which never ran. Lines
// starting with # are comments.
//
// A turn's lines are appended in one write, before the call returns, so
// several threads and processes can share a file and a crash loses nothing
// that returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/failure.h"
#include "library/transaction.h"

namespace mozavin {

struct CapturedMessage {
    std::string time;  // as written: seconds.microseconds
    long process = 0;
    unsigned adapter = 0;
    std::size_t index = 0;  // #k
    std::uint8_t address = 0;  // 7-bit
    bool read = false;
    std::size_t length = 0;
    std::vector<std::uint8_t> bytes;
    bool skipped = false;
    Failure cause = Failure::None;  // with a cause, done bytes are listed
    std::size_t done = 0;
    std::size_t line = 0;  // read back: the line of the file it came from
};

// The core's name of a cause, and the cause a name gives.
const char* FailureName(Failure cause);
std::optional<Failure> FailureNamed(std::string_view name);

// The capture's line of a message, with its newline.
std::string CaptureLine(const CapturedMessage& message);
// The message of a line; nothing with why in refusal when it is not one.
std::optional<CapturedMessage> ParseCaptureLine(std::string_view line, std::string& refusal);

// A capture file read back: the messages of every line that is not blank or
// a comment; nothing with "line N: why" in refusal at the first bad line.
std::optional<std::vector<CapturedMessage>> ReadCapture(const std::string& text, std::string& refusal);

// The lines of a turn that ended with this outcome, each message with its
// bytes as they stand after the turn.
std::vector<CapturedMessage> TurnMessages(unsigned adapter, std::span<const I2cMessage> messages,
                                          const TransactionOutcome& outcome);

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Follows the setting: absent turns the capture off, anything else is a
    // file the lines are appended to.
    void Follow(const std::optional<std::string>& setting);
    bool On() const { return file_ != nullptr; }

    // Appends the turn's lines, at once; adapterPath names the adapter.
    void Record(const std::string& adapterPath, std::span<const I2cMessage> messages,
                const TransactionOutcome& outcome);

private:
    class File;
    std::unique_ptr<File> file_;
    std::string setting_;
};

}  // namespace mozavin
