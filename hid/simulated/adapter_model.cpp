// SPDX-License-Identifier: MIT
#include "hid/simulated/adapter_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "library/report_format.h"

namespace mozavin::sim {

bool Eeprom::Write(const std::uint8_t* data, std::size_t count) {
    if (count == 0) return true;
    pointer_ = data[0];
    // pointer_ is 8 bits wide, so the increment wraps and the index stays inside the 256 bytes:
    // writing FF 01 02 stores 01 at FF and 02 at 00, and leaves the pointer at 1.
    for (std::size_t i = 1; i < count; ++i) memory_[pointer_++] = data[i];
    return true;
}

bool Eeprom::Read(std::uint8_t* data, std::size_t count) {
    // Uses the pointer that Write set, so a one-byte write followed by a read gives the bytes from
    // that register on.
    for (std::size_t i = 0; i < count; ++i) data[i] = memory_[pointer_++];
    return true;
}

bool IoExpander::Write(const std::uint8_t* data, std::size_t count) {
    // Each byte of a write replaces the one before it, so only the last stays on the port; an
    // empty write leaves the port as it was.
    if (count > 0) port_ = data[count - 1];
    return true;
}

bool IoExpander::Read(std::uint8_t* data, std::size_t count) {
    std::fill(data, data + count, port_);
    return true;
}

std::vector<std::uint8_t> TemperatureSensor::RegisterBytes() const {
    // Two-byte registers go out high byte first, the order in which Write takes them.
    const auto word = [](std::uint16_t value) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    };
    switch (pointer_) {
        // Half degrees sit in the top nine bits: 51 (25.5 degrees) << 7 is 0x1980, so the bytes
        // are 0x19, the whole degrees, and 0x80, the half.
        case 0: return word(static_cast<std::uint16_t>(temperature_ << 7));
        case 1: return {configuration_};
        case 2: return word(hysteresis_);
        // Only register 3 gets here, because Write refuses a larger pointer before storing it.
        default: return word(limit_);
    }
}

bool TemperatureSensor::Write(const std::uint8_t* data, std::size_t count) {
    if (count == 0) return true;
    // Refused before pointer_ changes, so the next read still gives the register selected earlier.
    if (data[0] > 3) return false;
    pointer_ = data[0];
    if (count == 1) return true;
    switch (pointer_) {
        // The data is refused, but the pointer has already moved to the temperature register.
        case 0: return false;  // read only
        case 1: configuration_ = data[1]; return true;
        default: {
            // High byte first; a missing low byte counts as 0, so writing 03 50 sets the limit to
            // 0x5000. Bytes after the second are ignored.
            const std::uint16_t value =
                static_cast<std::uint16_t>(data[1] << 8 | (count > 2 ? data[2] : 0));
            (pointer_ == 2 ? hysteresis_ : limit_) = value;
            return true;
        }
    }
}

bool TemperatureSensor::Read(std::uint8_t* data, std::size_t count) {
    const auto bytes = RegisterBytes();
    // RegisterBytes gives one or two bytes, never none, so the modulo is valid. Three bytes of the
    // default temperature read 19 80 19. The pointer does not move.
    for (std::size_t i = 0; i < count; ++i) data[i] = bytes[i % bytes.size()];
    return true;
}

void Adapter::Attach(std::uint8_t addressByte, std::shared_ptr<Chip> chip) {
    // The key is the address with the read bit cleared, so 0xA0 and 0xA1 name the same chip.
    // Attaching at an occupied address replaces the chip there.
    chips_[addressByte & static_cast<std::uint8_t>(~report::ReadBit)] = std::move(chip);
}

std::vector<std::uint8_t> Adapter::Answer(const std::uint8_t* output, std::size_t length) {
    std::vector<std::uint8_t> input(inputReportLength_, 0);
    // Returns the full-length report with the failed status set; a report too short to hold the
    // status byte comes back without it.
    const auto fail = [&] {
        if (input.size() > report::Status) input[report::Status] = report::StatusFailed;
        return input;
    };
    // The length byte must have arrived before it is read below.
    if (length <= report::Length) return fail();
    const std::uint8_t addressByte = output[report::Address];
    const std::size_t pieceLength = output[report::Length];
    const bool isRead = addressByte & report::ReadBit;
    // A read is limited by the space for data in the input report, a write by the bytes that
    // follow the header in the output report. The size comparison keeps the unsigned subtraction
    // from wrapping when the input report has no data space.
    const std::size_t room = isRead ? (input.size() > report::ReadData ? input.size() - report::ReadData : 0)
                                    : length - report::Data;
    // Requests refused up to here never reach the bus and are not logged in pieces_.
    if (pieceLength == 0 || pieceLength > PieceSize || pieceLength > room) return fail();

    Piece piece{addressByte, {}, false};
    const auto chip = chips_.find(addressByte & static_cast<std::uint8_t>(~report::ReadBit));
    if (isRead) {
        piece.data.assign(pieceLength, 0);
        // An address without a chip counts as not acknowledged; the end() test must come first,
        // before the iterator is dereferenced.
        piece.acknowledged = chip != chips_.end() && chip->second->Read(piece.data.data(), pieceLength);
        // Copied only after an acknowledgement: a chip may fill part of the buffer before it
        // refuses, and those bytes must not reach the report.
        if (piece.acknowledged) std::copy(piece.data.begin(), piece.data.end(), input.begin() + report::ReadData);
    } else {
        piece.data.assign(output + report::Data, output + report::Data + pieceLength);
        piece.acknowledged = chip != chips_.end() && chip->second->Write(piece.data.data(), pieceLength);
    }
    // Logged before the acknowledgement is checked, so Pieces() also shows the transactions that
    // no chip acknowledged.
    pieces_.push_back(piece);
    if (!piece.acknowledged) return fail();
    return input;
}

namespace {

// Every kind once, with its name.
constexpr struct {
    ChipKind kind;
    const char* name;
} ChipKinds[] = {{ChipKind::Eeprom, "eeprom"}, {ChipKind::Expander, "expander"}, {ChipKind::Sensor, "sensor"}};

}  // namespace

const char* ChipKindName(ChipKind kind) {
    for (const auto& entry : ChipKinds) {
        if (entry.kind == kind) return entry.name;
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

std::optional<ChipKind> ChipKindNamed(const std::string& name) {
    for (const auto& entry : ChipKinds) {
        if (name == entry.name) return entry.kind;
    }
    return std::nullopt;
}

// Every call makes a separate chip with its own power-on state, so two adapters filled from the
// same list share nothing.
std::shared_ptr<Chip> MakeChip(ChipKind kind) {
    switch (kind) {
        case ChipKind::Eeprom: return std::make_shared<Eeprom>();
        case ChipKind::Expander: return std::make_shared<IoExpander>();
        case ChipKind::Sensor: return std::make_shared<TemperatureSensor>();
    }
    return nullptr;
}

const std::vector<ChipPlace>& StandardChips() {
    static const std::vector<ChipPlace> chips = {
        {ChipKind::Eeprom, EepromAddress}, {ChipKind::Expander, ExpanderAddress}, {ChipKind::Sensor, SensorAddress}};
    return chips;
}

void AttachChips(Adapter& adapter, const std::vector<ChipPlace>& chips) {
    // When two places have the same address, the later one wins.
    for (const auto& chip : chips) adapter.Attach(chip.addressByte, MakeChip(chip.kind));
}

void AttachStandardChips(Adapter& adapter) { AttachChips(adapter, StandardChips()); }

namespace {

constexpr const char* ChipListForm =
    "KIND@ADDRESS,... with KIND eeprom, expander or sensor and ADDRESS the 7-bit address in hex (50), or none";

// One KIND@ADDRESS item, the address 7-bit and in hex.
std::optional<ChipPlace> ParseChip(const std::string& item) {
    const std::size_t at = item.find('@');
    if (at == std::string::npos) return std::nullopt;
    const auto kind = ChipKindNamed(item.substr(0, at));
    unsigned address = 0;
    const char* first = item.data() + at + 1;
    const char* last = item.data() + item.size();
    const auto [end, error] = std::from_chars(first, last, address, 16);
    // The whole rest of the item must be hex digits: "0x50" fails because from_chars takes no
    // prefix and stops at the x. The 0x7F limit lets the shifted address fit in a byte, 50
    // becoming 0xA0.
    if (!kind || first == last || error != std::errc{} || end != last || address > 0x7F) return std::nullopt;
    return ChipPlace{*kind, static_cast<std::uint8_t>(address << 1)};
}

}  // namespace

// Built by appending: gcc 12 at -O3 takes the temporaries of a chain of
// operator+ for overlapping copies (-Wrestrict).
std::string ChipListText(const std::vector<ChipPlace>& chips) {
    if (chips.empty()) return "none";
    std::string text;
    for (const auto& chip : chips) {
        // Two hex digits and the terminating null; a byte shifted right by one is at most 7F, so
        // it always fits.
        char address[3];
        std::snprintf(address, sizeof(address), "%02X", chip.addressByte >> 1);
        if (!text.empty()) text.push_back(',');
        text.append(ChipKindName(chip.kind)).append("@").append(address);
    }
    return text;
}

std::optional<std::vector<ChipPlace>> ParseChipList(const std::string& text, std::string& refusal) {
    std::vector<ChipPlace> chips;
    if (text == "none") return chips;
    std::size_t start = 0;
    // The test is <= so that an empty text or a trailing comma still gives one empty item, which
    // ParseChip refuses. After the last item, start is size + 1 and the loop ends.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, end - start);
        const auto chip = ParseChip(item);
        if (!chip) {
            refusal = "\"" + item + "\" is not a chip: the chips are ";
            refusal += ChipListForm;
            return std::nullopt;
        }
        chips.push_back(*chip);
        start = end + 1;
    }
    return chips;
}

}  // namespace mozavin::sim
