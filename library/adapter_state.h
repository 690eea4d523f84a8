// SPDX-License-Identifier: MIT
// The library's one process-wide state record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hid/hid_services.h"
#include "library/report_format.h"

namespace mozavin {

// Room in each report buffer, and the longest report an open accepts.
inline constexpr std::size_t MaxReportLength = 201;
inline constexpr std::size_t StagingBufferSize = 129;

struct AdapterState {
    bool HidServicesBound = false;
    bool DeviceOpen = false;
    std::optional<std::string> DevicePath;
    mozavin::DeviceHandle DeviceHandle = 0;
    std::uint8_t InputReport[MaxReportLength] = {};
    std::uint8_t OutputReport[MaxReportLength] = {};
    mozavin::PreparsedData PreparsedData = 0;
    HidCapabilities Capabilities;
    std::uint16_t InputReportLength = 0;
    std::uint16_t OutputReportLength = 0;
    std::uint8_t WriteBuffer[StagingBufferSize] = {};
    std::uint8_t ReadBuffer[StagingBufferSize] = {};
    std::int32_t WriteCount = 0;
    std::int32_t ReadPosition = 0;
};

}  // namespace mozavin
