// SPDX-License-Identifier: MIT
// A simulated adapter: takes one output report and gives the input report
// that answers it, carrying each piece as one transaction on a simulated I2C
// bus. Used by the library's built-in simulated adapter, the tests' fake HID
// services and the simulators that make it a real HID device.
//
// The report format is library/report_format.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mozavin::sim {

// A chip on the bus. Each call is one whole transaction; false means the
// chip did not acknowledge.
class Chip {
public:
    virtual ~Chip() = default;
    virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
    virtual bool Read(std::uint8_t* data, std::size_t count) = 0;
};

// 256-byte EEPROM: the first byte of a write sets the word pointer, further
// bytes are stored from there; reads go on from the pointer. Both wrap.
class Eeprom final : public Chip {
public:
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool Read(std::uint8_t* data, std::size_t count) override;

private:
    std::array<std::uint8_t, 256> memory_{};
    std::uint8_t pointer_ = 0;
};

// 8-bit quasi-bidirectional port: reads give the last byte written.
class IoExpander final : public Chip {
public:
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool Read(std::uint8_t* data, std::size_t count) override;

private:
    std::uint8_t port_ = 0xFF;
};

// Temperature sensor with a register pointer: 0 temperature (read only,
// 2 bytes), 1 configuration (1 byte), 2 hysteresis and 3 limit (2 bytes
// each). A read repeats the bytes of the register pointed at.
class TemperatureSensor final : public Chip {
public:
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool Read(std::uint8_t* data, std::size_t count) override;
    // Temperature in half degrees Celsius, as the register holds it.
    void SetTemperature(std::int16_t halfDegrees) { temperature_ = halfDegrees; }

private:
    std::vector<std::uint8_t> RegisterBytes() const;
    std::uint8_t pointer_ = 0;
    std::int16_t temperature_ = 51;  // 25.5 degrees
    std::uint8_t configuration_ = 0;
    std::uint16_t hysteresis_ = 0x4B00;
    std::uint16_t limit_ = 0x5000;
};

// One piece as the adapter received it.
struct Piece {
    std::uint8_t addressByte = 0;
    std::vector<std::uint8_t> data;  // write: the bytes sent; read: the bytes returned
    bool acknowledged = false;
};

// The report length of the simulated adapters, id byte included, unless a
// test asks for another.
inline constexpr std::uint16_t DefaultReportLength = 65;

class Adapter {
public:
    explicit Adapter(std::size_t inputReportLength = DefaultReportLength) : inputReportLength_(inputReportLength) {}

    // Places a chip at an 8-bit address byte (bit 0 ignored).
    void Attach(std::uint8_t addressByte, std::shared_ptr<Chip> chip);

    // Answers one whole output report (report id in byte 0) with one whole
    // input report of the adapter's input length.
    std::vector<std::uint8_t> Answer(const std::uint8_t* output, std::size_t length);

    const std::vector<Piece>& Pieces() const { return pieces_; }
    void ClearPieces() { pieces_.clear(); }

private:
    std::size_t inputReportLength_;
    std::map<std::uint8_t, std::shared_ptr<Chip>> chips_;
    std::vector<Piece> pieces_;
};

// The kinds of chip the simulated bus can hold.
enum class ChipKind { Eeprom, Expander, Sensor };

// The kind's name as the simulators' options give it (eeprom, expander,
// sensor), and the kind a name gives, if any.
const char* ChipKindName(ChipKind kind);
std::optional<ChipKind> ChipKindNamed(const std::string& name);

// A new chip of that kind.
std::shared_ptr<Chip> MakeChip(ChipKind kind);

// A chip of a kind at an address byte.
struct ChipPlace {
    ChipKind kind = ChipKind::Eeprom;
    std::uint8_t addressByte = 0;
};

// The bus most tests and the simulators use; the addresses are the write
// address bytes (the read address adds 1).
inline constexpr std::uint8_t EepromAddress = 0xA0;
inline constexpr std::uint8_t ExpanderAddress = 0x4E;
inline constexpr std::uint8_t SensorAddress = 0x90;
const std::vector<ChipPlace>& StandardChips();

void AttachChips(Adapter& adapter, const std::vector<ChipPlace>& chips);
void AttachStandardChips(Adapter& adapter);

// Chips as users write them: KIND@ADDRESS,... with the 7-bit address in hex
// (eeprom@50,expander@27,sensor@48), or none for an empty bus.
std::string ChipListText(const std::vector<ChipPlace>& chips);
// The chips a list names; nothing when it names none well, with why in
// refusal.
std::optional<std::vector<ChipPlace>> ParseChipList(const std::string& text, std::string& refusal);

}  // namespace mozavin::sim
