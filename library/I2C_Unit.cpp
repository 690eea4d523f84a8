// SPDX-License-Identifier: MIT
#include "library/I2C_Unit.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace mozavin {

namespace {

// The 3 header bytes of an output report (id, address, piece length).
constexpr std::size_t OutputHeaderLength = report::Data;
// An input report must reach the status byte.
constexpr std::size_t InputHeaderLength = report::Status + 1;

// A write sends from a copy of elements 0 to the last index, so a count
// beyond them could only send bytes from outside the caller's array.
bool CountFitsArray(std::uint8_t count, const void* data, std::int32_t lastIndex) {
    if (count == 0) return true;
    return data != nullptr && static_cast<std::int64_t>(count) <= static_cast<std::int64_t>(lastIndex) + 1;
}

// The size of the piece that starts at position: what is left, at most room.
std::uint8_t NextPieceSize(std::uint8_t count, std::uint8_t position, std::uint8_t room) {
    const std::uint8_t left = count - position;
    return std::min(left, room);
}

// Room for data after the header of a report of the given length, at most
// PieceSize bytes.
std::uint8_t DataRoom(std::uint16_t reportLength) {
    if (reportLength <= report::Data) return 0;
    return static_cast<std::uint8_t>(std::min<std::size_t>(PieceSize, reportLength - report::Data));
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

bool I2C_Unit::Fail(Failure cause, std::uint32_t systemError) {
    lastFailure_ = {cause, systemError};
    return false;
}

Failure I2C_Unit::HidFailureCause() const {
    switch (hid_.LastFailure()) {
        case HidFailure::TimedOut: return Failure::TimedOut;
        case HidFailure::Gone: return Failure::AdapterGone;
        case HidFailure::Busy: return Failure::AdapterBusy;
        case HidFailure::Failed: break;
    }
    return Failure::ExchangeFailed;
}

void I2C_Unit::FollowOptions() {
    if (options_ != nullptr) current_ = options_();
    trace_.Follow(current_.trace);
    if (current_.refusedTimeout) trace_.Step("options: %s", TimeoutRefusal(*current_.refusedTimeout).c_str());
    hid_.SetTimeout(current_.timeoutMs);
}

// Discovery: every present interface is inspected, and each adapter found
// replaces DevicePath, so the one enumerated last wins.
bool I2C_Unit::Present() {
    DeviceHandle kept = InvalidDeviceHandle;
    const bool found = Discover(kept);
    if (kept != InvalidDeviceHandle) hid_.CloseDevice(kept);
    return found;
}

// The inspection handle of the adapter found stays open in kept: a USB HID
// device that is opened while idle makes its opener wait for it to settle,
// so the connection is opened before this handle is closed.
bool I2C_Unit::Discover(DeviceHandle& kept) {
    if (!state_.HidServicesBound) return Fail(Failure::ServicesUnbound);
    FollowOptions();
    const DeviceSet set = hid_.GetPresentInterfaces();
    if (set == InvalidDeviceSet) {
        trace_.Step("discovery: the HID devices cannot be listed");
        return Fail(Failure::NoAdapter);
    }
    bool found = false;
    std::uint32_t index = 0;
    for (; hid_.EnumInterface(set, index); ++index) {
        if (InspectInterface(set, index, kept)) found = true;
    }
    hid_.DestroyInterfaces(set);
    trace_.Step("discovery: %u HID interfaces, %s", static_cast<unsigned>(index),
                found ? state_.DevicePath->c_str() : "no adapter");
    return found || Fail(Failure::NoAdapter);
}

bool I2C_Unit::IsAdapterIds(const HidAttributes& attributes) const {
    return attributes.VendorID == AdapterVendorId && attributes.ProductID == AdapterProductId;
}

// An interface whose ids the system lists is opened only if it is an
// adapter: opening the others would cost each its settle time.
bool I2C_Unit::InspectInterface(DeviceSet set, std::uint32_t index, DeviceHandle& kept) {
    std::string path;
    if (!hid_.GetInterfacePath(set, index, path)) {
        trace_.Step("discovery: interface %u has no readable path", static_cast<unsigned>(index));
        return false;
    }
    HidAttributes listed;
    if (hid_.GetListedAttributes(set, index, listed) && !IsAdapterIds(listed)) {
        trace_.Step("discovery: %s is %04X:%04X, not an adapter", path.c_str(), listed.VendorID, listed.ProductID);
        return false;
    }
    std::uint32_t errorCode = 0;
    const DeviceHandle handle = hid_.OpenDevice(path, errorCode);
    if (handle == InvalidDeviceHandle) {
        // Not a failure of the discovery, which goes on with the next
        // interface: the code and its text are for the trace.
        if (trace_.On()) {
            trace_.Step("discovery: %s cannot be opened: error %u, %s", path.c_str(), static_cast<unsigned>(errorCode),
                        TrimSystemText(hid_.ErrorText(errorCode)).c_str());
        }
        return false;
    }

    bool isAdapter = false;
    HidAttributes attributes;
    if (!hid_.GetAttributes(handle, attributes)) {
        trace_.Step("discovery: %s cannot be identified", path.c_str());
        messages_.ShowMessage(text::DeviceNotIdentified);
    } else if (IsAdapterIds(attributes)) {
        isAdapter = IsTheAdapterAskedFor(handle, path);
        if (isAdapter) state_.DevicePath = path;
    } else {
        trace_.Step("discovery: %s is %04X:%04X, not an adapter", path.c_str(), attributes.VendorID,
                    attributes.ProductID);
    }
    if (!isAdapter) {
        hid_.CloseDevice(handle);
        return false;
    }
    if (kept != InvalidDeviceHandle) hid_.CloseDevice(kept);
    kept = handle;
    return true;
}

// With a device asked for, only the adapter that it names by path, serial
// number or USB path counts.
bool I2C_Unit::IsTheAdapterAskedFor(DeviceHandle handle, const std::string& path) {
    bool named = !current_.device || *current_.device == path;
    if (!named) {
        HidDeviceNames names;
        named = hid_.GetDeviceNames(handle, names) &&
                ((!names.serialNumber.empty() && names.serialNumber == *current_.device) ||
                 (!names.physicalPath.empty() && names.physicalPath == *current_.device));
    }
    trace_.Step(named ? "discovery: %s is an adapter" : "discovery: %s is an adapter, not %s", path.c_str(),
                current_.device.value_or("").c_str());
    return named;
}

bool I2C_Unit::Open() {
    if (!state_.HidServicesBound) {
        state_.DeviceOpen = false;
        return Fail(Failure::ServicesUnbound);
    }
    Close();
    DeviceHandle inspection = InvalidDeviceHandle;
    if (!Discover(inspection)) return false;

    std::uint32_t errorCode = 0;
    state_.DeviceHandle = hid_.OpenConnection(*state_.DevicePath, errorCode);
    hid_.CloseDevice(inspection);
    if (state_.DeviceHandle == InvalidDeviceHandle) {
        messages_.ShowError(text::OpenFailed + TrimSystemText(hid_.ErrorText(errorCode)));
        state_.DeviceOpen = false;
        return Fail(Failure::SystemError, errorCode);
    }
    state_.DeviceOpen = true;

    if (!ReadReportLengths()) {
        Close();
        return Fail(Failure::ExchangeFailed);
    }
    if (!ReportLengthsFit()) {
        Close();
        return Fail(Failure::ReportsDoNotFit);
    }
    trace_.Step("open: %s, input reports %u bytes, output reports %u bytes", state_.DevicePath->c_str(),
                state_.InputReportLength, state_.OutputReportLength);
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
    if (trace_.On()) return TracedExchange();
    if (!hid_.WriteReport(state_.DeviceHandle, state_.OutputReport, state_.OutputReportLength)) return false;
    return hid_.ReadReport(state_.DeviceHandle, state_.InputReport, state_.InputReportLength);
}

// The same exchange, written to the trace with the bytes that mean something:
// the header and a write piece's data out, the status and a read piece's
// data in.
bool I2C_Unit::TracedExchange() {
    const std::uint8_t* out = state_.OutputReport;
    const bool readPiece = (out[report::Address] & report::ReadBit) != 0;
    const std::size_t pieceEnd = report::Data + out[report::Length];
    const std::size_t sentCount = std::min<std::size_t>(state_.OutputReportLength, readPiece ? report::Data : pieceEnd);
    const std::size_t receivedCount =
        std::min<std::size_t>(state_.InputReportLength, readPiece ? pieceEnd : report::Status + 1);

    const auto start = std::chrono::steady_clock::now();
    const bool sent = hid_.WriteReport(state_.DeviceHandle, out, state_.OutputReportLength);
    const bool received = sent && hid_.ReadReport(state_.DeviceHandle, state_.InputReport, state_.InputReportLength);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;

    const char* failure = nullptr;
    if (!received) {
        switch (hid_.LastFailure()) {
            case HidFailure::TimedOut: failure = "no answer within the time-out"; break;
            case HidFailure::Gone: failure = "the adapter is gone"; break;
            default: failure = sent ? "receive failed" : "send failed"; break;
        }
    }
    trace_.Exchange(out, sentCount, state_.InputReport, receivedCount, took.count(), failure);
    if (const std::uint32_t dropped = hid_.TakeDroppedReports()) {
        trace_.Step("exchange: %u reports before it answered no piece and were dropped", static_cast<unsigned>(dropped));
    }
    return received;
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
    if (!CountFitsArray(count, data, lastIndex)) return Fail(Failure::InvalidArguments);
    // The bytes sent come from a private copy, so the caller's array is only
    // read once, before any exchange.
    std::uint8_t copy[255];
    if (count > 0) std::memcpy(copy, data, count);

    std::uint8_t* const out = state_.OutputReport;
    out[report::ReportId] = 0;
    out[report::Address] = address & static_cast<std::uint8_t>(~report::ReadBit);
    if (!state_.DeviceOpen) return Fail(Failure::NotOpen);
    if (count == 0) return true;
    const std::uint8_t room = WritePieceRoom();
    if (room == 0) return Fail(Failure::ReportsDoNotFit);
    return RunPieces(count, room, nullptr, copy);
}

// The caller's array has room for count bytes, whatever last index it
// passes: only a missing array is refused.
bool I2C_Unit::Read(std::uint8_t address, std::uint8_t count, std::uint8_t* data, std::int32_t /*lastIndex*/) {
    if (count > 0 && data == nullptr) return Fail(Failure::InvalidArguments);
    std::uint8_t* const out = state_.OutputReport;
    out[report::ReportId] = 0;
    out[report::Address] = address | report::ReadBit;
    if (!state_.DeviceOpen) return Fail(Failure::NotOpen);
    if (count == 0) return true;
    const std::uint8_t room = ReadPieceRoom();
    if (room == 0) return Fail(Failure::ReportsDoNotFit);
    return RunPieces(count, room, data, nullptr);
}

// The pieces of one transfer, with the adapter kept from other programs
// until the last one is done. A write piece takes its bytes from writeFrom;
// a read piece's bytes go to readInto, copied even after a failed exchange:
// the caller then gets what the input report buffer holds at that moment.
bool I2C_Unit::RunPieces(std::uint8_t count, std::uint8_t room, std::uint8_t* readInto,
                         const std::uint8_t* writeFrom) {
    if (!hid_.LockDevice(state_.DeviceHandle)) return Fail(HidFailureCause());
    std::uint8_t* const out = state_.OutputReport;
    const std::uint8_t* const in = state_.InputReport;
    Failure failure = Failure::None;
    for (std::uint8_t position = 0; failure == Failure::None && position < count;) {
        const std::uint8_t length = NextPieceSize(count, position, room);
        out[report::Length] = length;
        if (writeFrom != nullptr) std::memcpy(out + report::Data, writeFrom + position, length);
        if (!ExchangeReports()) failure = HidFailureCause();
        if (readInto != nullptr) std::memcpy(readInto + position, in + report::ReadData, length);
        if ((in[report::Status] & report::StatusFailed) && failure == Failure::None) failure = Failure::NotAcknowledged;
        position += length;
    }
    hid_.UnlockDevice(state_.DeviceHandle);
    return failure == Failure::None || Fail(failure);
}

void I2C_Unit::FillBuffer(std::uint8_t value) {
    if (state_.WriteCount >= static_cast<std::int32_t>(StagingBufferSize)) return;
    state_.WriteBuffer[state_.WriteCount++] = value;
}

bool I2C_Unit::WriteWithBuffer(std::uint8_t address) {
    return Write(address, static_cast<std::uint8_t>(state_.WriteCount), state_.WriteBuffer,
                 static_cast<std::int32_t>(StagingBufferSize) - 1);
}

// The read buffer holds 129 bytes: a longer read is refused before anything
// is sent.
bool I2C_Unit::ReadWithBuffer(std::uint8_t address, std::uint8_t count) {
    if (count > StagingBufferSize) return Fail(Failure::InvalidArguments);
    return Read(address, count, state_.ReadBuffer, static_cast<std::int32_t>(StagingBufferSize) - 1);
}

std::uint8_t I2C_Unit::GetBuffer() {
    if (state_.ReadPosition >= static_cast<std::int32_t>(StagingBufferSize)) return 0;
    return state_.ReadBuffer[state_.ReadPosition++];
}

}  // namespace mozavin
