// SPDX-License-Identifier: MIT
// The handle library's logic: any number of adapters open at once, each
// through a session of its own (its own state record, HID services and
// I2C_Unit), reached through a numbered handle.
//
// Calls on one handle take turns on its session's lock; calls on different
// handles share nothing but the table of handles, held only while a handle
// is looked up, so they run in parallel. A call on a closed handle fails as
// not open; numbers are given out again only after 2^31 - 1 opens.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/hid_services.h"
#include "library/I2C_Unit.h"
#include "library/adapter_state.h"
#include "library/failure.h"
#include "library/options.h"
#include "library/transaction.h"

namespace mozavin::handles {

// One adapter as the system lists it; empty strings are what it does not
// give.
struct AdapterListing {
    std::string node;  // /dev/hidraw3, or the interface path on Windows
    std::string serial;
    std::string usbPath;
    std::string manufacturer;
    std::string product;
    std::string hidName;  // where the system gives it (Linux)
    std::string route;    // Linux: "hidraw", or the kernel driver's I2C bus
    bool accessible = false;
};

// What the sessions need of the system: fresh HID services for each one,
// the list of adapters, and the options every session starts with.
class HandlePlatform {
public:
    virtual ~HandlePlatform() = default;
    virtual std::unique_ptr<HidServices> MakeHidServices() = 0;
    // In the order discovery looks at them; nothing when they cannot be listed.
    virtual std::optional<std::vector<AdapterListing>> ListAdapters() = 0;
    virtual LibraryOptions StartingOptions() = 0;
};

// Whether name is one of the adapter's node, serial number, USB path,
// manufacturer or product.
bool NamesAdapter(const AdapterListing& adapter, const std::string& name);

inline constexpr std::size_t MaxTransfer = 255;

// One open adapter. Its messages go nowhere: every cause is returned.
class Session {
public:
    Session(std::unique_ptr<HidServices> hid, LibraryOptions options);
    // A session still open when it goes (its handle never closed) closes.
    ~Session() { unit_.Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    FailureReport Open();
    void Close();
    void SetTimeout(std::uint32_t milliseconds);
    Failure Write(std::uint8_t address, std::size_t count, const std::uint8_t* data);
    Failure Read(std::uint8_t address, std::size_t count, std::uint8_t* data);
    TransactionOutcome Transaction(std::span<const I2cMessage> messages);
    // The path the session opened ("" before an open succeeded).
    std::string OpenedPath();

private:
    class NoMessages final : public UserMessages {
    public:
        void ShowMessage(const std::string&) override {}
        void ShowError(const std::string&) override {}
    };

    Failure Cause(bool succeeded) const { return succeeded ? Failure::None : unit_.LastFailure().cause; }

    std::mutex mutex_;
    std::unique_ptr<HidServices> hid_;
    NoMessages messages_;
    AdapterState state_;
    LibraryOptions options_;
    I2C_Unit unit_;
};

using Handle = std::int32_t;

class HandleRegistry {
public:
    explicit HandleRegistry(HandlePlatform& platform) : platform_(platform) {}

    std::optional<std::vector<AdapterListing>> ListAdapters() { return platform_.ListAdapters(); }
    // Empty name: the adapter the twelve exports would open (the last one
    // found). Otherwise the last listed adapter that the name names, or the
    // name as a device path when none does.
    FailureReport Open(const std::string& name, Handle& handle);
    Failure Close(Handle handle);
    Failure SetTimeout(Handle handle, std::uint32_t milliseconds);
    Failure Write(Handle handle, std::uint8_t address, std::size_t count, const std::uint8_t* data);
    Failure Read(Handle handle, std::uint8_t address, std::size_t count, std::uint8_t* data);
    // Every message in one turn on the adapter (I2C_Unit::Transaction).
    TransactionOutcome Transaction(Handle handle, std::span<const I2cMessage> messages);
    // The listing of the adapter the handle has open, as it was at the open.
    Failure Describe(Handle handle, AdapterListing& adapter);

private:
    struct Entry {
        std::shared_ptr<Session> session;
        AdapterListing adapter;
    };
    std::shared_ptr<Session> Find(Handle handle);
    // With mutex_ held.
    Handle NextHandle();

    HandlePlatform& platform_;
    std::mutex mutex_;
    std::map<Handle, Entry> open_;
    Handle next_ = 1;
};

}  // namespace mozavin::handles
