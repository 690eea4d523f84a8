// SPDX-License-Identifier: MIT
// A capture drawn as a logic analyser would have seen it on SCL and SDA, in
// a sigrok session file (.sr) that sigrok-cli and PulseView open.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/capture.h"

namespace i2c_usb_tool {

// Samples per second, and per SCL period at a nominal 100 kHz.
inline constexpr unsigned SampleRate = 1'000'000;
inline constexpr unsigned SamplesPerBit = 10;
// Bit 0 of a sample is SCL, bit 1 SDA.
inline constexpr std::uint8_t SclBit = 0x01;
inline constexpr std::uint8_t SdaBit = 0x02;

// Each piece of each message (the adapter cuts a message into pieces of at
// most 6 bytes, each a bus transaction of its own) as start, address,
// acknowledge, data and stop. A piece the chip refused shows its address not
// acknowledged; a piece that failed otherwise, and the messages a failure
// skipped, were never on the bus and are not drawn.
std::vector<std::uint8_t> BusSamples(std::span<const mozavin::CapturedMessage> messages);

// The session file: a zip of its version, its metadata and the samples.
std::string SigrokSession(std::span<const std::uint8_t> samples);

}  // namespace i2c_usb_tool
