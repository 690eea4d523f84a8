// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/connection.h"

#include <algorithm>

#include "hid/simulated/simulated_hid_services.h"
#include "library/I2C_Unit.h"
#include "library/adapter_state.h"
#include "library/user_messages.h"
#include "library/report_format.h"
#include "tools/i2c-usb/arguments.h"

namespace i2c_usb_tool {

namespace {

using mozavin::FailureReport;
using Cause = mozavin::Failure;

// The largest read that is whole pieces within one message's 255 bytes.
constexpr std::size_t LongReadMessage = 255 / mozavin::PieceSize * mozavin::PieceSize;

// With several adapters and none chosen, says which one the library takes:
// the last accessible one in its order.
void SayWhichAdapter(const Context& context, const mozavin::LibraryOptions& options) {
    // A chosen device leaves no choice to report, so the adapters aren't even listed.
    if (options.device) return;
    const auto adapters = context.system.listAdapters();
    if (!adapters) return;
    // Only accessible adapters count: with one accessible and one refused there is nothing to
    // choose between, and no warning appears.
    const auto usable = std::count_if(adapters->begin(), adapters->end(), [](const AdapterInfo& adapter) {
        return adapter.accessible;
    });
    if (usable < 2) return;
    // At least two accessible adapters exist here, so the library's rule has one to return. The
    // reference points into adapters, which lives until the message is written.
    const AdapterInfo& taken = *ChosenAdapter(*adapters, std::nullopt);
    context.err << "i2c-usb: " << usable << " adapters found; using " << taken.node
                << (taken.serial.empty() ? "" : " (serial " + Quote(taken.serial) + ")")
                << ", the last one; -d chooses another (see i2c-usb list)\n";
}

// Why no adapter could be opened, in the words of the adapters the system
// shows.
std::string NotFoundText(const Context& context, const std::optional<std::string>& chosen) {
    // Listed afresh, after the open has failed. Without a listing, an absent adapter can't be told
    // from one that lacks permission, so the text for no chosen device names both.
    const auto adapters = context.system.listAdapters();
    if (!adapters) {
        if (chosen) return "no adapter 0451:3411 matches " + Quote(*chosen) + " " + NoMatchHint;
        return "no adapter 0451:3411 found, or no read and write access to it";
    }
    // The node that would have been used: the one chosen, else the last one.
    const AdapterInfo* wanted = nullptr;
    // The loop runs on after a match, so the last one wins. An adapter without a node is skipped,
    // as the access message has to name a node.
    for (const AdapterInfo& adapter : *adapters) {
        if (!adapter.node.empty() && (!chosen || NamesAdapter(adapter, *chosen))) wanted = &adapter;
    }
    if (wanted != nullptr && !wanted->accessible) {
        // Which adapter is meant is only spelled out when several are listed; with a single one
        // the addition stays empty.
        const std::string which = adapters->size() > 1 ? chosen ? ", the one chosen" : ", the one used when none is chosen"
                                                        : "";
        return "no read and write access to " + wanted->node + " (adapter 0451:3411" + which + ")" + AccessHint;
    }
    if (chosen) return "no adapter 0451:3411 matches " + Quote(*chosen) + " " + NoMatchHint;
    return "no adapter 0451:3411 found";
}

// Why the open failed.
std::string OpenFailureText(const Context& context, const mozavin::LibraryOptions& options, const FailureReport& why) {
    // The causes that may mean a missing or refused adapter go to NotFoundText for a closer look.
    // Unbound services keep their plain text, because the default's words would claim that an
    // adapter was found.
    switch (why.cause) {
        case Cause::NoAdapter:
        case Cause::AdapterGone: return NotFoundText(context, options.device);
        case Cause::AdapterBusy: return "another program holds the adapter 0451:3411";
        case Cause::ServicesUnbound: return CauseText(why, options.timeoutMs);
        default: return "the adapter 0451:3411 was found but could not be opened: " + CauseText(why, options.timeoutMs);
    }
}

}  // namespace

mozavin::LibraryOptions OptionsOf(const Settings& settings) {
    // Starts from the environment and overwrites only what the command line set: with a time-out
    // in the environment and just -d given, that time-out stays in force.
    mozavin::LibraryOptions options = mozavin::EnvironmentOptions();
    if (settings.device) options.device = settings.device;
    if (settings.timeoutMs) {
        options.timeoutMs = *settings.timeoutMs;
        // A time-out the environment got wrong no longer matters once --timeout replaces it;
        // clearing it keeps the Connection constructor from warning about it.
        options.refusedTimeout.reset();
    }
    // "1": the trace on standard error. Built rather than assigned, which
    // gcc 12 at -O3 takes for an overlapping copy.
    if (settings.verbose) options.trace.emplace(1, '1');
    return options;
}

void ShareSimulatedChoice(const Settings& settings) {
    // Has to run before the adapters are listed or HID services made, since those read the
    // variable.
    if (mozavin::simulated::AsksForSimulated(settings.device)) SetVariable("MOZAVIN_I2C_USB_DEVICE", *settings.device);
}

std::uint32_t TimeoutMs(const Settings& settings) { return OptionsOf(settings).timeoutMs; }

// The words of library/failures.txt.
std::string CauseText(const FailureReport& why, std::uint32_t timeoutMs) {
    // Has no default case, so a compiler can warn when a new cause lacks its words. The return
    // after the switch covers a value outside the enumeration.
    switch (why.cause) {
        case Cause::None: return "";
        case Cause::NotAcknowledged: return "the chip did not acknowledge";
        case Cause::TimedOut: return "no answer within " + std::to_string(timeoutMs) + " ms";
        case Cause::AdapterGone: return "adapter unplugged";
        case Cause::AdapterBusy: return "another program holds the adapter";
        case Cause::NotOpen: return "no connection is open";
        case Cause::InvalidArguments: return "the library refused the arguments";
        case Cause::ReportsDoNotFit: return "the adapter's reports have a length the library cannot use";
        case Cause::NoAdapter: return "no adapter found";
        case Cause::ServicesUnbound: return "the system's HID services could not be bound";
        case Cause::ExchangeFailed: return "a report could not be exchanged with the adapter";
        // Text that came with the report is preferred; the numeric code is put into words only
        // when there is none.
        case Cause::SystemError: return why.systemText.empty() ? SystemErrorText(why.systemError) : why.systemText;
    }
    return "";
}

void TraceDiscovery(const Context& context) {
    const mozavin::LibraryOptions options = OptionsOf(context.settings);
    if (!options.trace) return;
    // What the discovery would tell a user is in the trace already.
    class Silent final : public mozavin::UserMessages {
    public:
        void ShowMessage(const std::string&) override {}
        void ShowError(const std::string&) override {}
    } messages;
    mozavin::AdapterState state;
    const std::unique_ptr<mozavin::HidServices> hid = context.system.hidServices();
    // The unit is declared last and so destroyed first, while the state, services and messages it
    // was given still exist. The lambda refers to the local options, which outlive it as well.
    mozavin::I2C_Unit unit(state, *hid, messages, [&options] { return options; });
    unit.StartUp();
    unit.Present();
}

Connection::Connection(const Context& context) : timeoutMs_(TimeoutMs(context.settings)) {
    const mozavin::LibraryOptions options = OptionsOf(context.settings);
    // Warnings are written before the open, so they appear even when the open then throws.
    if (options.refusedTimeout) context.err << "i2c-usb: " << mozavin::TimeoutRefusal(*options.refusedTimeout) << "\n";
    SayWhichAdapter(context, options);
    session_ = std::make_unique<mozavin::handles::Session>(context.system.hidServices(), options);
    if (const FailureReport opened = session_->Open(); opened.cause != Cause::None) {
        // Throwing from the constructor means that a Connection which exists had its session
        // opened; the other methods use session_ without checking.
        throw Failure{OpenFailureText(context, options, opened)};
    }
}

Outcome Connection::Write(std::uint8_t chipAddress, std::span<const std::uint8_t> data) {
    // Only the cause is filled in; failedMessage stays 0, as there is a single message.
    return {session_->Write(AddressByte(chipAddress), data.size(), data.data())};
}

Outcome Connection::Read(std::uint8_t chipAddress, std::span<std::uint8_t> data) {
    return {session_->Read(AddressByte(chipAddress), data.size(), data.data())};
}

Outcome Connection::Transaction(std::span<const Exchange> exchanges) {
    std::vector<mozavin::I2cMessage> messages;
    messages.reserve(exchanges.size());
    for (const Exchange& exchange : exchanges) {
        // The message borrows the exchange's buffer, so a read lands directly in the caller's
        // memory. The buffers must stay alive until the session's call returns.
        messages.push_back({AddressByte(exchange.chipAddress), exchange.read, exchange.data.data(), exchange.data.size()});
    }
    const mozavin::TransactionOutcome outcome = session_->Transaction(messages);
    return {outcome.cause, outcome.failedMessage};
}

Outcome Connection::ReadRegister(std::uint8_t chipAddress, std::optional<std::uint8_t> reg,
                                 std::span<std::uint8_t> data) {
    // Must be a local that lives through the Transaction call below: the first exchange holds a
    // span to this byte, not a copy. Without a register the 0 is never sent.
    std::uint8_t pointer = reg.value_or(0);
    std::vector<Exchange> exchanges;
    if (reg) exchanges.push_back({chipAddress, false, {&pointer, 1}});
    // For 256 bytes this adds a read of 252 and one of 4, after the register's write if there is
    // one. With a register the reads are therefore messages 1 and 2; without one they are 0 and 1.
    for (std::size_t done = 0; done < data.size(); done += LongReadMessage) {
        exchanges.push_back({chipAddress, true, data.subspan(done, std::min(LongReadMessage, data.size() - done))});
    }
    return Transaction(exchanges);
}

void Connection::Fail(const FailedStep& step, const Outcome& outcome) const {
    const std::string cause = CauseText({outcome.cause}, timeoutMs_);
    // The colon comes only with a cause. The step's own strings bring their leading space or
    // semicolon, as nothing is inserted before them here.
    throw Failure{step.what + " failed" + step.after + (cause.empty() ? "" : ": " + cause) + step.end};
}

}  // namespace i2c_usb_tool
