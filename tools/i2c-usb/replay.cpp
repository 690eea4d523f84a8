// SPDX-License-Identifier: MIT
// i2c-usb replay: runs a capture's turns again, in order, each as one
// transaction, and compares what each message gives with what was recorded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/capture.h"
#include "tools/i2c-usb/bus_helpers.h"
#include "tools/i2c-usb/capture_file.h"

namespace i2c_usb_tool {

namespace {

using mozavin::CapturedMessage;

// A message's result as the capture writes it: ok, a cause, or skipped.
std::string ResultText(const CapturedMessage& message) {
    // Skipped has to be tested first: Replayed leaves the cause of a skipped message at None,
    // which would otherwise read as ok.
    if (message.skipped) return "skipped";
    if (message.cause == mozavin::Failure::None) return "ok";
    return mozavin::FailureName(message.cause);
}

// The turns of one adapter: each starts at a #0 line and goes on with #1,
// #2... A turn's lines are written together, so a gap is a damaged capture.
std::vector<std::vector<CapturedMessage>> TurnsOf(const std::vector<CapturedMessage>& messages, unsigned adapter) {
    // Indexes 0, 1, 0 give two turns, the first of two messages and the second of one.
    std::vector<std::vector<CapturedMessage>> turns;
    for (const CapturedMessage& message : messages) {
        // Other adapters' messages are passed over before the index is checked, so turns of two
        // adapters may be interleaved in the capture without breaking each other's count.
        if (message.adapter != adapter) continue;
        if (message.index == 0) {
            // The new turn gets its first message in this same pass, so no turn is empty when a
            // later pass reads back().back().
            turns.emplace_back();
        } else if (turns.empty() || turns.back().back().index + 1 != message.index) {
            // Reached when the adapter's first message is not #0, or when, say, #3 or a second #1
            // comes after #1.
            throw UsageError("line " + std::to_string(message.line) + " of the capture: message #" +
                             std::to_string(message.index) + " does not follow the one before it on i2c-" +
                             std::to_string(adapter));
        }
        turns.back().push_back(message);
    }
    return turns;
}

// What the replay of a recorded message gave, as a line of the capture.
CapturedMessage Replayed(const CapturedMessage& recorded, const Outcome& outcome, const std::vector<std::uint8_t>& data,
                         std::size_t index) {
    // Starting from the recorded message carries over its address, length and line, and a write's
    // bytes; the result, and a read's bytes, are then set from the replay.
    CapturedMessage replayed = recorded;
    replayed.cause = mozavin::Failure::None;
    // If message 1 of a turn of four fails, #0 is ok, #1 gets the cause, and #2 and #3 are
    // skipped.
    replayed.skipped = !outcome && index > outcome.failedMessage;
    if (!outcome && index == outcome.failedMessage) {
        replayed.cause = outcome.cause;
        replayed.done = recorded.done;  // the tool is told only which message failed
    }
    if (recorded.read) {
        // A skipped read shows nothing and a completed one its whole buffer. A failed read shows
        // as many bytes as the record says were done, held to the buffer's size so that the copy
        // below cannot run past its end.
        const std::size_t shown = replayed.skipped                         ? 0
                                  : replayed.cause != mozavin::Failure::None ? std::min(replayed.done, data.size())
                                                                             : data.size();
        replayed.bytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(shown));
    }
    return replayed;
}

// "[12-99]", as the capture writes bytes.
std::string BytesText(const std::vector<std::uint8_t>& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += '-';
        // Appending from position 2 leaves out the 0x that Hex puts ahead of the digits.
        text.append(Hex(bytes[i]), 2);
    }
    return text + "]";
}

// "line 7: i2c-0 #1 a=050 f=0001 l=2: read [12-99], recorded [12-34]"
std::string Difference(const CapturedMessage& recorded, const CapturedMessage& replayed) {
    const std::string line = mozavin::CaptureLine(recorded);
    // Keeps what lies between the first ": " of the capture line and the " [" of its bytes.
    // Without a " [" the count becomes huge, and substr then stops at the end of the line.
    const std::size_t fields = line.find(": ") + 2;
    const std::string message = line.substr(fields, line.find(" [") - fields);
    std::string text = "line " + std::to_string(recorded.line) + ": " + message + ": ";
    // A different result is reported without bytes. Past this test the results agree, so for a
    // pair that Same has refused it is the bytes of a read that differ.
    if (ResultText(recorded) != ResultText(replayed)) {
        return text + ResultText(replayed) + ", recorded " + ResultText(recorded);
    }
    return text + "read " + BytesText(replayed.bytes) + ", recorded " + BytesText(recorded.bytes);
}

// A write is judged by its result alone, since its bytes come from the record itself. For a read,
// a different number of bytes is a difference too.
bool Same(const CapturedMessage& recorded, const CapturedMessage& replayed) {
    return ResultText(recorded) == ResultText(replayed) && (!recorded.read || recorded.bytes == replayed.bytes);
}

// Runs one turn; returns how many of its messages differ, each reported.
std::size_t ReplayTurn(Connection& connection, const std::vector<CapturedMessage>& turn, std::ostream& out) {
    std::vector<std::vector<std::uint8_t>> data;
    for (const CapturedMessage& message : turn) {
        // A read gets a zeroed buffer of the recorded length to be filled; a write gets a copy of
        // the recorded bytes.
        data.push_back(message.read ? std::vector<std::uint8_t>(message.length) : message.bytes);
    }
    std::vector<Exchange> exchanges;
    for (std::size_t index = 0; index < turn.size(); ++index) {
        // Each exchange works on its buffer in data, where the bytes read are found afterwards, so
        // data must not be resized or dropped before the comparison below.
        exchanges.push_back({turn[index].address, turn[index].read, data[index]});
    }
    // A failed outcome is not an error yet: the record may hold the same failure, in which case
    // the replay matches.
    const Outcome outcome = connection.Transaction(exchanges);
    std::size_t differences = 0;
    for (std::size_t index = 0; index < turn.size(); ++index) {
        const CapturedMessage replayed = Replayed(turn[index], outcome, data[index], index);
        if (Same(turn[index], replayed)) continue;
        out << Difference(turn[index], replayed) << "\n";
        ++differences;
    }
    return differences;
}

int RunReplay(const Invocation& invocation) {
    ExpectArguments(Replay, invocation, 1, 1);
    const std::string path(invocation.arguments[0]);
    const std::vector<CapturedMessage> messages = ReadCaptureFile(path);
    const unsigned adapter = ChosenAdapter(invocation, messages);
    const auto turns = TurnsOf(messages, adapter);

    // The connection is made only after the whole capture has been read and cut into turns, so a
    // gap in a late turn is refused before the first turn runs.
    Connection connection(invocation.context);
    std::size_t differences = 0;
    std::size_t count = 0;
    for (const auto& turn : turns) {
        // A turn that differs does not stop the later ones; the total decides at the end.
        differences += ReplayTurn(connection, turn, invocation.context.out);
        count += turn.size();
    }
    if (differences > 0) {
        throw Failure{std::to_string(differences) + " of " + Counted(count, "message", "messages") +
                      " replayed differ from the capture"};
    }
    invocation.context.out << Counted(count, "message", "messages") << " in " << Counted(turns.size(), "turn", "turns")
                           << " replayed, as captured\n";
    return 0;
}

}  // namespace

// The earlier extern declaration gives this const object external linkage and lets RunReplay name
// it before it is defined here.
const Subcommand Replay{
    "replay",
    {{"FILE", "run a capture's messages again and compare their results"}},
    {AdapterOption},
    "Runs again, in order, the messages of a capture that the library wrote\n"
    "(MOZAVIN_I2C_USB_CAPTURE=FILE), each of its turns as one transaction, on\n"
    "the adapter chosen as for any command. Writes send the bytes recorded;\n"
    "reads compare the bytes read with the bytes recorded. Each message whose\n"
    "bytes or result (ok, the cause of a failure, skipped) differs from the\n"
    "capture is reported on a line of its own with its line in FILE, and the\n"
    "exit status is then 1.\n",
    RunReplay};

}  // namespace i2c_usb_tool
