// SPDX-License-Identifier: MIT
// A chip made from a real one: a register-pointer chip whose registers hold
// what `i2c-usb dump` printed of it, or what a capture saw read from and
// written to it. Registers never seen do not acknowledge, so a dump of the
// simulated chip prints the same grid, XX where the real one had XX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "hid/simulated/adapter_model.h"
#include "library/capture.h"

namespace mozavin::sim {

using DumpedRegisters = std::array<std::optional<std::uint8_t>, 256>;

// The first byte of a write sets the register pointer, the bytes after it
// are stored from there on; a read goes on from the pointer. Both wrap. A
// read that reaches a register never seen is not acknowledged.
class DumpedChip final : public Chip {
public:
    explicit DumpedChip(const DumpedRegisters& registers) : registers_(registers) {}
    bool Write(const std::uint8_t* data, std::size_t count) override;
    bool Read(std::uint8_t* data, std::size_t count) override;

private:
    DumpedRegisters registers_;
    std::uint8_t pointer_ = 0;
};

// The registers of a byte grid as `i2c-usb dump` prints it (modes b, c and
// i; -r ranges too); nothing with why in refusal when it is not one.
std::optional<DumpedRegisters> ReadDumpGrid(const std::string& text, std::string& refusal);

// The registers a capture saw of the chip at a 7-bit address, each message
// taken as the bus carried it: in pieces of at most 6 bytes, each a
// transaction of its own whose first written byte is the register.
DumpedRegisters CapturedRegisters(std::span<const CapturedMessage> messages, std::uint8_t address);

// A chip from a file holding a dump grid or a capture (of the chip at the
// 7-bit address); null with why in refusal.
std::shared_ptr<Chip> LoadDumpedChip(const std::string& path, std::uint8_t address, std::string& refusal);

// FILE@ADDRESS, the address 7-bit in hex, as the simulators' options take
// it: the chip, and the address byte to attach it at; nothing with why in
// refusal.
std::optional<std::pair<std::uint8_t, std::shared_ptr<Chip>>> DumpedChipAt(const std::string& item,
                                                                          std::string& refusal);

}  // namespace mozavin::sim
