// The library against the kernel's real HID stack, in the test VM: the time
// of one report exchange through I2C_USB_Write and I2C_USB_Read (6 bytes,
// one piece), through a bare write()+read() on the same hidraw node, and
// through hidapi's hidraw backend (hid_write + hid_read); and the time of a
// discovery, I2C_USB_Present against hid_enumerate(mozavin::AdapterVendorId, mozavin::AdapterProductId), with 1,
// 8 and 32 HID devices present. Prints a table of medians and ratios.
//
// Needs root, /dev/uhid and $I2C_USB_SIM: run it through scripts/vm-bench.sh.
#include <fcntl.h>
#include <hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "MOZAVIN_I2C_USB.h"
#include "library/report_format.h"
#include "sim/adapter_model.h"
#include "tests/vm/simulator_process.h"

namespace {

using mozavin::vmtest::SimulatorProcess;
using Clock = std::chrono::steady_clock;

namespace report = mozavin::report;
using mozavin::ChunkSize;
using mozavin::sim::EepromAddress;
using mozavin::sim::ExpanderAddress;
constexpr std::size_t ReportLength = mozavin::sim::DefaultReportLength;  // with the id byte
constexpr int Rounds = 6;                 // the methods take turns, so drift touches all alike
constexpr int ExchangesPerRound = 400;
constexpr int DiscoveriesPerRound = 20;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "i2c_usb_vm_bench: %s\n", message.c_str());
    std::exit(1);
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Runs one exchange count times and adds each one's time in microseconds.
void Measure(int count, const std::function<void()>& exchange, std::vector<double>& samples) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        exchange();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
}

// One piece as the library sends it: write 6 bytes to the expander, or ask
// the EEPROM for 6.
std::vector<unsigned char> OutputReport(bool read) {
    std::vector<unsigned char> report(ReportLength, 0);
    report[report::Address] = read ? (EepromAddress | report::ReadBit) : ExpanderAddress;
    report[report::PieceLength] = ChunkSize;
    if (!read) std::fill_n(report.begin() + report::Data, ChunkSize, 0x5A);
    return report;
}

struct ExchangeTimes {
    std::vector<double> library, bare, hidapi;
};

// Every method opens the node only for its own turn: hidraw hands each input
// report to every open file, so a file left open would queue answers that
// are not its own. The order of the methods turns with each round.
void MeasureExchanges(const std::string& path, bool reading, int round, ExchangeTimes& times) {
    const auto output = OutputReport(reading);
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    unsigned char input[ReportLength];

    const std::function<void()> methods[] = {
        [&] {
            if (I2C_USB_Open() != 1) Fail("I2C_USB_Open failed");
            Measure(ExchangesPerRound, [&] {
                const unsigned char ok =
                    reading ? I2C_USB_Read(EepromAddress, 6, data, 5) : I2C_USB_Write(ExpanderAddress, 6, data, 5);
                if (ok != 1) Fail("a library transfer failed");
            }, times.library);
            I2C_USB_Close();
        },
        [&] {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) Fail("cannot open " + path);
            Measure(ExchangesPerRound, [&] {
                if (write(fd, output.data(), output.size()) < 0 || read(fd, input, sizeof(input)) <= 0) {
                    Fail("a bare exchange failed");
                }
            }, times.bare);
            close(fd);
        },
        [&] {
            hid_device* device = hid_open_path(path.c_str());
            if (device == nullptr) Fail("hid_open_path failed on " + path);
            Measure(ExchangesPerRound, [&] {
                if (hid_write(device, output.data(), output.size()) < 0 ||
                    hid_read(device, input, sizeof(input)) <= 0) {
                    Fail("a hidapi exchange failed");
                }
            }, times.hidapi);
            hid_close(device);
        },
    };
    for (int i = 0; i < 3; ++i) methods[(round + i) % 3]();
}

void PrintExchangeRow(const char* name, const ExchangeTimes& times) {
    const double library = Median(times.library), bare = Median(times.bare), hidapi = Median(times.hidapi);
    std::printf("%-28s %10.1f %10.1f %10.1f %13.3f %15.3f\n", name, library, bare, hidapi, library / bare,
                library / hidapi);
}

struct DiscoveryTimes {
    std::vector<double> library, hidapi;
};

DiscoveryTimes MeasureDiscovery(int devices) {
    // One adapter among devices of another identity: both sides inspect all.
    std::vector<std::string> options{"--adapters", "1"};
    for (int i = 1; i < devices; ++i) options.insert(options.end(), {"--decoy", "1234:5678"});
    SimulatorProcess sim(options, false);
    DiscoveryTimes times;
    for (int round = 0; round < Rounds; ++round) {
        Measure(DiscoveriesPerRound, [] {
            if (I2C_USB_Present() != 1) Fail("I2C_USB_Present found no adapter");
        }, times.library);
        Measure(DiscoveriesPerRound, [] {
            hid_device_info* found = hid_enumerate(mozavin::AdapterVendorId, mozavin::AdapterProductId);
            if (found == nullptr) Fail("hid_enumerate found no adapter");
            hid_free_enumeration(found);
        }, times.hidapi);
    }
    return times;
}

}  // namespace

int main() {
    if (hid_init() != 0) Fail("hid_init failed");

    ExchangeTimes writes, reads;
    {
        SimulatorProcess sim({}, false);
        const std::string path = "/dev/" + sim.Devices().at(0).node;
        for (int round = 0; round < Rounds; ++round) {
            MeasureExchanges(path, false, round, writes);
            MeasureExchanges(path, true, round, reads);
        }
    }

    std::printf("Report exchange, median microseconds (%d exchanges per method)\n", Rounds * ExchangesPerRound);
    std::printf("%-28s %10s %10s %10s %13s %15s\n", "", "library", "bare", "hidapi", "library/bare",
                "library/hidapi");
    PrintExchangeRow("I2C_USB_Write, 6 bytes", writes);
    PrintExchangeRow("I2C_USB_Read, 6 bytes", reads);

    std::printf("\nDiscovery, median microseconds (%d calls each)\n", Rounds * DiscoveriesPerRound);
    std::printf("%-28s %10s %10s %15s %15s\n", "HID devices present", "Present", "hid_enum", "library/hidapi",
                "Present/device");
    for (const int devices : {1, 8, 32}) {
        const DiscoveryTimes times = MeasureDiscovery(devices);
        const double library = Median(times.library), hidapi = Median(times.hidapi);
        std::printf("%-28d %10.1f %10.1f %15.3f %15.1f\n", devices, library, hidapi, library / hidapi,
                    library / devices);
    }
    hid_exit();
    return 0;
}
