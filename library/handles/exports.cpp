// SPDX-License-Identifier: MIT
// The handle library's exports: thin forwarders to the process's one
// registry, which turn its causes into numbers and its listings into the
// fixed records of the header.
#include "library/handles/MOZAVIN_I2C_USB_Handles.h"

#include <algorithm>
#include <cstring>

#include "library/handles/handle_platform.h"

namespace mozavin::handles {
namespace {

// Each export turns its C arguments into what the registry takes, calls the one HandleRegistry
// that Registry() makes on first use, and gives back the resulting Failure as a number through
// Result. Null outputs, the room of a listing and the message count are checked here, because they
// would be dereferenced or indexed before the registry could refuse them. The limits of a single
// transfer are left to the registry. Listings go back through Fill and CopyText into records the
// caller owns.
HandleRegistry& Registry() {
    static HandleRegistry registry(ProcessHandlePlatform());
    return registry;
}

// The header's causes are the library's, number for number.
static_assert(static_cast<int>(Failure::None) == I2C_USBH_OK);
// Result casts a Failure without a table, so a cause inserted or moved in the enum has to stop the
// build here instead of reaching callers as another cause's number. A cause added at the end needs
// its own line here, a number in the header and a text in I2C_USBH_CauseText.
static_assert(static_cast<int>(Failure::NotAcknowledged) == I2C_USBH_NOT_ACKNOWLEDGED);
static_assert(static_cast<int>(Failure::TimedOut) == I2C_USBH_TIMED_OUT);
static_assert(static_cast<int>(Failure::AdapterGone) == I2C_USBH_ADAPTER_GONE);
static_assert(static_cast<int>(Failure::AdapterBusy) == I2C_USBH_ADAPTER_BUSY);
static_assert(static_cast<int>(Failure::NotOpen) == I2C_USBH_NOT_OPEN);
static_assert(static_cast<int>(Failure::InvalidArguments) == I2C_USBH_INVALID_ARGUMENTS);
static_assert(static_cast<int>(Failure::ReportsDoNotFit) == I2C_USBH_REPORTS_DO_NOT_FIT);
static_assert(static_cast<int>(Failure::NoAdapter) == I2C_USBH_NO_ADAPTER);
static_assert(static_cast<int>(Failure::ServicesUnbound) == I2C_USBH_SERVICES_UNBOUND);
static_assert(static_cast<int>(Failure::ExchangeFailed) == I2C_USBH_EXCHANGE_FAILED);
static_assert(static_cast<int>(Failure::SystemError) == I2C_USBH_SYSTEM_ERROR);
// I2C_USBH_Transaction sizes its array and checks its count by the header's number, so that number
// must stay equal to the core's.
static_assert(I2C_USBH_MAX_MESSAGES == mozavin::MaxTransactionMessages);

int32_t Result(Failure cause) { return static_cast<int32_t>(cause); }

// Taking the array by reference keeps sizeof at the field's 512 bytes. At most 511 are copied and
// the rest is zeroed, so the text always ends with a 0 byte and nothing the caller had there
// remains: a text of 600 bytes keeps its first 511, one of 12 is followed by 500 zeros.
void CopyText(char (&field)[I2C_USBH_TEXT_ROOM], const std::string& text) {
    const std::size_t length = std::min(text.size(), sizeof(field) - 1);
    std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, sizeof(field) - length);
}

// Overwrites every field, so the caller's record may be uninitialised.
void Fill(I2C_USBH_AdapterInfo& record, const AdapterListing& adapter) {
    CopyText(record.node, adapter.node);
    CopyText(record.serial, adapter.serial);
    CopyText(record.usb_path, adapter.usbPath);
    CopyText(record.manufacturer, adapter.manufacturer);
    CopyText(record.product, adapter.product);
    CopyText(record.hid_name, adapter.hidName);
    CopyText(record.route, adapter.route);
    record.accessible = adapter.accessible ? 1 : 0;
}

}  // namespace
}  // namespace mozavin::handles

using mozavin::Failure;
using mozavin::handles::Registry;
using mozavin::handles::Result;

extern "C" {

int32_t I2C_USBH_CALL I2C_USBH_ListAdapters(I2C_USBH_AdapterInfo* adapters, int32_t room, int32_t* count) {
    if (count == nullptr || room < 0 || (adapters == nullptr && room > 0)) return Result(Failure::InvalidArguments);
    const auto listed = Registry().ListAdapters();
    // No list at all is a failure and leaves *count as it was; an empty list is a success with a
    // count of 0.
    if (!listed) return Result(Failure::ServicesUnbound);
    *count = static_cast<int32_t>(listed->size());
    // The count tells of all adapters, the copy stops at the room: with 3 adapters and room 2,
    // *count is 3 and two records are filled. The cast is sound because a negative room was
    // refused above.
    const std::size_t filled = std::min(listed->size(), static_cast<std::size_t>(room));
    for (std::size_t i = 0; i < filled; ++i) mozavin::handles::Fill(adapters[i], (*listed)[i]);
    return Result(Failure::None);
}

int32_t I2C_USBH_CALL I2C_USBH_Open(const char* name, int32_t* handle, uint32_t* system_error) {
    // Cleared before the first return, so it stays 0 for every result but I2C_USBH_SYSTEM_ERROR.
    if (system_error != nullptr) *system_error = 0;
    if (handle == nullptr) return Result(Failure::InvalidArguments);
    // A std::string cannot be made from a null pointer, so NULL becomes the empty name, which asks
    // for no particular adapter.
    const mozavin::FailureReport opened = Registry().Open(name == nullptr ? "" : name, *handle);
    if (system_error != nullptr && opened.cause == Failure::SystemError) *system_error = opened.systemError;
    return Result(opened.cause);
}

int32_t I2C_USBH_CALL I2C_USBH_Close(int32_t handle) { return Result(Registry().Close(handle)); }

int32_t I2C_USBH_CALL I2C_USBH_SetTimeout(int32_t handle, uint32_t milliseconds) {
    return Result(Registry().SetTimeout(handle, milliseconds));
}

// A negative count is refused as one above 255.
int32_t I2C_USBH_CALL I2C_USBH_Write(int32_t handle, unsigned char address, int32_t count,
                                     const unsigned char* data) {
    // A count of -1 becomes 0, which the registry refuses before it looks up the handle; a bad
    // count on a closed handle therefore gives I2C_USBH_INVALID_ARGUMENTS, not I2C_USBH_NOT_OPEN.
    const std::size_t length = count < 0 ? 0 : static_cast<std::size_t>(count);
    return Result(Registry().Write(handle, address, length, data));
}

int32_t I2C_USBH_CALL I2C_USBH_Read(int32_t handle, unsigned char address, int32_t count, unsigned char* data) {
    const std::size_t length = count < 0 ? 0 : static_cast<std::size_t>(count);
    return Result(Registry().Read(handle, address, length, data));
}

int32_t I2C_USBH_CALL I2C_USBH_GetAdapter(int32_t handle, I2C_USBH_AdapterInfo* adapter) {
    if (adapter == nullptr) return Result(Failure::InvalidArguments);
    mozavin::handles::AdapterListing listing;
    const Failure cause = Registry().Describe(handle, listing);
    // On a failure the caller's record is left untouched.
    if (cause == Failure::None) mozavin::handles::Fill(*adapter, listing);
    return Result(cause);
}

int32_t I2C_USBH_CALL I2C_USBH_Transaction(int32_t handle, I2C_USBH_Message* messages, int32_t count,
                                           int32_t* failed_message, int32_t* done) {
    // Both outputs are cleared before any check, so a refused call and a success alike leave 0 and
    // 0.
    if (failed_message != nullptr) *failed_message = 0;
    if (done != nullptr) *done = 0;
    // The count must be in range before the loop writes to inner, which has exactly that many
    // places.
    if (messages == nullptr || count < 1 || count > I2C_USBH_MAX_MESSAGES) return Result(Failure::InvalidArguments);
    mozavin::I2cMessage inner[I2C_USBH_MAX_MESSAGES];
    for (int32_t i = 0; i < count; ++i) {
        // Any nonzero read makes the message a read. Only the data pointer is handed on, so a
        // read's bytes land in the caller's own memory and nothing is copied back.
        inner[i] = {messages[i].address, messages[i].read != 0, messages[i].data, messages[i].count};
    }
    const mozavin::TransactionOutcome outcome =
        Registry().Transaction(handle, {inner, static_cast<std::size_t>(count)});
    if (outcome.cause != Failure::None) {
        if (failed_message != nullptr) *failed_message = static_cast<int32_t>(outcome.failedMessage);
        if (done != nullptr) *done = static_cast<int32_t>(outcome.done);
    }
    return Result(outcome.cause);
}

// The texts are string literals: they last as long as the library is loaded and the caller must
// not free them. The parameter is a plain number, so values outside the enum reach the default.
const char* I2C_USBH_CALL I2C_USBH_CauseText(int32_t cause) {
    switch (cause) {
        case I2C_USBH_OK: return "no failure";
        case I2C_USBH_NOT_ACKNOWLEDGED: return "the chip did not acknowledge";
        case I2C_USBH_TIMED_OUT: return "no answer within the time-out";
        case I2C_USBH_ADAPTER_GONE: return "adapter unplugged";
        case I2C_USBH_ADAPTER_BUSY: return "another program holds the adapter";
        case I2C_USBH_NOT_OPEN: return "no connection is open";
        case I2C_USBH_INVALID_ARGUMENTS: return "the library refused the arguments";
        case I2C_USBH_REPORTS_DO_NOT_FIT: return "the adapter's reports have a length the library cannot use";
        case I2C_USBH_NO_ADAPTER: return "no adapter found";
        case I2C_USBH_SERVICES_UNBOUND: return "the system's HID services could not be bound";
        case I2C_USBH_EXCHANGE_FAILED: return "a report could not be exchanged with the adapter";
        case I2C_USBH_SYSTEM_ERROR: return "the adapter's device could not be opened";
        default: return "unknown cause";
    }
}

}  // extern "C"
