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
    capture_.Follow(current_.capture);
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
        const std::string systemText = TrimSystemText(hid_.ErrorText(errorCode));
        messages_.ShowError(text::OpenFailed + systemText);
        state_.DeviceOpen = false;
        lastFailure_ = {Failure::SystemError, errorCode, systemText};
        return false;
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
    const I2cMessage message{.address = address, .read = false, .data = copy, .count = count};
    return RunTurn({&message, 1}).cause == Failure::None;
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
    const I2cMessage message{.address = address, .read = true, .data = data, .count = count};
    return RunTurn({&message, 1}).cause == Failure::None;
}

TransactionOutcome I2C_Unit::Transaction(std::span<const I2cMessage> messages) {
    if (!MessagesFit(messages)) {
        Fail(Failure::InvalidArguments);
        return {Failure::InvalidArguments};
    }
    if (!state_.DeviceOpen) {
        Fail(Failure::NotOpen);
        return {Failure::NotOpen};
    }
    return RunTurn(messages);
}

// The pieces of a turn's messages, each message cut into pieces of at most
// its direction's room. A read piece's bytes go to its message as each
// answer is taken.
class I2C_Unit::Turn final : public TurnPieces {
public:
    Turn(I2C_Unit& unit, std::span<const I2cMessage> messages)
        : unit_(unit), messages_(messages), writeRoom_(unit.WritePieceRoom()), readRoom_(unit.ReadPieceRoom()) {
        for (const I2cMessage& message : messages_) count_ += PiecesOf(message);
    }

    bool Fits() const {
        return std::none_of(messages_.begin(), messages_.end(),
                            [this](const I2cMessage& message) { return RoomOf(message) == 0; });
    }
    std::size_t Count() const override { return count_; }
    std::size_t MessageOf(std::size_t piece) const override { return Locate(piece).message; }

    void Build(std::size_t piece, std::uint8_t* report) override {
        Fill(piece, report);
        if (unit_.trace_.On()) started_ = std::chrono::steady_clock::now();
    }

    // The bytes of a read piece are kept even when the piece failed: the
    // caller then has what the adapter delivered.
    bool Take(std::size_t piece, const std::uint8_t* report) override {
        const Place place = Locate(piece);
        const I2cMessage& message = messages_[place.message];
        if (message.read) std::memcpy(message.data + place.offset, report + report::ReadData, place.length);
        taken_ = piece + 1;
        if (unit_.trace_.On()) Traced(piece, nullptr);
        refused_ = (report[report::Status] & report::StatusFailed) != 0;
        return !refused_;
    }

    // After a failed exchange: the first piece not taken failed, with what
    // the input report holds at that moment.
    TransactionOutcome Failed(Failure cause, const std::uint8_t* input, const char* traceText) {
        const std::size_t piece = taken_;
        if (piece >= count_) return {cause};
        const Place place = Locate(piece);
        const I2cMessage& message = messages_[place.message];
        if (message.read) std::memcpy(message.data + place.offset, input + report::ReadData, place.length);
        if (unit_.trace_.On()) Traced(piece, traceText);
        return {cause, place.message, place.offset};
    }

    // After the exchanges went through: refused at the last piece taken, or
    // done.
    TransactionOutcome Answered() const {
        if (!refused_) return {};
        const Place place = Locate(taken_ - 1);
        return {Failure::NotAcknowledged, place.message, place.offset};
    }

private:
    struct Place {
        std::size_t message = 0;
        std::size_t offset = 0;
        std::uint8_t length = 0;
    };

    std::uint8_t RoomOf(const I2cMessage& message) const { return message.read ? readRoom_ : writeRoom_; }
    std::size_t PiecesOf(const I2cMessage& message) const {
        const std::uint8_t room = RoomOf(message);
        return room == 0 ? 0 : (message.count + room - 1) / room;
    }

    // Messages are few (at most MaxTransactionMessages), so a piece is found
    // by counting rather than from a table that would need allocating.
    Place Locate(std::size_t piece) const {
        for (std::size_t index = 0; index < messages_.size(); ++index) {
            const std::size_t pieces = PiecesOf(messages_[index]);
            if (piece < pieces) {
                const std::uint8_t room = RoomOf(messages_[index]);
                const std::size_t offset = piece * room;
                const auto length = static_cast<std::uint8_t>(std::min<std::size_t>(room, messages_[index].count - offset));
                return {index, offset, length};
            }
            piece -= pieces;
        }
        return {};
    }

    void Fill(std::size_t piece, std::uint8_t* report) const {
        const Place place = Locate(piece);
        const I2cMessage& message = messages_[place.message];
        report[report::ReportId] = 0;
        report[report::Address] = message.read ? message.address | report::ReadBit
                                               : message.address & static_cast<std::uint8_t>(~report::ReadBit);
        report[report::Length] = place.length;
        if (!message.read) std::memcpy(report + report::Data, message.data + place.offset, place.length);
    }

    // The trace shows the bytes that mean something: the header and a write
    // piece's data out, the status and a read piece's data in.
    void Traced(std::size_t piece, const char* failure) {
        std::uint8_t sent[report::Data + PieceSize] = {};
        Fill(piece, sent);
        const bool read = messages_[Locate(piece).message].read;
        const std::size_t pieceEnd = report::Data + sent[report::Length];
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started_;
        unit_.TraceExchange(sent, std::min<std::size_t>(unit_.state_.OutputReportLength, read ? report::Data : pieceEnd),
                            std::min<std::size_t>(unit_.state_.InputReportLength, read ? pieceEnd : report::Status + 1),
                            took.count(), failure);
    }

    I2C_Unit& unit_;
    std::span<const I2cMessage> messages_;
    std::uint8_t writeRoom_;
    std::uint8_t readRoom_;
    std::size_t count_ = 0;
    std::size_t taken_ = 0;
    bool refused_ = false;
    std::chrono::steady_clock::time_point started_;
};

// One turn: the adapter is kept from other programs until the last piece of
// the last message is done.
TransactionOutcome I2C_Unit::RunTurn(std::span<const I2cMessage> messages) {
    Turn turn(*this, messages);
    if (!turn.Fits()) {
        Fail(Failure::ReportsDoNotFit);
        return {Failure::ReportsDoNotFit};
    }
    if (!hid_.LockDevice(state_.DeviceHandle)) {
        const Failure cause = HidFailureCause();
        Fail(cause);
        return {cause};
    }
    const bool exchanged = hid_.ExchangePieces(state_.DeviceHandle, turn, state_.OutputReport,
                                               state_.OutputReportLength, state_.InputReport,
                                               state_.InputReportLength);
    TransactionOutcome outcome = turn.Answered();
    if (!exchanged) outcome = turn.Failed(HidFailureCause(), state_.InputReport, ExchangeFailureText());
    hid_.UnlockDevice(state_.DeviceHandle);
    if (outcome.cause != Failure::None) Fail(outcome.cause);
    if (capture_.On()) capture_.Record(*state_.DevicePath, messages, outcome);
    return outcome;
}

const char* I2C_Unit::ExchangeFailureText() const {
    switch (hid_.LastFailure()) {
        case HidFailure::TimedOut: return "no answer within the time-out";
        case HidFailure::Gone: return "the adapter is gone";
        case HidFailure::Busy: return "another program holds the adapter";
        case HidFailure::Failed: break;
    }
    return "the exchange failed";
}

void I2C_Unit::TraceExchange(const std::uint8_t* sent, std::size_t sentCount, std::size_t receivedCount,
                             double milliseconds, const char* failure) {
    trace_.Exchange(sent, sentCount, state_.InputReport, receivedCount, milliseconds, failure);
    if (const std::uint32_t dropped = hid_.TakeDroppedReports()) {
        trace_.Step("exchange: %u reports before it answered no piece and were dropped", static_cast<unsigned>(dropped));
    }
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
