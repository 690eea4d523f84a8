// SPDX-License-Identifier: MIT
// One report exchange (a 1-byte write) through each library's exports, in
// the same run and over the same lean HID services: the twelve exports on
// their one state record, and a handle of the handle library, which adds the
// look-up of the handle and its session's lock.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/allocation_counter.h"
#include "library/MOZAVIN_I2C_USB.h"
#include "library/handles/MOZAVIN_I2C_USB_Handles.h"
#include "library/handles/handle_platform.h"
#include "library/platform.h"
#include "sim/lean_hid_services.h"

namespace mozavin {

namespace {
class NoMessages final : public UserMessages {
public:
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}
};
}  // namespace

// The twelve exports' platform in this program.
HidServices& PlatformHidServices() {
    static sim::LeanHidServices services;
    return services;
}
UserMessages& PlatformUserMessages() {
    static NoMessages messages;
    return messages;
}
void SetCallerError(const FailureReport&) {}
std::string ExecutablePath() { return "i2c_bench"; }

namespace handles {
namespace {
class LeanHandlePlatform final : public HandlePlatform {
public:
    std::unique_ptr<HidServices> MakeHidServices() override { return std::make_unique<sim::LeanHidServices>(); }
    std::optional<std::vector<AdapterListing>> ListAdapters() override { return std::vector<AdapterListing>{}; }
    LibraryOptions StartingOptions() override { return {}; }
};
}  // namespace

HandlePlatform& ProcessHandlePlatform() {
    static LeanHandlePlatform platform;
    return platform;
}
}  // namespace handles

namespace bench {
namespace {

template <typename Exchange>
void RunExchanges(benchmark::State& run, bool opened, Exchange exchange) {
    if (!opened) {
        run.SkipWithError("the adapter did not open");
        return;
    }
    bool allSucceeded = true;
    const std::uint64_t allocationsBefore = AllocationsSoFar();
    for (auto _ : run) {
        const bool succeeded = exchange();
        benchmark::DoNotOptimize(succeeded);
        allSucceeded &= succeeded;
    }
    run.counters["allocs"] =
        static_cast<double>(AllocationsSoFar() - allocationsBefore) / static_cast<double>(run.iterations());
    if (!allSucceeded) run.SkipWithError("an exchange failed");
}

const unsigned char Byte = 0x5A;

void ExchangeTwelveExports(benchmark::State& run) {
    LibraryUnit().StartUp();
    const bool opened = I2C_USB_Open() != 0;
    RunExchanges(run, opened, [] { return I2C_USB_Write(sim::EepromAddress, 1, &Byte, 0) != 0; });
    I2C_USB_Close();
}

void ExchangeHandle(benchmark::State& run) {
    int32_t handle = 0;
    const bool opened = I2C_USBH_Open(nullptr, &handle, nullptr) == I2C_USBH_OK;
    RunExchanges(run, opened, [handle] { return I2C_USBH_Write(handle, sim::EepromAddress, 1, &Byte) == I2C_USBH_OK; });
    I2C_USBH_Close(handle);
}

BENCHMARK(ExchangeTwelveExports);
BENCHMARK(ExchangeHandle);

}  // namespace
}  // namespace bench
}  // namespace mozavin
