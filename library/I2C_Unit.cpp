#include "library/I2C_Unit.h"

#include <algorithm>
#include <cstring>

namespace mozavin {

namespace {

// The 3 header bytes of an output report (id, address, piece length).
constexpr std::size_t OutputHeaderLength = report::Data;
// An input report must reach the status byte.
constexpr std::size_t InputHeaderLength = report::Status + 1;

bool CountFitsArray(std::uint8_t count, const void* data, std::int32_t lastIndex) {
    if (count == 0) return true;
    return data != nullptr && static_cast<std::int64_t>(count) <= static_cast<std::int64_t>(lastIndex) + 1;
}

std::uint8_t PieceLength(std::uint8_t count, std::uint8_t position, std::uint8_t room) {
    const std::uint8_t left = count - position;
    return std::min(left, room);
}

// Room for data after the header of a report of the given length, at most
// ChunkSize bytes.
std::uint8_t DataRoom(std::uint16_t reportLength) {
    if (reportLength <= report::Data) return 0;
    return static_cast<std::uint8_t>(std::min<std::size_t>(ChunkSize, reportLength - report::Data));
}

}  // namespace

std::string TrimSystemText(std::string systemText) {
    while (!systemText.empty()) {
        const unsigned char last = static_cast<unsigned char>(systemText.back());
        if (last > ' ' && last != '.') break;
        systemText.pop_back();
    }
    return systemText;
}

void I2C_Unit::StartUp() {
    state_.WriteCount = 0;
    state_.ReadPosition = 0;
    state_.HidServicesBound = false;
    state_.DeviceOpen = false;
    if (!hid_.BindHidClass()) {
        messages_.ShowMessage(text::HidClassNotBound);
        return;
    }
    if (!hid_.BindDeviceInstallation()) {
        messages_.ShowMessage(text::DeviceInstallationNotBound);
        return;
    }
    state_.HidServicesBound = true;
}

// Discovery: every present interface is inspected, and each adapter found
// replaces DevicePath, so the one enumerated last wins.
bool I2C_Unit::Present() {
    if (!state_.HidServicesBound) return false;
    const DeviceSet set = hid_.GetPresentInterfaces();
    if (set == InvalidDeviceSet) return false;
    bool found = false;
    for (std::uint32_t index = 0; hid_.EnumInterface(set, index); ++index) {
        if (InspectInterface(set, index)) found = true;
    }
    hid_.DestroyInterfaces(set);
    return found;
}

bool I2C_Unit::InspectInterface(DeviceSet set, std::uint32_t index) {
    std::string path;
    if (!hid_.GetInterfacePath(set, index, path)) return false;
    std::uint32_t errorCode = 0;
    const DeviceHandle handle = hid_.OpenDevice(path, errorCode);
    if (handle == InvalidDeviceHandle) return false;

    bool isAdapter = false;
    HidAttributes attributes;
    if (!hid_.GetAttributes(handle, attributes)) {
        messages_.ShowMessage(text::DeviceNotIdentified);
    } else if (attributes.VendorID == AdapterVendorId && attributes.ProductID == AdapterProductId) {
        state_.DevicePath = path;
        isAdapter = true;
    }
    hid_.CloseDevice(handle);
    return isAdapter;
}

bool I2C_Unit::Open() {
    if (!state_.HidServicesBound) {
        state_.DeviceOpen = false;
        return false;
    }
    Close();
    if (!Present()) return false;

    std::uint32_t errorCode = 0;
    state_.DeviceHandle = hid_.OpenDevice(*state_.DevicePath, errorCode);
    if (state_.DeviceHandle == InvalidDeviceHandle) {
        messages_.ShowError(text::OpenFailed + TrimSystemText(hid_.ErrorText(errorCode)));
        state_.DeviceOpen = false;
        return false;
    }
    state_.DeviceOpen = true;

    if (!ReadReportLengths() || !ReportLengthsFit()) {
        Close();
        return false;
    }
    return true;
}

// A device that cannot be described closes quietly: without its report
// lengths no exchange could be sized.
bool I2C_Unit::ReadReportLengths() {
    state_.PreparsedData = 0;
    const bool described = hid_.GetPreparsedData(state_.DeviceHandle, state_.PreparsedData) &&
                           hid_.GetCaps(state_.PreparsedData, state_.Capabilities);
    if (described) {
        state_.InputReportLength = state_.Capabilities.InputReportByteLength;
        state_.OutputReportLength = state_.Capabilities.OutputReportByteLength;
    }
    if (state_.PreparsedData != 0) hid_.FreePreparsedData(state_.PreparsedData);
    state_.PreparsedData = 0;
    return described;
}

// Both tests always run, so both messages show when both reports are too long.
bool I2C_Unit::ReportLengthsFit() {
    bool fit = true;
    if (state_.OutputReportLength > MaxReportLength) {
        messages_.ShowMessage(text::OutgoingTooLong);
        fit = false;
    }
    if (state_.InputReportLength > MaxReportLength) {
        messages_.ShowMessage(text::IncomingTooLong);
        fit = false;
    }
    return fit;
}

void I2C_Unit::Close() {
    if (!state_.DeviceOpen) return;
    hid_.CloseDevice(state_.DeviceHandle);
    state_.DeviceHandle = InvalidDeviceHandle;
    state_.DeviceOpen = false;
}

// One piece: send the whole output report, then wait for the input report
// that answers it.
bool I2C_Unit::ExchangeReports() {
    if (!hid_.WriteReport(state_.DeviceHandle, state_.OutputReport, state_.OutputReportLength)) return false;
    return hid_.ReadReport(state_.DeviceHandle, state_.InputReport, state_.InputReportLength);
}

// The most data bytes a piece may carry with this adapter's report lengths;
// 0 when not even one fits.
std::uint8_t I2C_Unit::WritePieceRoom() const {
    if (state_.InputReportLength < InputHeaderLength) return 0;
    return DataRoom(state_.OutputReportLength);
}

std::uint8_t I2C_Unit::ReadPieceRoom() const {
    if (state_.OutputReportLength < OutputHeaderLength) return 0;
    return DataRoom(state_.InputReportLength);
}

bool I2C_Unit::Write(std::uint8_t address, std::uint8_t count, const std::uint8_t* data, std::int32_t lastIndex) {
    if (!CountFitsArray(count, data, lastIndex)) return false;
    // The bytes sent come from a private copy, so the caller's array is only
    // read once, before any exchange.
    std::uint8_t copy[255];
    if (count > 0) std::memcpy(copy, data, count);

    std::uint8_t* const out = state_.OutputReport;
    out[report::ReportId] = 0;
    out[report::Address] = address & static_cast<std::uint8_t>(~report::ReadBit);
    if (!state_.DeviceOpen) return false;
    if (count == 0) return true;
    const std::uint8_t room = WritePieceRoom();
    if (room == 0) return false;

    bool failed = false;
    for (std::uint8_t position = 0; !failed && position < count;) {
        const std::uint8_t length = PieceLength(count, position, room);
        out[report::PieceLength] = length;
        std::memcpy(out + report::Data, copy + position, length);
        if (!ExchangeReports()) failed = true;
        if (state_.InputReport[report::Status] & report::StatusFailed) failed = true;
        position += length;
    }
    return !failed;
}

bool I2C_Unit::Read(std::uint8_t address, std::uint8_t count, std::uint8_t* data, std::int32_t lastIndex) {
    if (!CountFitsArray(count, data, lastIndex)) return false;
    std::uint8_t* const out = state_.OutputReport;
    out[report::ReportId] = 0;
    out[report::Address] = address | report::ReadBit;
    if (!state_.DeviceOpen) return false;
    if (count == 0) return true;
    const std::uint8_t room = ReadPieceRoom();
    if (room == 0) return false;

    bool failed = false;
    for (std::uint8_t position = 0; !failed && position < count;) {
        const std::uint8_t length = PieceLength(count, position, room);
        out[report::PieceLength] = length;
        if (!ExchangeReports()) failed = true;
        // Copied even after a failed exchange: the caller gets what the
        // input report buffer holds at that moment.
        std::memcpy(data + position, state_.InputReport + report::ReadData, length);
        if (state_.InputReport[report::Status] & report::StatusFailed) failed = true;
        position += length;
    }
    return !failed;
}

void I2C_Unit::FillBuffer(std::uint8_t value) {
    if (state_.WriteCount >= static_cast<std::int32_t>(StagingBufferSize)) return;
    state_.WriteBuffer[state_.WriteCount++] = value;
}

bool I2C_Unit::WriteWithBuffer(std::uint8_t address) {
    return Write(address, static_cast<std::uint8_t>(state_.WriteCount), state_.WriteBuffer,
                 static_cast<std::int32_t>(StagingBufferSize) - 1);
}

// A count above the buffer's 129 bytes fails the array bound in Read.
bool I2C_Unit::ReadWithBuffer(std::uint8_t address, std::uint8_t count) {
    return Read(address, count, state_.ReadBuffer, static_cast<std::int32_t>(StagingBufferSize) - 1);
}

std::uint8_t I2C_Unit::GetBuffer() {
    if (state_.ReadPosition >= static_cast<std::int32_t>(StagingBufferSize)) return 0;
    return state_.ReadBuffer[state_.ReadPosition++];
}

}  // namespace mozavin
