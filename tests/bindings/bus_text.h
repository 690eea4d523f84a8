// SPDX-License-Identifier: MIT
// The pieces a simulated adapter carried, as the bindings' tests compare
// them: "W A0 10 11; R A1 10 11; W 22 00 NAK", one entry per piece, in bus
// order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hid/simulated/adapter_model.h"

namespace mozavin::test {

inline std::string BusText(const sim::Adapter& adapter) {
    std::string text;
    for (const sim::Piece& piece : adapter.Pieces()) {
        if (!text.empty()) text += "; ";
        text += (piece.addressByte & 1) ? "R" : "W";
        const auto add = [&text](unsigned byte) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            text += hex;
        };
        add(piece.addressByte);
        for (const std::uint8_t byte : piece.data) add(byte);
        if (!piece.acknowledged) text += " NAK";
    }
    return text;
}

}  // namespace mozavin::test
