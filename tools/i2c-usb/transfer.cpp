// SPDX-License-Identifier: MIT
// i2c-usb transfer: runs read and write messages in order in one
// transaction, as i2ctransfer does, each a transfer of its own.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "library/report_format.h"
#include "library/transaction.h"
#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

// Parses the words into messages, runs them as one transaction and prints what the reads returned.
// RunTransfer checks the number of messages and warns of long writes before it connects, then
// gives each message a buffer that carries a write's bytes out or a read's bytes back. These
// buffers must outlive the transaction, because the output is taken from them. After a failure the
// reads that came before it are printed first, and then the failure is reported. Warning and
// failure both name a message by its number, counted from one, and its spelling.
std::string Ordinal(std::size_t index, std::size_t count, const Message& message) {
    return "message " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" + message.spelling + ")";
}

// A write longer than a piece reaches the chip as several transactions.
void WarnOfLongWrites(const std::vector<Message>& messages, std::ostream& err) {
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Message& message = messages[index];
        // A write of exactly one piece goes whole and gets no warning.
        if (message.read || message.length <= mozavin::PieceSize) continue;
        // Rounds up: 12 bytes make 2 pieces, 13 make 3.
        const std::size_t pieces = (message.length + mozavin::PieceSize - 1) / mozavin::PieceSize;
        // Goes to err, so that out carries nothing but the bytes read; the message is still run as
        // given.
        err << "i2c-usb transfer: warning: " << Ordinal(index, messages.size(), message) << " goes as "
            << pieces << " separate bus transactions of at most " << static_cast<unsigned>(mozavin::PieceSize)
            << " bytes, and a chip takes the first byte of each as a new register; to write registers use i2c-usb set " << Hex(message.chipAddress)
            << " REG VALUE..., which puts the register ahead of each piece\n";
    }
}

int RunTransfer(const Invocation& invocation) {
    const std::vector<Message> messages = ParseMessages(invocation.arguments, invocation.Has("a"));
    if (messages.size() > mozavin::MaxTransactionMessages) {
        throw UsageError(std::to_string(messages.size()) + " messages given: one transaction takes at most " +
                         std::to_string(mozavin::MaxTransactionMessages) + ", as i2ctransfer does");
    }
    WarnOfLongWrites(messages, invocation.context.err);

    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<Exchange> exchanges;
    for (const Message& message : messages) {
        // A read's buffer is created at its full length, which tells how many bytes to fetch; a
        // write's is a copy of its data.
        bytes.push_back(message.read ? std::vector<std::uint8_t>(message.length) : message.data);
    }
    // A loop of its own, so that the list of buffers has stopped growing before any exchange
    // refers to one.
    for (std::size_t index = 0; index < messages.size(); ++index) {
        exchanges.push_back({messages[index].chipAddress, messages[index].read, bytes[index]});
    }

    Connection connection(invocation.context);
    const Outcome outcome = connection.Transaction(exchanges);
    // The reads done before a failure are shown, as each ran.
    const std::size_t done = outcome ? messages.size() : outcome.failedMessage;
    // If message index 2 failed, indexes 0 and 1 are shown. The failed read itself prints nothing,
    // even if some of its bytes arrived.
    for (std::size_t index = 0; index < done; ++index) {
        if (messages[index].read) invocation.context.out << HexList(bytes[index]) << "\n";
    }
    if (!outcome) {
        const std::size_t index = outcome.failedMessage;
        // The zero-based index of the failed message is also the one-based number of the message
        // before it: index 2 of four gives message 3 of 4, after message 2. The first message has
        // none before it, so the addition stays empty and messages[index - 1] is not read.
        connection.Fail({.what = Ordinal(index, messages.size(), messages[index]),
                         .after = index > 0 ? " after message " + std::to_string(index) + " (" +
                                                  messages[index - 1].spelling + ")"
                                            : ""},
                        outcome);
    }
    return 0;
}

}  // namespace

// The limits of 42 messages and 6 bytes are written out in the help, so they need changing by hand
// along with the library's constants.
const Subcommand Transfer{
    "transfer",
    {{"MESSAGE...", "run messages such as w2@0x50 0x00 0x10 r4@0x50"}},
    {AnyAddress},
    "Runs the messages in order in one transaction, as i2ctransfer does: each\n"
    "a transfer ending with a stop (this adapter has no repeated start), and\n"
    "no other program's transfer between them; at most 42 messages. Prints\n"
    "the bytes of each read on a line of its own.\n"
    "A message is rLENGTH[@ADDR] for a read, or wLENGTH[@ADDR] followed by\n"
    "LENGTH bytes for a write, LENGTH 1 to 255. ADDR may be left out after the\n"
    "first message to use the one before. The last byte of a write may end in\n"
    "= (repeat it), + (count up) or - (count down) to fill the message; a fill\n"
    "that would count past 0xff or below 0x00 is refused.\n"
    "Example: i2c-usb transfer w3@0x50 0x00 0x12 0x34 w1@0x50 0x00 r2@0x50\n"
    "A write is sent as it is, cut into pieces of 6 bytes, each a transfer of\n"
    "its own on the bus, and a write longer than 6 bytes is warned of: for a\n"
    "register-pointer chip keep a write to 6 bytes, or use set.\n",
    RunTransfer};

}  // namespace i2c_usb_tool
