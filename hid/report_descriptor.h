// SPDX-License-Identifier: MIT
// Report lengths from a HID report descriptor, as the system's HID class
// services give them: the longest input (and output) report in bytes plus one
// byte for the report id, which counts even when the device numbers no
// reports. A kind of report the device does not have gives length 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mozavin {

struct ReportLayout {
    std::uint16_t InputReportLength = 0;
    std::uint16_t OutputReportLength = 0;
    // True when the descriptor gives report ids, so that every report
    // travels with its id in front.
    bool NumberedReports = false;
};

// Returns nothing for a descriptor that is malformed or truncated.
std::optional<ReportLayout> ParseReportDescriptor(const std::uint8_t* descriptor, std::size_t length);

}  // namespace mozavin
