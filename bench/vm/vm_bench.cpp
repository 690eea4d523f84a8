// SPDX-License-Identifier: MIT
// The library against the kernel's real HID stack, in the test VM.
//
//   i2c_usb_vm_bench exchanges NODE LABEL
//     The time of one report exchange through I2C_USB_Write and I2C_USB_Read
//     (6 bytes, one piece), through a bare write()+read() on the same hidraw
//     node, and through hidapi's hidraw backend (hid_write + hid_read), on
//     an adapter that is already there (uhid, a USB gadget, or one attached
//     over USB/IP). The methods take turns in short blocks, and each ratio
//     is the median of the ratios within one turn of all three, so that the
//     host's drift between blocks does not enter it. Prints one table row
//     per transfer, named LABEL.
//   i2c_usb_vm_bench discovery
//     The time of a discovery, I2C_USB_Present against hid_enumerate, with
//     1, 8 and 32 HID devices of the simulator ($I2C_USB_SIM, uhid) present.
//
// Needs root: run it through scripts/vm-bench.sh.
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
#include "hid/simulated/adapter_model.h"
#include "tests/vm/simulator_process.h"

namespace {

using mozavin::vmtest::SimulatorProcess;
using Clock = std::chrono::steady_clock;

namespace report = mozavin::report;
using mozavin::PieceSize;
using mozavin::sim::EepromAddress;
using mozavin::sim::ExpanderAddress;
constexpr std::size_t ReportLength = mozavin::sim::DefaultReportLength;  // with the id byte
constexpr int Rounds = 6;  // of the discovery: the methods take turns, so drift touches all alike
constexpr int DiscoveriesPerRound = 20;
constexpr int Turns = 20;  // of the exchanges: each method runs one block a turn
constexpr int ExchangesPerBlock = 100;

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
    report[report::Length] = PieceSize;
    if (!read) std::fill_n(report.begin() + report::Data, PieceSize, 0x5A);
    return report;
}

struct ExchangeTimes {
    std::vector<double> library, bare, hidapi;             // every exchange
    std::vector<double> libraryToBare, libraryToHidapi;  // one ratio of medians a turn
};

// Every method opens the node only for its own turn: hidraw hands each input
// report to every open file, so a file left open would queue answers that
// are not its own. The order of the methods turns with each round.
void MeasureExchanges(const std::string& path, bool reading, int round, ExchangeTimes& times) {
    const auto output = OutputReport(reading);
    unsigned char data[6] = {1, 2, 3, 4, 5, 6};
    unsigned char input[ReportLength];
    ExchangeTimes turn;

    const std::function<void()> methods[] = {
        [&] {
            if (I2C_USB_Open() != 1) Fail("I2C_USB_Open failed");
            Measure(ExchangesPerBlock, [&] {
                const unsigned char ok =
                    reading ? I2C_USB_Read(EepromAddress, 6, data, 5) : I2C_USB_Write(ExpanderAddress, 6, data, 5);
                if (ok != 1) Fail("a library transfer failed");
            }, turn.library);
            I2C_USB_Close();
        },
        [&] {
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) Fail("cannot open " + path);
            Measure(ExchangesPerBlock, [&] {
                if (write(fd, output.data(), output.size()) < 0 || read(fd, input, sizeof(input)) <= 0) {
                    Fail("a bare exchange failed");
                }
            }, turn.bare);
            close(fd);
        },
        [&] {
            hid_device* device = hid_open_path(path.c_str());
            if (device == nullptr) Fail("hid_open_path failed on " + path);
            Measure(ExchangesPerBlock, [&] {
                if (hid_write(device, output.data(), output.size()) < 0 ||
                    hid_read(device, input, sizeof(input)) <= 0) {
                    Fail("a hidapi exchange failed");
                }
            }, turn.hidapi);
            hid_close(device);
        },
    };
    for (int i = 0; i < 3; ++i) methods[(round + i) % 3]();
    const double library = Median(turn.library);
    times.libraryToBare.push_back(library / Median(turn.bare));
    times.libraryToHidapi.push_back(library / Median(turn.hidapi));
    for (auto [from, to] : {std::pair{&turn.library, &times.library}, std::pair{&turn.bare, &times.bare},
                            std::pair{&turn.hidapi, &times.hidapi}}) {
        to->insert(to->end(), from->begin(), from->end());
    }
}

void PrintExchangeRow(const std::string& name, const ExchangeTimes& times) {
    std::printf("%-34s %10.1f %10.1f %10.1f %13.3f %15.3f\n", name.c_str(), Median(times.library),
                Median(times.bare), Median(times.hidapi), Median(times.libraryToBare), Median(times.libraryToHidapi));
}

// A file held open for the whole run, never read, keeps the device's input
// running between the blocks as a program that uses the adapter would: on a
// USB device, the last file's close makes usbhid stop its input transfer
// (an unlink, which the USB/IP export of the VM's kernel did not survive
// hundreds of times) and the next open waits usbhid's settle time. hidraw
// drops what no longer fits in its queue; that costs every method alike.
void BenchExchanges(const std::string& path, const std::string& label) {
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (holder < 0) Fail("cannot open " + path);
    ExchangeTimes writes, reads;
    // Warm-up: the first exchanges pay for page faults and caches.
    ExchangeTimes warmUp;
    MeasureExchanges(path, false, 0, warmUp);
    for (int turn = 0; turn < Turns; ++turn) {
        MeasureExchanges(path, false, turn, writes);
        MeasureExchanges(path, true, turn, reads);
    }
    PrintExchangeRow(label + ", write 6 bytes", writes);
    PrintExchangeRow(label + ", read 6 bytes", reads);
    close(holder);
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

void BenchDiscovery() {
    std::printf("Discovery, median microseconds (%d calls each)\n", Rounds * DiscoveriesPerRound);
    std::printf("%-28s %10s %10s %15s %15s\n", "HID devices present", "Present", "hid_enum", "library/hidapi",
                "Present/device");
    for (const int devices : {1, 8, 32}) {
        const DiscoveryTimes times = MeasureDiscovery(devices);
        const double library = Median(times.library), hidapi = Median(times.hidapi);
        std::printf("%-28d %10.1f %10.1f %15.3f %15.1f\n", devices, library, hidapi, library / hidapi,
                    library / devices);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(mode == "exchanges" && argc == 4) && !(mode == "discovery" && argc == 2)) {
        std::fprintf(stderr, "usage: i2c_usb_vm_bench exchanges NODE LABEL | discovery\n");
        return 2;
    }
    if (hid_init() != 0) Fail("hid_init failed");
    if (mode == "exchanges") {
        BenchExchanges(argv[2], argv[3]);
    } else {
        BenchDiscovery();
    }
    hid_exit();
    return 0;
}
