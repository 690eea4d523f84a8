// SPDX-License-Identifier: MIT
// i2c-usb set: writes a byte alone, or values to the registers from one
// on with the register ahead of each piece, as i2cset does; -m and -r.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/report_format.h"
#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

// Values per piece of a register write: each piece repeats its register in
// front of them, within the most bytes one exchange carries.
constexpr std::size_t ValuesPerRegisterPiece = mozavin::PieceSize - 1;

// What ParseSet makes of the words. Values is never empty after parsing: without a register it
// holds one byte, in mode w two, low byte first. With -m, RunSet rewrites the values in place
// before they are written.
struct SetRequest {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> reg;  // none: the byte alone (mode c)
    Mode mode = Mode::Byte;
    std::vector<std::uint8_t> values;  // as they go on the bus after the register
};

SetRequest ParseSet(const Invocation& invocation) {
    // Two words are the least, ADDR and VALUE. There is no upper limit here because how many
    // values are allowed depends on the mode, checked below.
    ExpectArguments(Set, invocation, 2, SIZE_MAX);
    std::vector<std::string_view> words = invocation.arguments;
    SetRequest request;
    request.address = ParseAddress(invocation, words[0]);
    std::optional<Mode> mode;
    // Only a third or later word can be a mode, as the first two are the address and a value or
    // register. A last word that is no mode stays a value.
    if (words.size() > 2) mode = ParseMode(words.back(), "set", "bwic");
    if (mode) words.pop_back();
    // Counts the words after the first two once the mode is gone: 0x50 0x10 1 2 b leaves 2.
    const std::size_t valueWords = words.size() - 2;
    // An absent mode compares unequal to Consecutive, hence the second test: 0x27 0x5a alone means
    // the byte form. With an explicit b, 0x27 0x5a b goes on to the missing VALUE error instead.
    if (mode == Mode::Consecutive || (!mode && valueWords == 0)) {
        if (valueWords > 0) throw UsageError("mode c writes one byte alone, as in i2c-usb set 0x27 0x5a c");
        request.mode = Mode::Consecutive;
        request.values = {ParseByte(words[1], "value")};
        return request;
    }
    request.mode = mode.value_or(Mode::Byte);
    request.reg = ParseByte(words[1], "register");
    if (valueWords == 0) throw UsageError("missing VALUE after register " + Hex(*request.reg));
    if (request.mode == Mode::Word) {
        if (valueWords > 1) throw UsageError("mode w writes one word: unexpected " + Quote(words[3]));
        const std::uint16_t word = ParseWord(words[2], "value");
        // The word 0x1234 becomes 0x34, 0x12.
        request.values = {static_cast<std::uint8_t>(word & 0xff), static_cast<std::uint8_t>(word >> 8)};
        return request;
    }
    // Checked before the values are parsed, so a list that is too long is reported as such even if
    // one of its words is malformed.
    if (valueWords > RegisterCount) {
        throw UsageError("too many values: " + std::to_string(valueWords) + " given, at most 256 (registers 0x00 to 0xff)");
    }
    for (std::size_t i = 2; i < words.size(); ++i) request.values.push_back(ParseByte(words[i], "value"));
    // The last register written is the first plus the count less one: from 0xfe two values end at
    // 0xff and pass, three would reach 0x100. The sum is taken in size_t, so it does not wrap at
    // 256.
    if (*request.reg + request.values.size() - 1 > 0xff) {
        throw UsageError(Counted(request.values.size(), "value", "values") + " from register " + Hex(*request.reg) +
                         " run past register 0xff");
    }
    return request;
}

// Reads what the registers (or the byte alone) hold now, in one transaction.
std::vector<std::uint8_t> ReadCurrent(Connection& connection, const SetRequest& request, std::string_view why) {
    // Sized like the values, so that the mask and the read back can pair the bytes by index.
    std::vector<std::uint8_t> bytes(request.values.size());
    if (const Outcome outcome = connection.ReadRegister(request.address, request.reg, bytes); !outcome) {
        connection.Fail({.what = std::string(why) + " of " +
                                 (request.reg ? RegisterSpan(*request.reg, bytes.size()) : std::string("the byte")) +
                                 " of " + Hex(request.address)},
                        outcome);
    }
    return bytes;
}

// The pieces of a register write, each led by its register.
std::vector<std::vector<std::uint8_t>> RegisterPieces(const SetRequest& request) {
    // A word stays whole in one piece. Twelve byte values from register 0x10 make pieces at 0x10,
    // 0x15 and 0x1a, with 5, 5 and 2 values.
    const std::size_t perPiece = request.mode == Mode::Word ? 2 : ValuesPerRegisterPiece;
    const auto& values = request.values;
    std::vector<std::vector<std::uint8_t>> pieces;
    for (std::size_t done = 0; done < values.size(); done += perPiece) {
        const std::size_t take = std::min(perPiece, values.size() - done);
        // The sum fits a byte: ParseSet has checked the range for byte values, and a word has only
        // the piece at offset 0.
        std::vector<std::uint8_t> piece{static_cast<std::uint8_t>(*request.reg + done)};
        piece.insert(piece.end(), values.begin() + done, values.begin() + done + take);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The pieces go in as few transactions as the limit of messages allows, so
// that no other program's access lands between them.
void WriteValues(Connection& connection, const SetRequest& request) {
    // Without a register the single value is sent bare, with nothing ahead of it.
    if (!request.reg) {
        if (const Outcome outcome = connection.Write(request.address, request.values); !outcome) {
            connection.Fail({.what = "write of " + Hex(request.values[0]) + " to " + Hex(request.address)}, outcome);
        }
        return;
    }
    std::vector<std::vector<std::uint8_t>> pieces = RegisterPieces(request);
    // The full 256 values make 52 pieces, which go as one transaction of 42 and one of 10.
    for (std::size_t first = 0; first < pieces.size(); first += mozavin::MaxTransactionMessages) {
        std::vector<Exchange> exchanges;
        for (std::size_t i = first; i < std::min(pieces.size(), first + mozavin::MaxTransactionMessages); ++i) {
            exchanges.push_back({request.address, false, pieces[i]});
        }
        const Outcome outcome = connection.Transaction(exchanges);
        if (outcome) continue;
        // The failed index counts within this transaction, so first is added: index 3 of the
        // second one is piece 45.
        const std::vector<std::uint8_t>& failed = pieces[first + outcome.failedMessage];
        // The failed piece's register tells how many values went before it, those of earlier
        // transactions included: 0x1f after a start at 0x10 means 15. At zero the message says
        // nothing of values written.
        const std::size_t done = failed[0] - *request.reg;
        connection.Fail({.what = "write of " +
                                 (request.mode == Mode::Word ? "a word to register " + Hex(failed[0])
                                                             : RegisterSpan(failed[0], failed.size() - 1)) +
                                 " to " + Hex(request.address),
                         .end = done > 0 ? "; " + RegisterSpan(*request.reg, done) + " were written" : ""},
                        outcome);
    }
}

int RunSet(const Invocation& invocation) {
    SetRequest request = ParseSet(invocation);
    std::optional<std::uint16_t> mask;
    if (invocation.Has("mask")) {
        // Two values pass only as the two bytes of a word; mode i is refused even with a single
        // value.
        if (request.mode == Mode::Block || request.values.size() > 2 ||
            (request.values.size() == 2 && request.mode != Mode::Word)) {
            throw UsageError("-m takes one value (modes b, w and c)");
        }
        const std::string& word = invocation.options.find("mask")->second;
        // The mask is as wide as the value, and it is parsed before the connection is made, so a
        // bad one is refused before the bus is touched.
        mask = request.mode == Mode::Word ? ParseWord(word, "mask") : ParseByte(word, "mask");
    }

    Connection connection(invocation.context);
    if (mask) {
        // The bits outside the mask keep what the chip holds now.
        const std::vector<std::uint8_t> now = ReadCurrent(connection, request, "read for -m");
        for (std::size_t i = 0; i < now.size(); ++i) {
            // Takes the mask's byte for value i, low byte first like the values: 0x0ff0 gives
            // 0xf0, then 0x0f. With mask 0x0f, a held 0xa5 and a given 0x3c make 0xac.
            const auto bits = static_cast<std::uint8_t>(*mask >> (8 * i));
            request.values[i] = static_cast<std::uint8_t>((now[i] & ~bits) | (request.values[i] & bits));
        }
    }
    WriteValues(connection, request);
    if (invocation.Has("r")) {
        // Compares with the values as sent, after any mask, so the bits that were to be kept are
        // checked as well.
        const std::vector<std::uint8_t> back = ReadCurrent(connection, request, "read back");
        if (back != request.values) {
            // Both vectors have the same size and are known to differ, so the position found is a
            // valid index. Position 2 from register 0x10 names register 0x12.
            const auto differs = std::mismatch(back.begin(), back.end(), request.values.begin()).first - back.begin();
            const std::string where = request.reg ? "register " + Hex(static_cast<std::uint8_t>(*request.reg + differs))
                                                  : std::string("the byte");
            throw Failure{"read back: " + where + " of " + Hex(request.address) + " holds " + Hex(back[differs]) +
                          ", not the " + Hex(request.values[differs]) + " written"};
        }
        // As i2cset -r says it.
        const std::string written = request.mode == Mode::Word
                                        ? "Value " + HexWord(WordOf(std::span<const std::uint8_t, 2>(back.data(), 2)))
                                        : (back.size() == 1 ? "Value " : "Values ") + HexList(back);
        invocation.context.out << written << " written, readback matched\n";
    }
    return 0;
}

}  // namespace

// RunSet looks the options up by the names given here, mask by its long name and r by its letter,
// so a rename has to be made in both places. The 5, 42 and 210 in the help are plain text and must
// follow PieceSize and MaxTransactionMessages by hand.
const Subcommand Set{
    "set",
    {{"ADDR VALUE [c]", "write one byte"},
     {"ADDR REG VALUE... [MODE]", "write values to the registers from REG on"}},
    {AnyAddress,
     {'r', "", "", "read back what was written and fail on a difference"},
     {'m', "mask", "MASK", "change only the bits set in MASK: the others keep what the chip holds"}},
    "With one VALUE, writes that byte to the chip at ADDR. With REG and one or\n"
    "more values, writes the values to the registers from REG on: in pieces of\n"
    "at most 5 values, each a transfer of its own that starts with its\n"
    "register (REG, then REG+5, ...), so that a register-pointer chip stores\n"
    "every value at its register although the adapter sends at most 6 bytes\n"
    "per transfer. The pieces go in one transaction (up to 42 pieces, 210\n"
    "values, per transaction), so no other program's transfer lands between\n"
    "them; so do -m's read and -r's read back, each the register's write then\n"
    "a read. For a raw write of several bytes, use transfer.\n"
    "Modes: b bytes (the default), i the same as an I2C block, w one word\n"
    "VALUE 0x0000 to 0xffff sent low byte first (as i2c-tools does), c the\n"
    "byte alone (the first form). -m reads the register first (one value of\n"
    "mode b, w or c); -r reads the registers back after the write.\n"
    "Prints nothing on success; with -r, \"Value 0x11 written, readback matched\",\n"
    "as i2cset does, or fails naming what the register holds.\n",
    RunSet};

}  // namespace i2c_usb_tool
