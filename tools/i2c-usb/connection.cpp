// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/connection.h"

#include <algorithm>
#include <cstdlib>

#include "library/MOZAVIN_I2C_USB.h"
#include "library/options.h"
#include "library/report_format.h"
#include "tools/i2c-usb/arguments.h"

namespace i2c_usb_tool {

namespace {

// These two names carry a choice both ways: ApplySettings writes them for the library to read, and
// Variable reads the device back for the messages below, so a value set outside the tool counts
// just like -d.
constexpr const char* DeviceVariable = "MOZAVIN_I2C_USB_DEVICE";
constexpr const char* TimeoutVariable = "MOZAVIN_I2C_USB_TIMEOUT_MS";
// The largest read that is whole pieces within one call's 255 bytes.
constexpr std::size_t LongReadCall = 255 / mozavin::PieceSize * mozavin::PieceSize;

// A variable that is set but empty counts as unset. The value is copied into a string, so it stays
// valid when SetVariable later changes the environment.
std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::optional<std::string>(value) : std::nullopt;
}

// With several adapters and none chosen, says which one the library takes:
// the last accessible one in its order.
void SayWhichAdapter(const Context& context) {
    // A choice made by option or environment needs no notice, so the adapters are not even listed.
    if (context.settings.device || Variable(DeviceVariable)) return;
    const auto adapters = context.system.listAdapters();
    if (!adapters) return;
    const auto usable = std::count_if(adapters->begin(), adapters->end(), [](const AdapterInfo& adapter) {
        return adapter.accessible;
    });
    if (usable < 2) return;
    // The count above ensures at least two accessible adapters before the result of ChosenAdapter
    // is dereferenced.
    const AdapterInfo& taken = *ChosenAdapter(*adapters, std::nullopt);
    context.err << "i2c-usb: " << usable << " adapters found; using " << taken.node
                << (taken.serial.empty() ? "" : " (serial " + Quote(taken.serial) + ")")
                << ", the last one; -d chooses another (see i2c-usb list)\n";
}

// Why the open failed, in the words of the adapters the system shows.
std::string OpenFailureText(const Context& context, const CauseReport& why) {
    const std::string found = "the adapter 0451:3411 was found but could not be opened";
    // Causes that explain themselves return here. AdapterGone and Unknown go on to the listing
    // below, which can tell a missing adapter from one without access rights.
    switch (why.cause) {
        case Cause::AdapterGone:
        case Cause::Unknown: break;
        case Cause::AdapterBusy: return "another program holds the adapter 0451:3411";
        case Cause::ServicesUnbound: return CauseText(why, TimeoutMs(context.settings));
        default: return found + ": " + CauseText(why, TimeoutMs(context.settings));
    }
    if (why.cause == Cause::Unknown && I2C_USB_Present()) return found;
    const std::optional<std::string> chosen = context.settings.device ? context.settings.device : Variable(DeviceVariable);
    const auto adapters = context.system.listAdapters();
    if (!adapters) {
        if (chosen) return "no adapter 0451:3411 matches " + Quote(*chosen) + " " + NoMatchHint;
        return "no adapter 0451:3411 found, or no read and write access to it";
    }
    // The node that would have been used: the one chosen, else the last one.
    const AdapterInfo* wanted = nullptr;
    // Each match overwrites the one before, so the last stays. Inaccessible adapters count too:
    // with nodes A and B, none chosen and B closed to the user, the message names B. An adapter
    // without a node is skipped because the message needs one to print.
    for (const AdapterInfo& adapter : *adapters) {
        if (!adapter.node.empty() && (!chosen || NamesAdapter(adapter, *chosen))) wanted = &adapter;
    }
    if (wanted != nullptr && !wanted->accessible) {
        const std::string which = adapters->size() > 1 ? chosen ? ", the one chosen" : ", the one used when none is chosen"
                                                        : "";
        return "no read and write access to " + wanted->node + " (adapter 0451:3411" + which + ")" + AccessHint;
    }
    if (chosen) return "no adapter 0451:3411 matches " + Quote(*chosen) + " " + NoMatchHint;
    return "no adapter 0451:3411 found";
}

}  // namespace

System RealSystem() {
    return {ListedAdapters, [] { return std::chrono::system_clock::now(); },
            SleepFor};
}

// Options left out leave their variables as they were, so values from the caller's environment
// still apply.
void ApplySettings(const Settings& settings) {
    // A console program: the library's messages go to standard error.
    SetVariable("MOZAVIN_I2C_USB_MESSAGES", "stderr", true);
    // Unlike the messages variable, these are set without keep, so the command line wins over an
    // existing value.
    if (settings.device) SetVariable(DeviceVariable, *settings.device);
    if (settings.timeoutMs) SetVariable(TimeoutVariable, std::to_string(*settings.timeoutMs));
    if (settings.verbose) SetVariable("MOZAVIN_I2C_USB_TRACE", "1");
}

std::uint32_t TimeoutMs(const Settings& settings) {
    if (settings.timeoutMs) return *settings.timeoutMs;
    return mozavin::EnvironmentOptions().timeoutMs;
}

// The words of library/failures.txt.
std::string CauseText(const CauseReport& why, std::uint32_t timeoutMs) {
    switch (why.cause) {
        // The empty text tells Fail to leave out the colon as well.
        case Cause::Unknown: return "";
        case Cause::NotAcknowledged: return "the chip did not acknowledge";
        case Cause::TimedOut: return "no answer within " + std::to_string(timeoutMs) + " ms";
        case Cause::AdapterGone: return "adapter unplugged";
        case Cause::AdapterBusy: return "another program holds the adapter";
        case Cause::NotOpen: return "no connection is open";
        case Cause::InvalidArguments: return "the library refused the arguments";
        case Cause::ReportsDoNotFit: return "the adapter's reports have a length the library cannot use";
        case Cause::ServicesUnbound: return "the system's HID services could not be bound";
        case Cause::ExchangeFailed: return "a report could not be exchanged with the adapter";
        case Cause::SystemError: return why.systemText;
    }
    return "";
}

// The time-out is stored so that Fail can quote the value in force when the connection was made.
Connection::Connection(const Context& context) : timeoutMs_(TimeoutMs(context.settings)) {
    // A refused value in the environment matters only when --timeout does not override it, so the
    // warning is limited to that case.
    if (!context.settings.timeoutMs) {
        if (const auto refused = mozavin::EnvironmentOptions().refusedTimeout) {
            context.err << "i2c-usb: " << mozavin::TimeoutRefusal(*refused) << "\n";
        }
    }
    SayWhichAdapter(context);
    // Clearing comes after the listing in SayWhichAdapter, so a cause left by that cannot be taken
    // for the reason the open failed.
    ClearCause();
    if (I2C_USB_Open()) return;
    // Throwing from the constructor means the destructor does not run, so I2C_USB_Close is called
    // only after a successful open.
    throw Failure{OpenFailureText(context, LastCause())};
}

Connection::~Connection() { I2C_USB_Close(); }

Outcome Connection::Write(std::uint8_t chipAddress, std::span<const std::uint8_t> data) {
    ClearCause();
    // The last argument is the index of the last byte: 1 byte gives 0, 255 bytes give 254. Callers
    // must pass 1 to 255 bytes, since the length is narrowed to one byte and 256 would become 0.
    if (I2C_USB_Write(AddressByte(chipAddress), static_cast<unsigned char>(data.size()), data.data(),
                      static_cast<std::int32_t>(data.size()) - 1)) {
        return {true, {}};
    }
    // The cause is fetched straight after the failed call, before another call can replace it.
    return {false, LastCause()};
}

Outcome Connection::Read(std::uint8_t chipAddress, std::span<std::uint8_t> data) {
    ClearCause();
    if (I2C_USB_Read(AddressByte(chipAddress), static_cast<unsigned char>(data.size()), data.data(),
                     static_cast<std::int32_t>(data.size()) - 1)) {
        return {true, {}};
    }
    return {false, LastCause()};
}

Outcome Connection::ReadLong(std::uint8_t chipAddress, std::span<std::uint8_t> data) {
    // A read of 256 bytes becomes calls of 252 and 4, so only the final piece can be short. No
    // register is written between calls, so the chip must carry on from its own pointer. Empty
    // data makes no call and succeeds.
    for (std::size_t done = 0; done < data.size(); done += LongReadCall) {
        const Outcome outcome = Read(chipAddress, data.subspan(done, std::min(LongReadCall, data.size() - done)));
        // The first failure ends the read; bytes from earlier calls are already in data, so
        // callers must discard it.
        if (!outcome) return outcome;
    }
    return {true, {}};
}

void Connection::Fail(const FailedStep& step, const Outcome& outcome) const {
    const std::string cause = CauseText(outcome.why, timeoutMs_);
    throw Failure{step.what + " failed" + step.after + (cause.empty() ? "" : ": " + cause) + step.end};
}

}  // namespace i2c_usb_tool
