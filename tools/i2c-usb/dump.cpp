// SPDX-License-Identifier: MIT
// i2c-usb dump: prints the registers of a register-pointer chip as a grid,
// as i2cdump does.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

// Reads registers first to last of a register-pointer chip; a register that
// did not answer stays empty.
class DumpReader {
public:
    // Keeps a reference to the connection, which must outlive the reader; RunDump declares the
    // connection first for that.
    DumpReader(Connection& connection, std::uint8_t address, RegisterRange range)
        : connection_(connection), address_(address), range_(range) {}

    // b and w: each register in a transaction of its own, its write then a
    // read of 1 or 2.
    std::vector<std::optional<std::uint16_t>> EachRegister(std::size_t width) {
        // Cells are indexed by register number, not by offset into the range, so the grids can
        // look them up directly. Those outside the range stay empty.
        std::vector<std::optional<std::uint16_t>> cells(RegisterCount);
        // The counter is wider than a byte on purpose: with last at 0xff, a std::uint8_t would
        // wrap to 0 and the loop would never end.
        for (unsigned reg = range_.first; reg <= range_.last; ++reg) {
            const auto pointer = static_cast<std::uint8_t>(reg);
            std::array<std::uint8_t, 2> bytes{};
            // Width must be 1 or 2, the room in bytes. A register that isn't acknowledged is
            // passed over and the dump goes on; any other failure throws from Step.
            if (!Step(connection_.ReadRegister(address_, pointer, {bytes.data(), width}), pointer, "register " + Hex(pointer))) {
                continue;
            }
            cells[reg] = width == 2 ? WordOf(bytes) : bytes[0];
        }
        return cells;
    }

    // c and i: a run of registers in one transaction, one register write
    // then reads on from it; c reads the whole range at once, i in blocks of
    // 32 each led by its register.
    std::vector<std::optional<std::uint16_t>> Consecutive(std::size_t block) {
        std::vector<std::optional<std::uint16_t>> cells(RegisterCount);
        // Blocks count from the range's first register, not from multiples of 32. For 0x10 to 0x35
        // with a block of 32, the first run is 0x10 to 0x2f and the second starts at 0x30 with
        // min(32, 0x35 - 0x30 + 1) = 6 bytes.
        for (unsigned start = range_.first; start <= range_.last; start += block) {
            const auto pointer = static_cast<std::uint8_t>(start);
            std::vector<std::uint8_t> bytes(std::min<std::size_t>(block, range_.last - start + 1));
            // An unacknowledged run leaves all its cells empty, even if part of it was read. In
            // mode c the run is the whole range, so RunDump then reports that no register
            // answered.
            if (!Step(connection_.ReadRegister(address_, pointer, bytes), pointer, RegisterSpan(pointer, bytes.size()))) {
                continue;
            }
            for (std::size_t i = 0; i < bytes.size(); ++i) cells[start + i] = bytes[i];
        }
        return cells;
    }

private:
    // False when the chip did not answer; stops the dump on any other cause,
    // naming the register's write or the read of what.
    bool Step(const Outcome& outcome, std::uint8_t pointer, const std::string& what) {
        if (!outcome && !outcome.ChipAbsent()) {
            // Message 0 is the register's write, because this class always passes a register to
            // ReadRegister; a higher index means one of the reads.
            connection_.Fail({.what = outcome.failedMessage == 0 ? "write of register " + Hex(pointer) + " to " + Hex(address_)
                                                                 : "read of " + what + " from " + Hex(address_)},
                             outcome);
        }
        return static_cast<bool>(outcome);
    }

    Connection& connection_;
    std::uint8_t address_;
    RegisterRange range_;
};

char Printable(std::optional<std::uint16_t> byte) {
    if (!byte) return 'X';
    // Tested before the range check below, which would otherwise turn both values into question
    // marks.
    if (*byte == 0x00 || *byte == 0xff) return '.';
    if (*byte < 0x20 || *byte >= 0x7f) return '?';
    return static_cast<char>(*byte);
}

std::string ByteGrid(const std::vector<std::optional<std::uint16_t>>& cells, RegisterRange range) {
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    // Rounds down to a full row: a range of 0x13 to 0x25 prints rows 10 and 20, with 0x10 to 0x12
    // left blank. As row is unsigned int, it reaches 256 after row f0 and the loop ends.
    for (unsigned row = range.first & 0xf0; row <= range.last; row += 16) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ": ";
        std::string text;
        for (unsigned reg = row; reg < row + 16; ++reg) {
            // Blank means not asked for, XX means asked but not answered. Both take three columns,
            // so the ASCII column stays aligned.
            const bool shown = reg >= range.first && reg <= range.last;
            line += !shown ? "   " : cells[reg] ? Hex(static_cast<std::uint8_t>(*cells[reg])).substr(2) + " " : "XX ";
            text += shown ? Printable(cells[reg]) : ' ';
        }
        line += "   " + text;
        // The row label is never blank, so there is always a character to stop at. A trailing 0x20
        // in the ASCII column is cut along with the padding.
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    return grid;
}

// As i2c-tools prints words: 8 a row, the word read at each register.
std::string WordGrid(const std::vector<std::optional<std::uint16_t>>& cells, RegisterRange range) {
    std::string grid = "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    // Rows hold 8 registers, so the start is rounded down to a multiple of 8: 0x0c begins in row
    // 08. Neighbouring words overlap by register number, as each register gets a word of its own.
    for (unsigned row = range.first & 0xf8; row <= range.last; row += 8) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ":";
        for (unsigned reg = row; reg < row + 8; ++reg) {
            const bool shown = reg >= range.first && reg <= range.last;
            if (!shown) {
                line += "     ";
            } else if (cells[reg]) {
                // The 2 is the position to copy from, which drops the 0x: 0x1234 becomes 1234.
                line.append(" ").append(HexWord(*cells[reg]), 2);
            } else {
                line += " XXXX";
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    return grid;
}

int RunDump(const Invocation& invocation) {
    // Checked ahead of ExpectArguments so that a third word, which i2cdump would take as a bank,
    // gets an explanation of its own.
    if (invocation.arguments.size() > 2) {
        throw UsageError("unexpected " + Quote(invocation.arguments[2]) +
                         ": dump takes no BANK; write the chip's bank register with i2c-usb set first, then dump");
    }
    ExpectArguments(Dump, invocation, 1, 2);
    const std::uint8_t address = ParseAddress(invocation, invocation.arguments[0]);
    Mode mode = Mode::Byte;
    if (invocation.arguments.size() > 1) {
        const auto named = ParseMode(invocation.arguments[1], "dump", "bwci");
        if (!named) throw UsageError("unexpected " + Quote(invocation.arguments[1]) + ": the mode is b, w, c or i");
        mode = *named;
    }
    // The whole command line is parsed before the connection is made, so a usage error leaves the
    // adapter untouched.
    const auto range = invocation.Has("r") ? ParseRegisterRange(invocation.options.find("r")->second) : RegisterRange{};

    Connection connection(invocation.context);
    DumpReader reader(connection, address, range);
    // ParseMode was limited to b, w, c and i, so the last branch is mode i.
    const auto cells = mode == Mode::Byte          ? reader.EachRegister(1)
                       : mode == Mode::Word        ? reader.EachRegister(2)
                       : mode == Mode::Consecutive ? reader.Consecutive(RegisterCount)
                                                   : reader.Consecutive(BlockLength);
    // A partly answered dump is printed and succeeds; only a wholly empty one fails, before any
    // grid is written.
    if (std::none_of(cells.begin(), cells.end(), [](const auto& cell) { return cell.has_value(); })) {
        throw Failure{"no register of " + Hex(address) + " answered"};
    }
    invocation.context.out << (mode == Mode::Word ? WordGrid(cells, range) : ByteGrid(cells, range));
    return 0;
}

}  // namespace

// The r entry here is the option RunDump looks up, so the two must change together. The 44
// exchanges for mode c are one register write plus 43 pieces: 42 full ones for the first 252 bytes
// and one for the last 4.
const Subcommand Dump{
    "dump",
    {{"ADDR [MODE]", "print the registers of a register-pointer chip"}},
    {AnyAddress, {'r', "", "FIRST-LAST", "only the registers FIRST to LAST, as in 0x00-0x0f"}},
    "Prints the 256 registers (or FIRST to LAST) of a register-pointer chip at\n"
    "ADDR as a 16 x 16 grid with an ASCII column (. for 0x00 and 0xff, ? for\n"
    "other unprintable bytes); XX marks a register that did not answer.\n"
    "Each cell, or run of cells, is one transaction: the write of its\n"
    "register, then a read, each ending with a stop (this adapter has no\n"
    "repeated start), and no other program's transfer between them.\n"
    "Modes: b (the default) writes each register byte, then reads one byte:\n"
    "512 exchanges for all 256; w reads a word at each register, printed 8 a\n"
    "row; c writes the first register once and reads on, one exchange per 6\n"
    "bytes (44 for all 256); i reads blocks of 32, each after a write of its\n"
    "register.\n"
    "Fails when no register answered, and stops with exit status 1 when the\n"
    "adapter fails for another reason than a chip that does not acknowledge.\n",
    RunDump};

}  // namespace i2c_usb_tool
