// SPDX-License-Identifier: MIT
// A register read through the handle library, in the test VM: as one
// transaction (I2C_USBH_Transaction, one turn) against the write and the
// read it replaces (two turns), on the adapter that is attached (uhid, a
// USB gadget, or through the kernel driver's bus). The two take turns in
// short blocks, and the ratio is the median of the ratios within one turn
// of both, so that the host's drift between blocks does not enter it.
//
//   i2c_usb_register_bench LABEL
//
// Prints one table row named LABEL.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "MOZAVIN_I2C_USB_Handles.h"
#include "hid/simulated/adapter_model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char Eeprom = mozavin::sim::EepromAddress;
constexpr int Turns = 20;
constexpr int ReadsPerBlock = 50;

[[noreturn]] void Fail(const char* what, int32_t cause) {
    std::fprintf(stderr, "i2c_usb_register_bench: %s: %s\n", what, I2C_USBH_CauseText(cause));
    std::exit(1);
}

double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Microseconds per register read over one block.
double Block(const std::function<int32_t()>& readRegister) {
    const auto start = Clock::now();
    for (int i = 0; i < ReadsPerBlock; ++i) {
        if (const int32_t cause = readRegister(); cause != I2C_USBH_OK) Fail("register read", cause);
    }
    const std::chrono::duration<double, std::micro> took = Clock::now() - start;
    return took.count() / ReadsPerBlock;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: i2c_usb_register_bench LABEL\n");
        return 2;
    }
    int32_t handle = 0;
    if (const int32_t cause = I2C_USBH_Open(nullptr, &handle, nullptr); cause != I2C_USBH_OK) Fail("open", cause);
    unsigned char reg = 0x10;
    unsigned char value[2] = {};
    I2C_USBH_Message messages[] = {{Eeprom, 0, 1, &reg}, {Eeprom, 1, 2, value}};
    const auto transaction = [&] { return I2C_USBH_Transaction(handle, messages, 2, nullptr, nullptr); };
    const auto pair = [&] {
        if (const int32_t cause = I2C_USBH_Write(handle, Eeprom, 1, &reg); cause != I2C_USBH_OK) return cause;
        return I2C_USBH_Read(handle, Eeprom, 2, value);
    };

    std::vector<double> transactions, pairs, ratios;
    Block(transaction);  // the first calls settle the node
    for (int turn = 0; turn < Turns; ++turn) {
        transactions.push_back(Block(transaction));
        pairs.push_back(Block(pair));
        ratios.push_back(transactions.back() / pairs.back());
    }
    I2C_USBH_Close(handle);
    std::printf("%-34s %12.1f %12.1f %12.2f\n", argv[1], Median(transactions), Median(pairs), Median(ratios));
    return 0;
}
