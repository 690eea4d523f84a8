// SPDX-License-Identifier: MIT
// The adapter as the library and the simulated adapter both know it: its
// USB identity, the most data bytes one exchange carries, and the reports
// exchanged with it: one output report per piece of a transfer and one
// input report answering it. Byte offsets count the report id in byte 0.
// The library builds and reads them; the simulated adapter answers them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mozavin {

inline constexpr std::uint16_t AdapterVendorId = 0x0451;
inline constexpr std::uint16_t AdapterProductId = 0x3411;
// Most data bytes that one piece, one report exchange, carries.
inline constexpr std::uint8_t PieceSize = 6;

}  // namespace mozavin

namespace mozavin::report {

// Output report.
inline constexpr std::size_t ReportId = 0;     // always 0
inline constexpr std::size_t Address = 1;      // address byte, bit 0 = direction
inline constexpr std::size_t Length = 2;       // the piece's size, 1 to 6
inline constexpr std::size_t Data = 3;         // a write piece's bytes
// Input report.
inline constexpr std::size_t Status = 1;       // bit 0 set: the piece failed
inline constexpr std::size_t ReadData = 3;     // a read piece's bytes

inline constexpr std::uint8_t StatusFailed = 0x01;
inline constexpr std::uint8_t ReadBit = 0x01;

}  // namespace mozavin::report
