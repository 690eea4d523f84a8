// SPDX-License-Identifier: MIT
#include "hid/simulated/dumped_chip.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include "library/report_format.h"

namespace mozavin::sim {

namespace {

// The grid's first line, as dump prints it.
constexpr std::string_view GridHeader = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f";
// "00: " then 16 cells of 3 characters.
constexpr std::size_t CellsStart = 4;
constexpr std::size_t CellWidth = 3;

std::optional<unsigned> HexByte(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars alone would accept "5", or the 1 of "1g"; the size and end tests demand exactly
    // two hex digits.
    if (text.size() != 2 || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A row "10: 00 ff XX ...": its cells into registers; false when it is not
// one.
bool ReadRow(std::string_view line, DumpedRegisters& registers) {
    const auto row = HexByte(line.substr(0, 2));
    // The order matters: substr(2, 2) throws on a line shorter than two characters, and HexByte
    // has already refused such a line. A row number ending in 0 keeps row + column at or below
    // 0xFF.
    if (!row || (*row & 0x0F) != 0 || line.substr(2, 2) != ": ") return false;
    for (unsigned column = 0; column < 16; ++column) {
        const std::size_t at = CellsStart + column * CellWidth;
        // A row may end early; its remaining columns stay unseen. Column 15 starts at 4 + 15 * 3 =
        // 49, so a full row needs 51 characters.
        if (at + 2 > line.size()) break;
        const std::string_view cell = line.substr(at, 2);
        // Blank cells and XX both leave the register empty, which DumpedChip::Read later refuses.
        if (cell == "  " || cell == "XX") continue;
        const auto value = HexByte(cell);
        if (!value) return false;
        registers[*row + column] = static_cast<std::uint8_t>(*value);
    }
    return true;
}

std::optional<std::string> ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Only a file that cannot be opened gives nothing; an empty one gives an empty text.
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

bool DumpedChip::Write(const std::uint8_t* data, std::size_t count) {
    if (count == 0) return true;
    pointer_ = data[0];
    // A write also fills registers never seen before, so they can be read from then on.
    for (std::size_t i = 1; i < count; ++i) registers_[pointer_++] = data[i];
    return true;
}

bool DumpedChip::Read(std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto& value = registers_[static_cast<std::uint8_t>(pointer_ + i)];
        // Leaves the pointer where it was, though data may already hold the bytes before the
        // unseen register.
        if (!value) return false;
        data[i] = *value;
    }
    pointer_ = static_cast<std::uint8_t>(pointer_ + count);
    return true;
}

std::optional<DumpedRegisters> ReadDumpGrid(const std::string& text, std::string& refusal) {
    DumpedRegisters registers;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || !line.starts_with(GridHeader)) {
        refusal = "not a grid of i2c-usb dump (modes b, c or i): its first line is not the column heads";
        return std::nullopt;
    }
    for (std::size_t number = 2; std::getline(lines, line); ++number) {
        if (line.empty()) continue;
        if (!ReadRow(line, registers)) {
            refusal = "line " + std::to_string(number) + " is not a row of a dump grid: " + line;
            return std::nullopt;
        }
    }
    return registers;
}

DumpedRegisters CapturedRegisters(std::span<const CapturedMessage> messages, std::uint8_t address) {
    DumpedRegisters registers;
    // Kept across messages, so a read continues where the write before it left off. Later messages
    // overwrite what earlier ones stored.
    std::uint8_t pointer = 0;
    for (const CapturedMessage& message : messages) {
        if (message.address != address || message.skipped) continue;
        // What reached the chip: all of it, or the pieces before the failed one.
        const std::size_t done = message.cause == Failure::None ? message.length : message.done;
        // With pieces of 6, a write of 00 11 22 33 44 55 05 66 is two transactions: the first
        // stores 11 to 55 in registers 0 to 4, the second takes 05 as its register and stores 66
        // there. Taken as one run, 05 would be stored as data.
        for (std::size_t offset = 0; offset < done; offset += PieceSize) {
            const std::size_t end = std::min<std::size_t>(done, offset + PieceSize);
            std::size_t at = offset;
            if (!message.read) pointer = message.bytes[at++];
            for (; at < end; ++at) registers[pointer++] = message.bytes[at];
        }
    }
    return registers;
}

std::shared_ptr<Chip> LoadDumpedChip(const std::string& path, std::uint8_t address, std::string& refusal) {
    const auto text = ReadText(path);
    if (!text) {
        refusal = "cannot read " + path;
        return nullptr;
    }
    // The first line alone decides the format: a file that starts as a grid but has a bad row is
    // refused, not tried as a capture.
    if (text->starts_with(GridHeader)) {
        const auto registers = ReadDumpGrid(*text, refusal);
        if (!registers) refusal = path + ": " + refusal;
        return registers ? std::make_shared<DumpedChip>(*registers) : nullptr;
    }
    const auto messages = ReadCapture(*text, refusal);
    if (!messages) {
        refusal = path + " is neither a dump grid nor a capture: " + refusal;
        return nullptr;
    }
    // A capture without messages for this address still gives a chip, one whose registers are all
    // unseen.
    return std::make_shared<DumpedChip>(CapturedRegisters(*messages, address));
}

std::optional<std::pair<std::uint8_t, std::shared_ptr<Chip>>> DumpedChipAt(const std::string& item,
                                                                          std::string& refusal) {
    // The last @ separates the address, so the path may itself contain one.
    const std::size_t at = item.rfind('@');
    unsigned address = 0;
    // Without an @ the range is empty but still valid for from_chars; the test below then refuses
    // the item.
    const char* first = item.data() + (at == std::string::npos ? item.size() : at + 1);
    const char* last = item.data() + item.size();
    const auto [end, error] = std::from_chars(first, last, address, 16);
    if (at == std::string::npos || at == 0 || first == last || error != std::errc{} || end != last || address > 0x7F) {
        refusal = "\"" + item + "\" is not FILE@ADDRESS with the 7-bit address in hex (dump.txt@50)";
        return std::nullopt;
    }
    auto chip = LoadDumpedChip(item.substr(0, at), static_cast<std::uint8_t>(address), refusal);
    if (!chip) return std::nullopt;
    // Loading uses the 7-bit address, attaching the 8-bit write address: 50 is returned as 0xA0.
    return std::make_pair(static_cast<std::uint8_t>(address << 1), std::move(chip));
}

}  // namespace mozavin::sim
