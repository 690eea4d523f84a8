// SPDX-License-Identifier: MIT
// The library's own cost: per report exchange of a transfer (building the
// output report, testing the status, copying a read piece), and of a
// discovery over many interfaces; and the heap allocations of a transfer,
// which must be none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/allocation_counter.h"
#include "library/I2C_Unit.h"
#include "sim/lean_hid_services.h"

namespace mozavin::bench {
namespace {

class NoMessages final : public UserMessages {
public:
    void ShowMessage(const std::string&) override {}
    void ShowError(const std::string&) override {}
};

using sim::EepromAddress;

// One adapter, opened, with reports of the usual length.
struct OpenAdapter {
    explicit OpenAdapter(std::size_t interfaces = 1) : hid(interfaces) {
        unit.StartUp();
        opened = unit.Open();
    }
    sim::LeanHidServices hid;
    NoMessages messages;
    AdapterState state;
    I2C_Unit unit{state, hid, messages};
    bool opened = false;
};

// Shared by both directions: counters per exchange and per transfer, and a
// failure when a transfer allocated or did not succeed.
template <typename Transfer>
void RunTransfers(benchmark::State& run, OpenAdapter& adapter, Transfer transfer) {
    if (!adapter.opened) {
        run.SkipWithError("the adapter did not open");
        return;
    }
    bool allSucceeded = true;
    const std::uint64_t exchangesBefore = adapter.hid.exchanges;
    const std::uint64_t allocationsBefore = AllocationsSoFar();
    for (auto _ : run) {
        const bool succeeded = transfer();
        benchmark::DoNotOptimize(succeeded);
        allSucceeded &= succeeded;
    }
    const std::uint64_t allocations = AllocationsSoFar() - allocationsBefore;
    const double exchanges = static_cast<double>(adapter.hid.exchanges - exchangesBefore);
    const double transfers = static_cast<double>(run.iterations());

    run.counters["exchanges"] = exchanges / transfers;
    run.counters["per_exchange"] = benchmark::Counter(exchanges, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    run.counters["allocs"] = static_cast<double>(allocations) / transfers;
    if (!allSucceeded) run.SkipWithError("a transfer failed");
    if (allocations != 0) run.SkipWithError("a transfer allocated heap memory");
}

void Write(benchmark::State& run) {
    const auto count = static_cast<std::uint8_t>(run.range(0));
    std::vector<std::uint8_t> data(count, 0x5A);
    OpenAdapter adapter;
    RunTransfers(run, adapter, [&] { return adapter.unit.Write(EepromAddress, count, data.data(), count - 1); });
}

void Read(benchmark::State& run) {
    const auto count = static_cast<std::uint8_t>(run.range(0));
    std::vector<std::uint8_t> data(count);
    OpenAdapter adapter;
    RunTransfers(run, adapter, [&] { return adapter.unit.Read(EepromAddress | 1, count, data.data(), count - 1); });
}

// The staged path: FillBuffer once per byte, then WriteWithBuffer.
void StagedWrite(benchmark::State& run) {
    const auto count = static_cast<std::uint8_t>(run.range(0));
    OpenAdapter adapter;
    RunTransfers(run, adapter, [&] {
        adapter.unit.ClearWriteBuffer();
        for (std::uint8_t i = 0; i < count; ++i) adapter.unit.FillBuffer(i);
        return adapter.unit.WriteWithBuffer(EepromAddress);
    });
}

// A discovery inspects every interface, the adapter last.
void Present(benchmark::State& run) {
    const auto interfaces = static_cast<std::size_t>(run.range(0));
    OpenAdapter adapter(interfaces);
    bool found = true;
    const std::uint64_t allocationsBefore = AllocationsSoFar();
    for (auto _ : run) found &= adapter.unit.Present();
    run.counters["allocs"] = static_cast<double>(AllocationsSoFar() - allocationsBefore) / static_cast<double>(run.iterations());
    run.counters["per_interface"] = benchmark::Counter(static_cast<double>(interfaces), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    run.SetComplexityN(static_cast<std::int64_t>(interfaces));
    if (!found) run.SkipWithError("the adapter was not found");
}

BENCHMARK(Write)->Arg(1)->Arg(6)->Arg(7)->Arg(129)->Arg(255);
BENCHMARK(Read)->Arg(1)->Arg(6)->Arg(7)->Arg(129)->Arg(255);
BENCHMARK(StagedWrite)->Arg(1)->Arg(129);
BENCHMARK(Present)->Arg(1)->Arg(16)->Arg(256)->Arg(1024)->Complexity(benchmark::oN);

}  // namespace
}  // namespace mozavin::bench

BENCHMARK_MAIN();
