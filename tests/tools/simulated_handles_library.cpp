// SPDX-License-Identifier: MIT
// The handle library's exports over simulated adapters, as a shared library
// for the Python module's tests of its handle path, with functions of its
// own that attach and unplug the adapters and tell what each carried.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/handles/handle_platform.h"
#include "tests/handles/fake_handle_platform.h"
#include "tests/support/forwarding_hid_services.h"
#include "tests/tools/piece_lines.h"

namespace {

using mozavin::HidServices;
using mozavin::test::FakeHandlePlatform;

FakeHandlePlatform& World() {
    static FakeHandlePlatform world;
    return world;
}

// The paths of the adapters attached last, and their simulated adapters.
std::vector<std::pair<std::string, mozavin::sim::Adapter*>>& Attached() {
    static std::vector<std::pair<std::string, mozavin::sim::Adapter*>> attached;
    return attached;
}

// A meeting of two threads inside the library: the first report sent after
// SimulatedHandlesMeet waits there until another thread sends one, so that
// it is met only when the caller lets two calls run at once.
struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    bool armed = false;
    bool waiting = false;
    bool second = false;
    bool met = false;
    std::thread::id first;

    void Arrive() {
        std::unique_lock hold(mutex);
        if (!armed) return;
        if (!waiting) {
            waiting = true;
            first = std::this_thread::get_id();
            // The bound only keeps a serialising caller from hanging.
            met = arrived.wait_for(hold, std::chrono::seconds(5), [this] { return second; });
            armed = false;
        } else if (std::this_thread::get_id() != first) {
            second = true;
            arrived.notify_all();
        }
    }
};

Meeting& TheMeeting() {
    static Meeting meeting;
    return meeting;
}

// Owns the services it forwards to; a base so that they exist before the
// forwarding part is made.
struct OwnedServices {
    std::unique_ptr<HidServices> owned;
};

class MeetingServices final : private OwnedServices, public mozavin::test::ForwardingHidServices {
public:
    explicit MeetingServices(std::unique_ptr<HidServices> inner)
        : OwnedServices{std::move(inner)}, ForwardingHidServices(*owned) {}
    bool WriteReport(mozavin::DeviceHandle handle, const std::uint8_t* report, std::size_t length) override {
        TheMeeting().Arrive();
        return ForwardingHidServices::WriteReport(handle, report, length);
    }
};

}  // namespace

namespace mozavin::handles {

// Called once, at the registry's first use.
HandlePlatform& ProcessHandlePlatform() {
    FakeHandlePlatform& world = World();
    world.decorate = [](std::unique_ptr<HidServices> inner) -> std::unique_ptr<HidServices> {
        return std::make_unique<MeetingServices>(std::move(inner));
    };
    return world;
}

}  // namespace mozavin::handles

// Unplugs the adapters attached before and attaches count fresh ones with
// fresh standard chips: adapter N (from 0) at "/sim/hidN", tag "N": serial
// "SN-N", USB path "usb-N/input0", manufacturer "Maker N", product
// "Adapter N".
extern "C" void SimulatedHandlesAttach(int count) {
    for (const auto& [path, adapter] : Attached()) World().Unplug(path);
    Attached().clear();
    for (int n = 0; n < count; ++n) {
        const std::string path = "/sim/hid" + std::to_string(n);
        Attached().emplace_back(path, &World().AddAdapter(path, std::to_string(n)));
    }
}

// Unplugs adapter index.
extern "C" void SimulatedHandlesUnplug(int index) {
    World().Unplug(Attached().at(static_cast<std::size_t>(index)).first);
}

// The pieces adapter index carried on the bus since it was attached, as
// CopyPieceLines gives them.
extern "C" std::size_t SimulatedHandlesPieces(int index, char* text, std::size_t size) {
    return mozavin::test::CopyPieceLines(Attached().at(static_cast<std::size_t>(index)).second->Pieces(), text, size);
}

// The time-out the last session's services were given, in milliseconds; -1
// before any.
extern "C" std::int64_t SimulatedHandlesTimeoutMs() {
    const auto& made = World().made;
    if (made.empty() || !made.back()->timeoutMs) return -1;
    return static_cast<std::int64_t>(*made.back()->timeoutMs);
}

// The next report sent waits (up to 5 s) for another thread's; then
// SimulatedHandlesMet tells whether it came.
extern "C" void SimulatedHandlesMeet() {
    std::lock_guard hold(TheMeeting().mutex);
    TheMeeting().armed = true;
    TheMeeting().waiting = TheMeeting().second = TheMeeting().met = false;
}

extern "C" int SimulatedHandlesMet() {
    std::lock_guard hold(TheMeeting().mutex);
    return TheMeeting().met ? 1 : 0;
}
