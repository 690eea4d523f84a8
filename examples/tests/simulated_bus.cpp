// SPDX-License-Identifier: MIT
// The twelve exports over one simulated adapter, as a shared library the
// examples run against on the host, with chips that behave as the real ones
// do where the examples must take care:
// - the EEPROM at 0x50 wraps a write at its page's end, takes 1 or 2 word
//   address bytes and does not acknowledge during its write cycle;
// - the temperature sensor at 0x48 reads the temperature that is set.
// Set by the environment when the library is loaded:
//   EXAMPLES_EEPROM=ADDRESS_BYTES,PAGE_SIZE,SIZE[,CYCLE]
//                   (default 1,8,256,2: a 24C02 whose write cycle lasts 2
//                   transactions, enough to need a poll; at most 255)
//   EXAMPLES_EEPROM_STATE=FILE  keeps the EEPROM's cells, address counter and
//                               write cycle in FILE, so that they outlive the
//                               process, as a chip's do: the CLI examples run
//                               i2c-usb once per transfer
//   EXAMPLES_HALF_DEGREES=N                      (default 51, 25.5 degrees)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hid/simulated/adapter_model.h"
#include "library/handles/handle_platform.h"
#include "tests/support/forwarding_hid_services.h"
#include "tests/support/simulated_platform.h"

namespace {

using mozavin::sim::Chip;

class PagedEeprom final : public Chip {
public:
    PagedEeprom(int addressBytes, std::size_t pageSize, std::size_t size, int writeCycle, std::string stateFile)
        : addressBytes_(addressBytes),
          pageSize_(pageSize),
          writeCycle_(writeCycle),
          memory_(size, 0xFF),
          stateFile_(std::move(stateFile)) {}

    bool Write(const std::uint8_t* data, std::size_t count) override {
        const Saved saved(*this);
        if (Busy()) return false;
        if (count < static_cast<std::size_t>(addressBytes_)) return true;
        std::size_t address = 0;
        for (int i = 0; i < addressBytes_; ++i) address = (address << 8) | data[i];
        counter_ = address % memory_.size();
        const std::size_t page = counter_ - counter_ % pageSize_;
        for (std::size_t i = static_cast<std::size_t>(addressBytes_); i < count; ++i) {
            memory_[counter_] = data[i];
            counter_ = page + (counter_ + 1 - page) % pageSize_;
        }
        if (count > static_cast<std::size_t>(addressBytes_)) busyFor_ = writeCycle_;
        return true;
    }

    bool Read(std::uint8_t* data, std::size_t count) override {
        const Saved saved(*this);
        if (Busy()) return false;
        for (std::size_t i = 0; i < count; ++i) {
            data[i] = memory_[counter_];
            counter_ = (counter_ + 1) % memory_.size();
        }
        return true;
    }

private:
    bool Busy() {
        if (busyFor_ == 0) return false;
        --busyFor_;
        return true;
    }

    // Loads the state file (when there is one) for a transaction and writes
    // it back after. The file: the write cycle's count, the address counter
    // (4 bytes, most significant first), the cells.
    class Saved {
    public:
        explicit Saved(PagedEeprom& chip) : chip_(chip) {
            if (chip_.stateFile_.empty()) return;
            std::ifstream in(chip_.stateFile_, std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            if (bytes.size() != HeaderSize + chip_.memory_.size()) return;  // none yet: a new chip
            chip_.busyFor_ = bytes[0];
            chip_.counter_ = 0;
            for (std::size_t i = 1; i < HeaderSize; ++i) chip_.counter_ = (chip_.counter_ << 8) | bytes[i];
            chip_.counter_ %= chip_.memory_.size();
            std::copy(bytes.begin() + HeaderSize, bytes.end(), chip_.memory_.begin());
        }
        ~Saved() {
            if (chip_.stateFile_.empty()) return;
            std::ofstream out(chip_.stateFile_, std::ios::binary | std::ios::trunc);
            out.put(static_cast<char>(chip_.busyFor_));
            for (int shift = 24; shift >= 0; shift -= 8) out.put(static_cast<char>(chip_.counter_ >> shift));
            out.write(reinterpret_cast<const char*>(chip_.memory_.data()),
                      static_cast<std::streamsize>(chip_.memory_.size()));
        }
        Saved(const Saved&) = delete;
        Saved& operator=(const Saved&) = delete;

    private:
        static constexpr std::size_t HeaderSize = 5;
        PagedEeprom& chip_;
    };

    int addressBytes_;
    std::size_t pageSize_;
    int writeCycle_;  // the transactions a write cycle lasts
    std::vector<std::uint8_t> memory_;
    std::string stateFile_;
    std::size_t counter_ = 0;
    int busyFor_ = 0;
};

std::shared_ptr<PagedEeprom> EepromFromEnvironment() {
    int addressBytes = 1, writeCycle = 2;
    unsigned pageSize = 8, size = 256;
    if (const char* setting = std::getenv("EXAMPLES_EEPROM")) {
        const int fields = std::sscanf(setting, "%d,%u,%u,%d", &addressBytes, &pageSize, &size, &writeCycle);
        if (fields < 3 || pageSize == 0 || size == 0 || size % pageSize != 0 || writeCycle < 0 || writeCycle > 255) {
            std::fprintf(stderr, "EXAMPLES_EEPROM=%s is not ADDRESS_BYTES,PAGE_SIZE,SIZE[,CYCLE]\n", setting);
            std::abort();
        }
    }
    const char* stateFile = std::getenv("EXAMPLES_EEPROM_STATE");
    return std::make_shared<PagedEeprom>(addressBytes, pageSize, size, writeCycle, stateFile ? stateFile : "");
}

[[gnu::constructor]] void AttachExampleChips() {
    auto& adapter = *mozavin::test::SimulatedHid().interfaces.at(0).adapter;
    adapter.Attach(0xA0, EepromFromEnvironment());
    auto sensor = std::make_shared<mozavin::sim::TemperatureSensor>();
    if (const char* halfDegrees = std::getenv("EXAMPLES_HALF_DEGREES")) {
        sensor->SetTemperature(static_cast<std::int16_t>(std::atoi(halfDegrees)));
    }
    adapter.Attach(0x90, sensor);
}

}  // namespace

// i2c-usb opens its adapter through the handle library's platform: here the
// same simulated adapter as the exports'.
namespace mozavin::handles {

HandlePlatform& ProcessHandlePlatform() {
    class OverTheExports final : public HandlePlatform {
    public:
        std::unique_ptr<HidServices> MakeHidServices() override {
            return std::make_unique<test::ForwardingHidServices>(test::SimulatedHid());
        }
        std::optional<std::vector<AdapterListing>> ListAdapters() override { return std::nullopt; }
        LibraryOptions StartingOptions() override { return EnvironmentOptions(); }
    };
    static OverTheExports platform;
    return platform;
}

}  // namespace mozavin::handles
