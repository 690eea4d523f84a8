// SPDX-License-Identifier: MIT
// The pieces a simulated adapter carried, as the simulated libraries of the
// Python tests hand them over: one a line as "A0 w 20 01 02" or
// "A1 r 12 nak".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hid/simulated/adapter_model.h"

namespace mozavin::test {

// Copies the lines into text (at most size bytes with the ending zero) and
// returns the length of them all, so that a call with size 0 tells the room
// needed.
inline std::size_t CopyPieceLines(const std::vector<sim::Piece>& pieces, char* text, std::size_t size) {
    std::string lines;
    for (const sim::Piece& piece : pieces) {
        char bytes[8];
        std::snprintf(bytes, sizeof bytes, "%02X %c", piece.addressByte, piece.addressByte & 1 ? 'r' : 'w');
        lines += bytes;
        for (const std::uint8_t byte : piece.data) {
            std::snprintf(bytes, sizeof bytes, " %02x", byte);
            lines += bytes;
        }
        lines += piece.acknowledged ? "\n" : " nak\n";
    }
    if (size > 0) {
        const std::size_t kept = std::min(lines.size(), size - 1);
        std::memcpy(text, lines.data(), kept);
        text[kept] = '\0';
    }
    return lines.size();
}

}  // namespace mozavin::test
