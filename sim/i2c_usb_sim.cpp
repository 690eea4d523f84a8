// SPDX-License-Identifier: MIT
// i2c-usb-sim: simulated USB-to-I2C adapters as real HID devices, through
// /dev/uhid (needs root and the uhid and hid-generic modules) or as USB
// devices on a virtual USB controller (needs root and the gadget modules).
// Each answers every output report with one input report, carrying the piece
// on a simulated I2C bus.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hid/simulated/dumped_chip.h"
#include "sim/gadget/gadget_device.h"
#include "sim/simulator_main.h"
#include "sim/uhid/uhid_device.h"

namespace {

using namespace mozavin::sim;
using mozavin::AdapterProductId;
using mozavin::AdapterVendorId;

// Turns the command line into a list of devices and serves them all from one poll loop.
// ParseOptions checks everything before the first device is made; Create then makes the devices
// one by one, and Run repeats Serve until a signal to stop. Serve is also the engine of
// WaitForNode, so devices already made go on answering while a new or replugged one waits for its
// node. A false from TakeSignal travels up through Serve, WaitForNode and Replug or Create, and
// means an orderly end, whereas failures are thrown.
constexpr auto NodeWait = std::chrono::seconds(10);

// The identity, the chips and the lengths come from PrintUsage.
const char* const UsageFormat =
    "usage: i2c-usb-sim [OPTIONS]\n"
    "Creates simulated I2C adapters as HID devices, prints them, answers their\n"
    "reports until SIGINT or SIGTERM, then removes them.\n"
    "Devices are created in the order of the options that add them; with none,\n"
    "one adapter %s.\n"
    "  --transport T       uhid: HID devices through /dev/uhid (default); gadget:\n"
    "                      USB devices (configfs HID gadgets, each on a controller\n"
    "                      of dummy_hcd of its own), answered on /dev/hidgN\n"
    "  --output-endpoint E gadget only: interrupt (default), or control: output\n"
    "                      reports come as SET_REPORT requests\n"
    "  --adapters N        add N adapters %s\n"
    "  --decoy VID:PID     add one device with that identity (hex), same reports\n"
    "  --chips LIST        the chips on every device's bus: KIND@ADDRESS,... with\n"
    "                      KIND eeprom, expander or sensor and ADDRESS the 7-bit\n"
    "                      address in hex, or none (default\n"
    "                      %s)\n"
    "  --chip-file FILE@ADDRESS  add a chip made from i2c-usb dump output or a\n"
    "                      capture, at the 7-bit ADDRESS in hex; repeatable\n"
    "  --input-length N    input report length with the id byte (default %zu)\n"
    "  --output-length N   output report length with the id byte (default %zu)\n"
    "  --serial LIST       serial numbers (the HID unique ids) of the devices, in\n"
    "                      the order they are created: S0,S1,...; an empty item\n"
    "                      or a missing one leaves that device without\n"
    "  --phys LIST         USB paths (the HID physical paths) of the devices, in\n"
    "                      the same order, each unique (default i2c-usb-sim/...);\n"
    "                      a gadget's comes from its controller\n"
    "  --delay MS          answer every report MS milliseconds late\n"
    "  --silent-after N    answer the first N reports of each device, then none\n"
    "  --frames            answer at the next whole millisecond, as a full-speed\n"
    "                      USB device answers in the next frame\n"
    "  --log FILE          append a line for each output report received:\n"
    "                      NODE LENGTH ADDRESS ack|nak DATA...,\n"
    "                      NODE LENGTH ADDRESS refused or\n"
    "                      NODE LENGTH ADDRESS silent (hex bytes; ADDRESS\n"
    "                      the report's address byte: A0 writes to 0x50)\n"
    "  -h, --help          this text\n"
    "SIGUSR1 unplugs every device at once (uhid: removes it; gadget: unbinds it\n"
    "from its controller) and prints \"removed\"; sent again, it plugs them back\n"
    "in, prints their lines anew, then \"plugged\". SIGUSR2 makes every device\n"
    "silent (no report is answered) and, sent again, makes them answer again;\n"
    "each time it prints \"silent\" or \"answering\".\n"
    "Prints one line per device,\n"
    "\"device INDEX VID:PID /dev/hidrawN input N output N usb-path PATH\",\n"
    "then \"ready\" once every node exists.\n";

void PrintUsage(std::FILE* to) {
    char identity[10];
    std::snprintf(identity, sizeof(identity), "%04x:%04x", AdapterVendorId, AdapterProductId);
    std::fprintf(to, UsageFormat, identity, identity, ChipListText(StandardChips()).c_str(),
                 std::size_t{DefaultReportLength}, std::size_t{DefaultReportLength});
}

enum class Transport { Uhid, Gadget };

struct Options {
    Transport transport = Transport::Uhid;
    OutputPath outputPath = OutputPath::InterruptEndpoint;
    std::vector<DeviceIdentity> devices;
    std::vector<ChipPlace> chips = StandardChips();
    std::vector<std::string> chipFiles;
    ReportLengths lengths;
    AnswerTiming timing;
    std::vector<std::string> serials;
    std::vector<std::string> physicalPaths;
    std::string logPath;
};

// Does not return, so the parsers can use a value right after checking it. Status 2 sets a wrong
// command line apart from asking for help, which ends with 0.
[[noreturn]] void Refuse(const std::string& message) {
    std::fprintf(stderr, "i2c-usb-sim: %s\n", message.c_str());
    PrintUsage(stderr);
    std::exit(2);
}

// Reads the whole text as one number in the given base and refuses it outside low to high, both
// included. In base 16 "A0" gives 160; in base 10 it is refused, because strtoul stops at the A.
unsigned long Number(const std::string& text, int base, unsigned long low, unsigned long high, const char* what) {
    char* end = nullptr;
    // strtoul reports overflow through errno but leaves it alone on success, so an older error has
    // to be cleared first.
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        Refuse(std::string(what) + " must be " + (base == 16 ? "hex " : "") + std::to_string(low) + " to " +
               std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

// Splits at the first colon: "0451:3411" gives the vendor 0x0451 and the product 0x3411. A second
// colon ends up in the product's text, where Number refuses it. The other fields keep their
// defaults until NameDevices.
DeviceIdentity ParseIdentity(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) Refuse("--decoy takes VID:PID in hex, not \"" + text + "\"");
    DeviceIdentity identity;
    identity.vendor = static_cast<std::uint16_t>(Number(text.substr(0, colon), 16, 0, 0xFFFF, "a vendor id"));
    identity.product = static_cast<std::uint16_t>(Number(text.substr(colon + 1), 16, 0, 0xFFFF, "a product id"));
    return identity;
}

std::vector<ChipPlace> ParseChips(const std::string& text) {
    std::string refusal;
    const auto chips = ParseChipList(text, refusal);
    if (!chips) Refuse("--chips: " + refusal);
    return *chips;
}

// Empty items are kept, because an item's position says which device it belongs to: "S0,,S2" gives
// three items and leaves the second device without a name.
std::vector<std::string> ParseList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The comparison includes the end of the text, so "S0," yields a second, empty item and empty
    // text yields one empty item.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Serial numbers and USB paths go to the devices in the order they are
// created; a USB path finds a device's node, so no two may share one.
void NameDevices(Options& options) {
    // This has to come first, as the loops below use an item's index as the index of a device.
    if (options.serials.size() > options.devices.size() || options.physicalPaths.size() > options.devices.size()) {
        Refuse("--serial and --phys name at most one item per device");
    }
    for (std::size_t i = 0; i < options.serials.size(); ++i) options.devices[i].serialNumber = options.serials[i];
    for (std::size_t i = 0; i < options.physicalPaths.size(); ++i) {
        const std::string& path = options.physicalPaths[i];
        // An empty item leaves the device's path as it is. It is skipped before the comparison, so
        // several devices may be left without a path of their own.
        if (path.empty()) continue;
        // Compares with the earlier items only, which is enough to meet each pair once.
        for (std::size_t j = 0; j < i; ++j) {
            if (options.physicalPaths[j] == path) Refuse("--phys gives \"" + path + "\" twice");
        }
        options.devices[i].physicalPath = path;
    }
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            PrintUsage(stdout);
            std::exit(0);
        }
        if (option == "--frames") {
            options.timing.frames = true;
            continue;
        }
        if (i + 1 >= argc) Refuse("unknown option or missing value: " + option);
        const std::string value = argv[++i];
        if (option == "--transport") {
            if (value != "uhid" && value != "gadget") Refuse("--transport takes uhid or gadget, not \"" + value + "\"");
            options.transport = value == "gadget" ? Transport::Gadget : Transport::Uhid;
        } else if (option == "--output-endpoint") {
            if (value != "interrupt" && value != "control") {
                Refuse("--output-endpoint takes interrupt or control, not \"" + value + "\"");
            }
            options.outputPath = value == "control" ? OutputPath::ControlEndpoint : OutputPath::InterruptEndpoint;
        } else if (option == "--adapters") {
            const auto count = Number(value, 10, 1, 64, "--adapters");
            options.devices.insert(options.devices.end(), count, DeviceIdentity{});
        } else if (option == "--decoy") {
            options.devices.push_back(ParseIdentity(value));
        } else if (option == "--chips") {
            options.chips = ParseChips(value);
        } else if (option == "--chip-file") {
            options.chipFiles.push_back(value);
            if (std::string refusal; !DumpedChipAt(value, refusal)) Refuse("--chip-file: " + refusal);
        } else if (option == "--input-length") {
            options.lengths.input = Number(value, 10, 2, 4096, "--input-length");
        } else if (option == "--output-length") {
            options.lengths.output = Number(value, 10, 2, 4096, "--output-length");
        } else if (option == "--serial") {
            options.serials = ParseList(value);
        } else if (option == "--phys") {
            options.physicalPaths = ParseList(value);
        } else if (option == "--delay") {
            options.timing.delay = std::chrono::milliseconds(Number(value, 10, 0, 600000, "--delay"));
        } else if (option == "--silent-after") {
            options.timing.answersBeforeSilence = Number(value, 10, 0, 100000000, "--silent-after");
        } else if (option == "--log") {
            options.logPath = value;
        } else {
            Refuse("unknown option: " + option);
        }
    }
    if (options.devices.empty()) options.devices.push_back(DeviceIdentity{});
    if (options.outputPath == OutputPath::ControlEndpoint && options.transport != Transport::Gadget) {
        Refuse("--output-endpoint is for --transport gadget");
    }
    NameDevices(options);
    return options;
}

Adapter MakeAdapter(const Options& options) {
    Adapter adapter(options.lengths.input);
    AttachChips(adapter, options.chips);
    for (const std::string& item : options.chipFiles) {
        std::string refusal;
        const auto chip = DumpedChipAt(item, refusal);
        if (chip) adapter.Attach(chip->first, chip->second);
    }
    return adapter;
}

class Simulator {
public:
    Simulator(const Options& options, int signals) : options_(options), signals_(signals) {
        if (!options.logPath.empty()) {
            // Opened for appending, so that lines from earlier runs stay in the file.
            logFile_ = std::fopen(options.logPath.c_str(), "a");
            if (logFile_ == nullptr) {
                throw std::runtime_error("cannot open " + options.logPath + ": " + std::strerror(errno));
            }
            log_ = std::make_unique<PieceLog>(logFile_);
        }
    }
    ~Simulator() {
        // The devices hold a plain pointer to the log, so they have to be gone before the file is
        // closed.
        devices_.clear();
        if (logFile_ != nullptr) std::fclose(logFile_);
    }

    // Creates the devices one after the other, each once the last one has
    // its node, so that their hidraw numbers follow their order. False when
    // a signal to stop came first.
    bool Create() {
        const std::string tag = std::to_string(getpid());
        for (const auto& identity : options_.devices) {
            const std::string index = std::to_string(devices_.size());
            if (options_.transport == Transport::Gadget) {
                // The gadget's configfs directory: one name, no slash.
                devices_.push_back(std::make_unique<GadgetDevice>("i2c-usb-sim-" + tag + "-" + index, identity,
                                                                  options_.lengths, MakeAdapter(options_), log_.get(),
                                                                  options_.timing, options_.outputPath));
            } else {
                devices_.push_back(std::make_unique<UhidDevice>(tag + "/" + index, identity, options_.lengths,
                                                                MakeAdapter(options_), log_.get(), options_.timing));
            }
            if (!WaitForNode(devices_.size() - 1)) return false;
        }
        std::printf("chips %s\nready\n", ChipListText(options_.chips).c_str());
        std::fflush(stdout);
        return true;
    }

    // Serves the devices' events until a signal to stop.
    void Run() {
        // -1 sets no limit of its own, so an idle simulator sleeps until a signal, a report or a
        // late answer.
        while (Serve(-1)) {
        }
    }

private:
    // Serves events until the device has its node, then prints its line.
    // False when a signal to stop came first.
    bool WaitForNode(std::size_t index) {
        // Each device gets the whole time to itself, since the deadline is set anew at every call.
        const auto deadline = std::chrono::steady_clock::now() + NodeWait;
        auto& device = *devices_[index];
        // Asking is part of the work: for a gadget, Node also opens the file on which its reports
        // arrive.
        while (device.Node().empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("device " + std::to_string(index) + " got no hidraw node (is " +
                                         (options_.transport == Transport::Gadget ? "usbhid" : "hid-generic") +
                                         " loaded?)");
            }
            // The appearance of a node need not wake the poll, so it is looked for again after 10
            // milliseconds at most. The other devices are served meanwhile.
            if (!Serve(10)) return false;
        }
        const DeviceIdentity& identity = device.Identity();
        std::printf("device %zu %04x:%04x /dev/%s input %zu output %zu usb-path %s\n", index, identity.vendor,
                    identity.product, device.Node().c_str(), device.Lengths().input, device.Lengths().output,
                    device.UsbPath().c_str());
        return true;
    }

    // Plugs every device back in, each once the last one has its node.
    bool Replug() {
        // In the order of creation, one at a time, as in Create, so that the new hidraw numbers
        // follow the devices' order again.
        for (std::size_t index = 0; index < devices_.size(); ++index) {
            devices_[index]->Replug();
            if (!WaitForNode(index)) return false;
        }
        return true;
    }

    // The wait that ends when the next late answer is due, or the caller's
    // (in milliseconds, -1 for none) when none is.
    std::optional<timespec> Wait(int timeoutMs) const {
        using namespace std::chrono;
        // Ends up as the earliest of the devices' next answers and the caller's limit, and stays
        // empty when there is none of them.
        std::optional<steady_clock::time_point> due;
        for (const auto& device : devices_) {
            const auto next = device->NextAnswerDue();
            if (next && (!due || *next < *due)) due = next;
        }
        // The limit becomes a point in time so that it can be compared with the answers: with 10
        // ms allowed and an answer due in 4 ms, the wait is 4 ms.
        if (timeoutMs >= 0) {
            const auto end = steady_clock::now() + milliseconds(timeoutMs);
            if (!due || end < *due) due = end;
        }
        // An empty result becomes a null pointer in Serve, with which ppoll waits without limit.
        if (!due) return std::nullopt;
        // An answer already overdue would give a negative time, which ppoll rejects as invalid; 0
        // makes it return at once.
        const auto left = std::max(duration_cast<nanoseconds>(*due - steady_clock::now()), nanoseconds(0));
        // Split into whole seconds and the rest: 1.5 seconds become 1 and 500000000. Nanoseconds
        // keep the wait exact where whole milliseconds would end it early or late.
        return timespec{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    }

    // False for a signal to stop.
    bool TakeSignal() {
        signalfd_siginfo info{};
        // Without a whole record there is no signal to act on, and true lets the loop go on.
        if (read(signals_, &info, sizeof(info)) != sizeof(info)) return true;
        if (info.ssi_signo == SIGUSR1) {
            // The same signal unplugs and plugs back in, so the flag has to change before the
            // branch is chosen.
            unplugged_ = !unplugged_;
            if (unplugged_) {
                for (const auto& device : devices_) device->Unplug();
                std::printf("removed\n");
            } else {
                // Replug serves events while it waits, so a signal to stop can come during it; the
                // false is passed on and "plugged" is not printed.
                if (!Replug()) return false;
                std::printf("plugged\n");
            }
        } else if (info.ssi_signo == SIGUSR2) {
            silent_ = !silent_;
            // Every device is given the common state rather than toggling its own, so they cannot
            // drift apart.
            for (const auto& device : devices_) device->SetSilent(silent_);
            std::printf("%s\n", silent_ ? "silent" : "answering");
        } else {
            return false;
        }
        std::fflush(stdout);
        return true;
    }

    // One round of waiting; false once SIGINT or SIGTERM has come.
    bool Serve(int timeoutMs) {
        // The signals' descriptor is always the first entry, whatever devices are present, so
        // fds[0] can be tested below without a search.
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        for (const auto& device : devices_) {
            // A device without an open file is left out. The positions in fds therefore do not
            // match those in devices_.
            if (device->Fd() >= 0) fds.push_back({device->Fd(), device->Events(), 0});
        }
        const auto wait = Wait(timeoutMs);
        // ppoll is used for its finer timeout; the null mask leaves the signal mask as it is.
        if (ppoll(fds.data(), fds.size(), wait ? &*wait : nullptr, nullptr) < 0) {
            // Nothing was reported, so the round ends here and the next one works out its wait
            // afresh.
            if (errno == EINTR) return true;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        // Signals go first, so that a stop is not held up by a stream of reports and an unplug
        // takes effect before more of them are answered.
        if ((fds[0].revents & POLLIN) && !TakeSignal()) return false;
        for (const auto& device : devices_) {
            // Every open device is tried without looking at revents: TakeSignal may have closed or
            // reopened files since the poll, and reads find nothing where nothing came.
            if (device->Fd() >= 0 && !device->HandleEvents()) {
                throw std::runtime_error("the device file of a device failed");
            }
            // Runs in every round and for every device, because a late answer falls due by the
            // clock and not through an event on the file.
            device->SendDueAnswers();
        }
        return true;
    }

    // Held by reference and read again by Create and WaitForNode, so the options must outlive this
    // object.
    const Options& options_;
    int signals_;
    std::FILE* logFile_ = nullptr;
    std::unique_ptr<PieceLog> log_;
    std::vector<std::unique_ptr<SimulatedDevice>> devices_;
    // What SIGUSR2 and SIGUSR1 toggle; both start as false, so the first signal of each kind
    // silences or unplugs.
    bool silent_ = false;
    bool unplugged_ = false;
};

}  // namespace

// The options are parsed before RunSimulator is entered, so a wrong command line or a call for
// help ends the program before any device exists.
int main(int argc, char** argv) {
    return mozavin::sim::RunSimulator<Simulator>("i2c-usb-sim", ParseOptions(argc, argv));
}
