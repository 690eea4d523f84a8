// SPDX-License-Identifier: MIT
// i2c-usb-fuzz: one simulated adapter through /dev/uhid that misbehaves as
// told: unasked reports, floods, late answers and answers left out, with the
// simulator's chips behind it. Lists itself as i2c-usb-sim does, so that
// tests/vm/with-sim runs it (I2C_USB_SIM=.../i2c-usb-fuzz).
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/fuzz/fuzz_plan.h"
#include "sim/simulator_main.h"
#include "sim/uhid/uhid_device.h"

namespace {

using namespace mozavin::sim;
using Clock = FuzzPlan::Clock;

// Runs one uhid device whose output reports are answered here instead of by the device's own code,
// so that answers can be held back, dropped or mixed with unasked reports. Create lets UhidDevice
// serve the kernel until a hidraw node exists; Run then repeats Serve, which waits in poll for a
// signal, a kernel event or the next due time. Output queues an answer for the time FuzzPlan
// gives, SendDue sends it when that time has come, and strays go out through the same Send.
const char* const Usage =
    "usage: i2c-usb-fuzz [OPTIONS]\n"
    "One simulated adapter (0451:3411) through /dev/uhid with the standard chips;\n"
    "its EEPROM starts filled: the byte at offset N is N xor 0x5A. Besides\n"
    "answering each output report it:\n"
    "  --strays-per-second R  sends unasked reports at random times, R a second\n"
    "  --strays-after N       sends N unasked reports right after every answer\n"
    "  --delay MS             answers every report MS milliseconds late\n"
    "  --missing PERCENT      leaves that share of reports unanswered, at random\n"
    "  --flood N              sends N unasked reports at once...\n"
    "  --flood-every MS       ...every MS milliseconds\n"
    "  --burst N              sends N unasked reports at once on each SIGUSR2 and\n"
    "                         prints \"burst\"\n"
    "  --seed S               the seed of every random choice (default 1)\n"
    "  --input-length N       input report length with the id byte (default 65)\n"
    "  --output-length N      output report length with the id byte (default 65)\n"
    "  --transport uhid       the only one (tests/vm/with-sim passes it)\n"
    "An unasked report has status 0 and random data, as a good answer looks.\n"
    "SIGUSR1 removes the device (an unplug); SIGINT or SIGTERM end the program,\n"
    "which then prints \"outputs N answered N missing N strays N\".\n"
    "Prints \"device 0 0451:3411 /dev/hidrawN input N output N usb-path PATH\", then\n"
    "\"ready\".\n";

// Ends the program with status 2, so callers need no code for what would follow.
[[noreturn]] void Refuse(const std::string& message) {
    std::fprintf(stderr, "i2c-usb-fuzz: %s\n%s", message.c_str(), Usage);
    std::exit(2);
}

// The whole text has to be one decimal number: strtoul must stop at the terminating zero, so "12x"
// is refused. Empty text is tested by itself, because strtoul makes it 0 without reporting an
// error. errno is cleared first, as strtoul does not reset it after a success.
unsigned long Number(const std::string& text, unsigned long low, unsigned long high, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) {
        Refuse(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

struct Options {
    Misbehaviour misbehaviour;
    unsigned burst = 0;
    ReportLengths lengths;
};

Options ParseOptions(int argc, char** argv) {
    Options options;
    auto& m = options.misbehaviour;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        // Every option from here on takes a value. The test comes before argv[++i], because
        // argv[argc] is null and cannot become a string.
        if (i + 1 >= argc) Refuse("unknown option or missing value: " + option);
        const std::string value = argv[++i];
        if (option == "--strays-per-second") {
            // Only whole numbers are taken, so the rate is either 0, which means none, or at least
            // 1 a second.
            m.straysPerSecond = static_cast<double>(Number(value, 0, 100000, option.c_str()));
        } else if (option == "--strays-after") {
            m.straysAfterAnswer = static_cast<unsigned>(Number(value, 0, 1000, option.c_str()));
        } else if (option == "--delay") {
            m.delay = std::chrono::milliseconds(Number(value, 0, 600000, option.c_str()));
        } else if (option == "--missing") {
            m.missingPercent = static_cast<unsigned>(Number(value, 0, 100, option.c_str()));
        } else if (option == "--flood") {
            m.floodSize = static_cast<unsigned>(Number(value, 0, 100000, option.c_str()));
        } else if (option == "--flood-every") {
            // Floods need both options: FuzzPlan starts none while the size or the interval is
            // still at its default of 0.
            m.floodEvery = std::chrono::milliseconds(Number(value, 1, 600000, option.c_str()));
        } else if (option == "--burst") {
            options.burst = static_cast<unsigned>(Number(value, 0, 100000, option.c_str()));
        } else if (option == "--seed") {
            m.seed = static_cast<std::uint32_t>(Number(value, 0, 0xFFFFFFFF, option.c_str()));
        } else if (option == "--transport") {
            if (value != "uhid") Refuse("the fuzzing adapter has the transport uhid only");
        } else if (option == "--input-length") {
            // The lower limit of 2 leaves room for the id byte and the status byte that follows
            // it.
            options.lengths.input = Number(value, 2, UHID_DATA_MAX, option.c_str());
        } else if (option == "--output-length") {
            options.lengths.output = Number(value, 2, UHID_DATA_MAX, option.c_str());
        } else {
            Refuse("unknown option: " + option);
        }
    }
    return options;
}

// The standard chips, shared by the adapter that answers and the one the
// device is made with; the EEPROM filled with its pattern.
std::vector<std::pair<std::uint8_t, std::shared_ptr<Chip>>> MakeChips() {
    std::vector<std::pair<std::uint8_t, std::shared_ptr<Chip>>> chips;
    for (const auto& place : StandardChips()) {
        auto chip = MakeChip(place.kind);
        if (place.kind == ChipKind::Eeprom) {
            // One write carries the pointer and all 256 data bytes. Offset 0 gets 0x5A and offset
            // 0xFF gets 0xA5.
            std::vector<std::uint8_t> fill(257);
            fill[0] = 0;  // the word pointer
            for (unsigned offset = 0; offset < 256; ++offset) fill[offset + 1] = static_cast<std::uint8_t>(offset ^ 0x5A);
            chip->Write(fill.data(), fill.size());
        }
        chips.emplace_back(place.addressByte, chip);
    }
    return chips;
}

class Fuzzer {
public:
    // The plan's clock starts here and not when the node exists, so strays and floods that fall
    // due during Create go out together in the first round of Run.
    Fuzzer(const Options& options, int signals)
        : options_(options),
          signals_(signals),
          plan_(options.misbehaviour, Clock::now()),
          answering_(options.lengths.input) {
        // This adapter is moved into the device and answers while Create runs; answering_ takes
        // over afterwards. Both hold the same chip objects, so what is written through one is read
        // back through the other.
        Adapter made(options.lengths.input);
        for (const auto& [address, chip] : chips_) {
            made.Attach(address, chip);
            answering_.Attach(address, chip);
        }
        device_ = std::make_unique<UhidDevice>(std::to_string(getpid()) + "/0", DeviceIdentity{}, options.lengths,
                                               std::move(made), nullptr);
    }

    // Lets the device's own code take the kernel's first events until the
    // node exists; from then on every event is served here. False when a
    // signal to stop came first.
    bool Create() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (device_->Node().empty()) {
            if (Clock::now() > deadline) throw std::runtime_error("the device got no hidraw node");
            pollfd fds[] = {{signals_, POLLIN, 0}, {device_->Fd(), POLLIN, 0}};
            // The wait is short because the node's appearance need not raise an event on either
            // descriptor; Node() has to be asked again and again.
            if (poll(fds, 2, 10) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
            // After EINTR revents still holds the zeros set above, so no signal is read by
            // mistake.
            if ((fds[0].revents & POLLIN) && !TakeSignal()) return false;
            if (!device_->HandleEvents()) throw std::runtime_error("the uhid file failed");
        }
        std::printf("device 0 %04x:%04x /dev/%s input %zu output %zu usb-path %s\nready\n",
                    device_->Identity().vendor, device_->Identity().product, device_->Node().c_str(),
                    options_.lengths.input, options_.lengths.output, device_->UsbPath().c_str());
        // Output to a pipe is buffered in blocks, so without the flush a script waiting for
        // "ready" would not see it.
        std::fflush(stdout);
        return true;
    }

    void Run() {
        while (Serve()) {
        }
        std::printf("outputs %lu answered %lu missing %lu strays %lu\n", outputs_, answered_, missing_, strays_);
        std::fflush(stdout);
    }

private:
    // An answer waiting for its time. The delay is the same for every answer, so adding at the
    // back keeps answers_ sorted by at, and the front is the next one due. WaitMs and SendDue look
    // at the front alone; with differing delays they would miss an earlier answer further back.
    struct Due {
        Clock::time_point at;
        std::vector<std::uint8_t> input;  // with the report id in byte 0
    };

    bool Serve() {
        std::vector<pollfd> fds{{signals_, POLLIN, 0}};
        // An unplugged device has no entry, so the size of fds tells below whether fds[1] exists.
        if (device_->Fd() >= 0) fds.push_back({device_->Fd(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), WaitMs()) < 0) {
            // An interrupted wait is no failure; returning true starts a new round with a freshly
            // reckoned wait.
            if (errno == EINTR) return true;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        if ((fds[0].revents & POLLIN) && !TakeSignal()) return false;
        // An unasked report that fell due while reports came in goes first,
        // as it would from an adapter that sent it then.
        SendStrays(plan_.StraysDue(Clock::now()));
        // If TakeSignal has just unplugged the device, revents dates from before that. ReadEvents
        // asks the device for its descriptor again instead of using the one in fds, and a read
        // from a negative descriptor only fails.
        if (fds.size() > 1 && (fds[1].revents & POLLIN)) ReadEvents();
        SendDue();
        return true;
    }

    // The milliseconds until the earlier of the next stray and the next answer, or -1, with which
    // poll waits without limit, when neither is planned.
    int WaitMs() const {
        std::optional<Clock::time_point> next = plan_.NextStrayDue();
        if (!answers_.empty() && (!next || answers_.front().at < *next)) next = answers_.front().at;
        if (!next) return -1;
        // Rounded up, because with 0.4 ms left rounding down would give 0, and poll would return
        // at once, over and over, until the time came.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        // A time already past gives a negative count, which poll would take as no limit, so it
        // becomes 0.
        return static_cast<int>(std::max<long long>(left, 0));
    }

    // Takes events until read returns nothing or an error, so the descriptor has to be
    // non-blocking; otherwise the loop would hold up signals and due answers.
    void ReadEvents() {
        for (;;) {
            uhid_event event{};
            const ssize_t size = read(device_->Fd(), &event, sizeof(event));
            if (size <= 0) return;
            if (event.type == UHID_OUTPUT && event.u.output.rtype == UHID_OUTPUT_REPORT) {
                // The size comes from the event, so a report shorter than the configured length is
                // passed on as short as it came.
                Output(event.u.output.data, event.u.output.size);
            } else if (event.type == UHID_GET_REPORT || event.type == UHID_SET_REPORT) {
                // The kernel keeps the process that asked waiting for a reply to these requests
                // until a timeout, so they are not simply skipped.
                RefuseFeatureReport(device_->Fd(), event);
            }
        }
    }

    // The answer is worked out at once and only its sending waits. The chips have therefore
    // carried out the piece even when the plan then leaves its answer out, and the next report
    // already sees its effect.
    void Output(const std::uint8_t* data, std::size_t size) {
        ++outputs_;
        // Taken before the work on the bus, so that the delay counts from when the report was
        // read.
        const auto now = Clock::now();
        auto input = answering_.Answer(data, size);
        answering_.ClearPieces();
        const auto at = plan_.AnswerAt(now);
        if (!at) {
            ++missing_;
            return;
        }
        answers_.push_back({*at, std::move(input)});
    }

    void SendDue() {
        // Read once for the whole loop: an answer that falls due while others are being sent waits
        // for the next round.
        const auto now = Clock::now();
        while (!answers_.empty() && answers_.front().at <= now) {
            const auto& input = answers_.front().input;
            // The id in byte 0 is not sent; with an input length of 65, 64 bytes go to the kernel.
            Send(input.data() + 1, input.size() - 1);
            ++answered_;
            SendStrays(plan_.StraysAfterAnswer());
            // Removed last, because input refers to the data inside the front element.
            answers_.pop_front();
        }
        SendStrays(plan_.StraysDue(now));
    }

    void SendStrays(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            // Each stray gets fresh random data. The length leaves out the id byte, as for a real
            // answer.
            const auto stray = plan_.Stray(options_.lengths.input - 1);
            Send(stray.data(), stray.size());
            ++strays_;
        }
    }

    // Does nothing without a device. size must not exceed UHID_DATA_MAX, the room in the event;
    // the limit on --input-length keeps it within that.
    void Send(const std::uint8_t* data, std::size_t size) {
        if (device_->Fd() < 0) return;
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<std::uint16_t>(size);
        std::memcpy(event.u.input2.data, data, size);
        SendUhidEvent(device_->Fd(), event);
    }

    // False for a signal to stop.
    bool TakeSignal() {
        signalfd_siginfo info{};
        // Without a whole record there is no signal to act on, and true keeps the program running.
        if (read(signals_, &info, sizeof(info)) != sizeof(info)) return true;
        if (info.ssi_signo == SIGUSR1) {
            device_->Unplug();
            // Answers still queued were meant for the device just removed; left here they would go
            // on waking poll.
            answers_.clear();
            std::printf("removed\n");
        } else if (info.ssi_signo == SIGUSR2) {
            // The burst draws from the plan's generator, so the moment the signal comes changes
            // the random choices after it.
            SendStrays(options_.burst);
            std::printf("burst\n");
        } else {
            return false;
        }
        std::fflush(stdout);
        return true;
    }

    // Held by reference, so the options must outlive this object.
    const Options& options_;
    int signals_;
    FuzzPlan plan_;
    // Filled before the constructor's body runs, which attaches the chips to both adapters.
    std::vector<std::pair<std::uint8_t, std::shared_ptr<Chip>>> chips_ = MakeChips();
    Adapter answering_;
    std::unique_ptr<UhidDevice> device_;
    std::deque<Due> answers_;
    unsigned long outputs_ = 0, answered_ = 0, missing_ = 0, strays_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    return mozavin::sim::RunSimulator<Fuzzer>("i2c-usb-fuzz", ParseOptions(argc, argv));
}
