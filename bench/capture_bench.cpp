// SPDX-License-Identifier: MIT
// What the capture costs a transfer: off (the setting absent, one test of a
// pointer) and on (a line formatted and appended to a file per message).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "bench/allocation_counter.h"
#include "library/I2C_Unit.h"
#include "sim/lean_hid_services.h"

namespace mozavin::bench {
namespace {

class Silent final : public UserMessages {
public:
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}
};

// A register read (its write, then a read of 2) in one transaction, with the
// capture going to file, or off without one.
void RegisterRead(benchmark::State& run, const std::optional<std::string>& file) {
    sim::LeanHidServices hid(1);
    Silent messages;
    AdapterState state;
    I2C_Unit unit(state, hid, messages, [file] {
        LibraryOptions options;
        options.capture = file;
        return options;
    });
    unit.StartUp();
    if (!unit.Open()) {
        run.SkipWithError("the adapter did not open");
        return;
    }
    std::uint8_t pointer = 0x10;
    std::uint8_t data[2] = {};
    const I2cMessage turn[] = {{sim::EepromAddress, false, &pointer, 1}, {sim::EepromAddress, true, data, 2}};
    const std::uint64_t allocationsBefore = AllocationsSoFar();
    bool allSucceeded = true;
    for (auto _ : run) {
        const bool succeeded = unit.Transaction(turn).cause == Failure::None;
        benchmark::DoNotOptimize(succeeded);
        allSucceeded &= succeeded;
    }
    const auto allocations = static_cast<double>(AllocationsSoFar() - allocationsBefore);
    run.counters["allocs"] = allocations / static_cast<double>(run.iterations());
    if (!allSucceeded) run.SkipWithError("a transfer failed");
}

void CaptureOff(benchmark::State& run) { RegisterRead(run, std::nullopt); }

void CaptureOn(benchmark::State& run) {
    const auto file = std::filesystem::temp_directory_path() / "i2c_bench.capture";
    std::filesystem::remove(file);
    RegisterRead(run, file.string());
    run.counters["bytes_per_turn"] =
        static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(run.iterations());
    std::filesystem::remove(file);
}

BENCHMARK(CaptureOff);
BENCHMARK(CaptureOn);

}  // namespace
}  // namespace mozavin::bench
