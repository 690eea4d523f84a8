// SPDX-License-Identifier: MIT
#include "library/handles/handle_registry.h"

#include <limits>
#include <utility>

namespace mozavin::handles {

// Maps handle numbers to sessions, each an adapter connection with its own unit, options and lock.
// HandleRegistry::Open resolves a name to a node, opens a session and enters it in the table only
// once that succeeded; transfers then check their arguments, fetch the session with Find and run
// on it. The registry's lock guards the table and next_ and is not held during a transfer, while a
// session's lock puts the calls on it in a row. So a slow transfer on one handle does not hold up
// the others.
bool NamesAdapter(const AdapterListing& adapter, const std::string& name) {
    for (const std::string* field :
         {&adapter.node, &adapter.serial, &adapter.usbPath, &adapter.manufacturer, &adapter.product}) {
        // A text the system did not give is empty and must not match an empty name; the others
        // match only as a whole.
        if (!field->empty() && *field == name) return true;
    }
    return false;
}

// unit_ is built from *hid_, so hid_ must be initialised before it. The lambda reads options_
// whenever the unit asks, and it holds this, so a session must not be copied or moved.
Session::Session(std::unique_ptr<HidServices> hid, LibraryOptions options)
    : hid_(std::move(hid)), options_(std::move(options)), unit_(state_, *hid_, messages_, [this] { return options_; }) {}

FailureReport Session::Open() {
    const std::lock_guard lock(mutex_);
    unit_.StartUp();
    if (unit_.Open()) return {};
    // Read under the same lock as the attempt, so another call on the session cannot replace the
    // cause first.
    return unit_.LastFailure();
}

void Session::Close() {
    const std::lock_guard lock(mutex_);
    unit_.Close();
}

void Session::SetTimeout(std::uint32_t milliseconds) {
    const std::lock_guard lock(mutex_);
    // options_ serves the unit's later questions, hid_ the services already in use; changing one
    // alone would leave them apart.
    options_.timeoutMs = milliseconds;
    hid_->SetTimeout(milliseconds);
}

Failure Session::Write(std::uint8_t address, std::size_t count, const std::uint8_t* data) {
    const std::lock_guard lock(mutex_);
    // TransferFits has bounded the count, so the narrowing loses nothing. The last argument is the
    // last index: 6 bytes give 6 and 5.
    return Cause(unit_.Write(address, static_cast<std::uint8_t>(count), data, static_cast<std::int32_t>(count) - 1));
}

Failure Session::Read(std::uint8_t address, std::size_t count, std::uint8_t* data) {
    const std::lock_guard lock(mutex_);
    return Cause(unit_.Read(address, static_cast<std::uint8_t>(count), data, static_cast<std::int32_t>(count) - 1));
}

TransactionOutcome Session::Transaction(std::span<const I2cMessage> messages) {
    const std::lock_guard lock(mutex_);
    return unit_.Transaction(messages);
}

std::string Session::OpenedPath() {
    const std::lock_guard lock(mutex_);
    return unit_.Opened() && state_.DevicePath ? *state_.DevicePath : std::string();
}

namespace {

// The upper limit also protects the session's cast to 8 bits, where 256 would become 0.
bool TransferFits(std::size_t count, const void* data) { return count >= 1 && count <= MaxTransfer && data != nullptr; }

// The node of the last adapter the name names, else the name itself, for
// the discovery to match as it matches any device asked for.
std::optional<std::string> DeviceAskedFor(const std::vector<AdapterListing>& adapters, const std::string& name) {
    if (name.empty()) return std::nullopt;
    const AdapterListing* named = nullptr;
    for (const AdapterListing& adapter : adapters) {
        // No break, so of two adapters with the same product text the later one wins.
        if (NamesAdapter(adapter, name)) named = &adapter;
    }
    return named != nullptr ? named->node : name;
}

}  // namespace

FailureReport HandleRegistry::Open(const std::string& name, Handle& handle) {
    // A listing that failed counts as empty: the attempt goes on, and the session's own cause is
    // what the caller gets.
    const std::vector<AdapterListing> adapters = platform_.ListAdapters().value_or(std::vector<AdapterListing>{});
    LibraryOptions options = platform_.StartingOptions();
    options.device = DeviceAskedFor(adapters, name);
    auto session = std::make_shared<Session>(platform_.MakeHidServices(), std::move(options));
    const FailureReport opened = session->Open();
    if (opened.cause != Failure::None) return opened;

    Entry entry{session, {}};
    // Set first, so that an adapter missing from the earlier listing still has its node in the
    // entry.
    entry.adapter.node = session->OpenedPath();
    for (const AdapterListing& adapter : adapters) {
        if (adapter.node == entry.adapter.node) entry.adapter = adapter;
    }
    // Taken only now, since opening may wait. Choosing the number and entering it share one lock,
    // so two opens cannot get the same handle.
    const std::lock_guard lock(mutex_);
    handle = NextHandle();
    open_.emplace(handle, std::move(entry));
    return {};
}

// Numbers go up from 1; past the largest they start again at 1, passing
// over those still open.
Handle HandleRegistry::NextHandle() {
    while (true) {
        // The caller holds mutex_. With next_ at the largest number and handle 1 still open, this
        // call gives the largest and the following one skips 1 and gives 2.
        const Handle handle = next_;
        next_ = next_ == std::numeric_limits<Handle>::max() ? 1 : next_ + 1;
        if (!open_.contains(handle)) return handle;
    }
}

std::shared_ptr<Session> HandleRegistry::Find(Handle handle) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(handle);
    // The copied pointer keeps the session alive after the lock is released, even if Close erases
    // the entry meanwhile.
    return found == open_.end() ? nullptr : found->second.session;
}

// The handle leaves the table first, so no new call reaches the session; a
// call already in it finishes before the connection closes.
Failure HandleRegistry::Close(Handle handle) {
    std::shared_ptr<Session> session;
    {
        const std::lock_guard lock(mutex_);
        const auto found = open_.find(handle);
        if (found == open_.end()) return Failure::NotOpen;
        session = std::move(found->second.session);
        open_.erase(found);
    }
    // Outside the registry's lock, because it may wait for a running transfer.
    session->Close();
    return Failure::None;
}

Failure HandleRegistry::SetTimeout(Handle handle, std::uint32_t milliseconds) {
    const std::shared_ptr<Session> session = Find(handle);
    if (session == nullptr) return Failure::NotOpen;
    session->SetTimeout(milliseconds);
    return Failure::None;
}

Failure HandleRegistry::Write(Handle handle, std::uint8_t address, std::size_t count, const std::uint8_t* data) {
    if (!TransferFits(count, data)) return Failure::InvalidArguments;
    const std::shared_ptr<Session> session = Find(handle);
    return session == nullptr ? Failure::NotOpen : session->Write(address, count, data);
}

Failure HandleRegistry::Read(Handle handle, std::uint8_t address, std::size_t count, std::uint8_t* data) {
    if (!TransferFits(count, data)) return Failure::InvalidArguments;
    const std::shared_ptr<Session> session = Find(handle);
    return session == nullptr ? Failure::NotOpen : session->Read(address, count, data);
}

TransactionOutcome HandleRegistry::Transaction(Handle handle, std::span<const I2cMessage> messages) {
    if (!MessagesFit(messages)) return {Failure::InvalidArguments};
    const std::shared_ptr<Session> session = Find(handle);
    if (session == nullptr) return {Failure::NotOpen};
    return session->Transaction(messages);
}

Failure HandleRegistry::Describe(Handle handle, AdapterListing& adapter) {
    const std::lock_guard lock(mutex_);
    const auto found = open_.find(handle);
    if (found == open_.end()) return Failure::NotOpen;
    // Copied from the entry under the lock, without asking the session, so it does not wait for a
    // transfer.
    adapter = found->second.adapter;
    return Failure::None;
}

}  // namespace mozavin::handles
