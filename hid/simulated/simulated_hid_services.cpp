// SPDX-License-Identifier: MIT
#include "hid/simulated/simulated_hid_services.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

#include "hid/simulated/adapter_model.h"
#include "hid/simulated/dumped_chip.h"
#include "library/report_format.h"

namespace mozavin::simulated {

namespace {

constexpr std::string_view SettingName = "simulated";
// What comes before the chips: "simulated:eeprom@50".
constexpr std::string_view ChipsPrefix = "simulated:";
constexpr std::uint16_t VendorUsagePage = 0xFF00;
// A chip list's item for a chip made from a dump or a capture:
// "file:PATH@ADDRESS".
constexpr std::string_view FilePrefix = "file:";

// A chip that sits at an address byte.
using PlacedChip = std::pair<std::uint8_t, std::shared_ptr<sim::Chip>>;

// The chips of a chip list: its "file:" items loaded (dumped_chip.h), the
// others of the model's kinds; nothing with why in refusal.
std::optional<std::vector<PlacedChip>> ChipsOfList(const std::string& list, std::string& refusal) {
    std::vector<PlacedChip> chips;
    std::string kinds;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, end - start);
        start = end + 1;
        if (!item.starts_with(FilePrefix)) {
            kinds += (kinds.empty() ? "" : ",") + item;
            continue;
        }
        auto chip = sim::DumpedChipAt(item.substr(FilePrefix.size()), refusal);
        if (!chip) return std::nullopt;
        chips.push_back(std::move(*chip));
    }
    if (kinds.empty()) return chips;
    const auto places = sim::ParseChipList(kinds, refusal);
    if (!places) return std::nullopt;
    for (const sim::ChipPlace& place : *places) chips.emplace_back(place.addressByte, sim::MakeChip(place.kind));
    return chips;
}

}  // namespace

bool AsksForSimulated(const std::optional<std::string>& device) {
    return device && (*device == SettingName || device->starts_with(ChipsPrefix));
}

// One simulated adapter and its chips, shared by every connection to it.
class SimulatedBus {
public:
    explicit SimulatedBus(const std::vector<PlacedChip>& chips) {
        for (const auto& [addressByte, chip] : chips) adapter_.Attach(addressByte, chip);
    }

    std::vector<std::uint8_t> Answer(const std::uint8_t* output, std::size_t length) {
        const std::lock_guard lock(answering_);
        auto input = adapter_.Answer(output, length);
        // The model logs every piece for the tests; a long session would
        // grow that log without end.
        adapter_.ClearPieces();
        return input;
    }

    // Held by the connection whose transfer runs.
    std::timed_mutex turn;

private:
    std::mutex answering_;
    sim::Adapter adapter_;
};

namespace {

// The process's adapters, one per setting, kept for the life of the process
// so that the EEPROM keeps its contents between connections. Never
// destroyed: a connection may close from a static destructor.
class BusRegistry {
public:
    // The adapter of a setting, or null with why in refusal.
    std::shared_ptr<SimulatedBus> BusFor(const std::string& setting, std::string& refusal) {
        const std::lock_guard lock(mutex_);
        const auto found = buses_.find(setting);
        if (found != buses_.end()) return found->second;
        std::vector<PlacedChip> chips;
        for (const sim::ChipPlace& place : sim::StandardChips()) {
            chips.emplace_back(place.addressByte, sim::MakeChip(place.kind));
        }
        if (setting.starts_with(ChipsPrefix)) {
            auto named = ChipsOfList(setting.substr(ChipsPrefix.size()), refusal);
            if (!named) return nullptr;
            chips = std::move(*named);
        }
        return buses_[setting] = std::make_shared<SimulatedBus>(chips);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<SimulatedBus>> buses_;
};

BusRegistry& Registry() {
    static auto* registry = new BusRegistry;
    return *registry;
}

}  // namespace

SimulatedHidServices::SimulatedHidServices() = default;

SimulatedHidServices::~SimulatedHidServices() {
    for (auto& [handle, connection] : open_) {
        if (connection.locked) connection.bus->turn.unlock();
    }
}

DeviceSet SimulatedHidServices::PresentFor(const std::string& setting) {
    setting_ = setting;
    return TheSet;
}

bool SimulatedHidServices::GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) {
    if (!EnumInterface(set, index)) return false;
    path = setting_;
    return true;
}

// Inspection opens the adapter even when its chips cannot be read: the
// connection then says why.
DeviceHandle SimulatedHidServices::OpenDevice(const std::string& path, std::uint32_t& errorCode) {
    if (path != setting_) {
        errorCode = NoSuchAdapter;
        return InvalidDeviceHandle;
    }
    return Open(nullptr);
}

DeviceHandle SimulatedHidServices::OpenConnection(const std::string& path, std::uint32_t& errorCode) {
    if (path != setting_) {
        errorCode = NoSuchAdapter;
        return InvalidDeviceHandle;
    }
    auto bus = Registry().BusFor(path, refusal_);
    if (!bus) {
        errorCode = ChipsRefused;
        return InvalidDeviceHandle;
    }
    return Open(std::move(bus));
}

DeviceHandle SimulatedHidServices::Open(std::shared_ptr<SimulatedBus> bus) {
    const DeviceHandle handle = nextHandle_;
    nextHandle_ += 2;
    open_.emplace(handle, Connection{std::move(bus), std::nullopt, false});
    return handle;
}

void SimulatedHidServices::CloseDevice(DeviceHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) return;
    if (found->second.locked) found->second.bus->turn.unlock();
    open_.erase(found);
}

SimulatedHidServices::Connection* SimulatedHidServices::Find(DeviceHandle handle) {
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : &found->second;
}

bool SimulatedHidServices::GetAttributes(DeviceHandle handle, HidAttributes& attributes) {
    if (!OwnsHandle(handle)) return false;
    attributes = {AdapterVendorId, AdapterProductId};
    return true;
}

bool SimulatedHidServices::GetListedAttributes(DeviceSet set, std::uint32_t index, HidAttributes& attributes) {
    if (!EnumInterface(set, index)) return false;
    attributes = {AdapterVendorId, AdapterProductId};
    return true;
}

bool SimulatedHidServices::GetPreparsedData(DeviceHandle handle, PreparsedData& data) {
    if (!OwnsHandle(handle)) return false;
    data = ThePreparsedData;
    return true;
}

bool SimulatedHidServices::GetCaps(PreparsedData data, HidCapabilities& capabilities) {
    if (!OwnsPreparsedData(data)) return false;
    capabilities = {};
    capabilities.Usage = 1;
    capabilities.UsagePage = VendorUsagePage;
    capabilities.InputReportByteLength = sim::DefaultReportLength;
    capabilities.OutputReportByteLength = sim::DefaultReportLength;
    return true;
}

bool SimulatedHidServices::GetDeviceNames(DeviceHandle handle, HidDeviceNames& names) {
    if (!OwnsHandle(handle)) return false;
    names = {"", std::string(SettingName)};
    return true;
}

bool SimulatedHidServices::WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) {
    Connection* connection = Find(handle);
    if (connection == nullptr || !connection->bus) return Failed(HidFailure::Failed);
    connection->answer = connection->bus->Answer(report, length);
    return true;
}

// An input report comes only as the answer of an output report; without
// one, none ever comes.
bool SimulatedHidServices::ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) {
    Connection* connection = Find(handle);
    if (connection == nullptr) return Failed(HidFailure::Failed);
    if (!connection->answer) return Failed(HidFailure::TimedOut);
    const std::vector<std::uint8_t>& answer = *connection->answer;
    const std::size_t copied = std::min(length, answer.size());
    std::copy_n(answer.begin(), copied, report);
    std::fill(report + copied, report + length, std::uint8_t{0});
    connection->answer.reset();
    return true;
}

bool SimulatedHidServices::LockDevice(DeviceHandle handle) {
    Connection* connection = Find(handle);
    if (connection == nullptr || !connection->bus) return Failed(HidFailure::Failed);
    if (connection->locked) return true;
    if (timeoutMs_ == 0) {
        connection->bus->turn.lock();
    } else if (!connection->bus->turn.try_lock_for(std::chrono::milliseconds(timeoutMs_))) {
        return Failed(HidFailure::Busy);
    }
    connection->locked = true;
    return true;
}

void SimulatedHidServices::UnlockDevice(DeviceHandle handle) {
    Connection* connection = Find(handle);
    if (connection == nullptr || !connection->locked) return;
    connection->bus->turn.unlock();
    connection->locked = false;
}

std::string SimulatedHidServices::ErrorText(std::uint32_t errorCode) {
    switch (errorCode) {
        case NoSuchAdapter: return "no such simulated adapter";
        case ChipsRefused: return refusal_;
        default: return "";
    }
}

}  // namespace mozavin::simulated
