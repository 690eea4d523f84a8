// SPDX-License-Identifier: MIT
// i2c-usb watch: reads a register again and again and prints each reading
// with its time.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/i2c-usb/bus_helpers.h"

namespace i2c_usb_tool {

namespace {

// 2026-05-04T12:34:56.789Z
std::string Timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day from going negative even before 1970.
    // For 12:34:56.789 the part left after removing the day is 45296789 ms, which hh_mm_ss splits
    // into its fields.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
    return text;
}

int RunWatch(const Invocation& invocation) {
    // ADDR and REG are required, while MODE and COUNT may each be left out, so four words can
    // still be wrong when none of them is a mode.
    ExpectArguments(Watch, invocation, 2, 4);
    std::vector<std::string_view> words = invocation.arguments;
    const std::uint8_t address = ParseAddress(invocation, words[0]);
    const std::uint8_t reg = ParseByte(words[1], "register");
    // An i2c-tools mode after the register: b a byte (the default), w a word.
    const std::optional<Mode> mode = words.size() > 2 ? ParseMode(words[2], "watch", "bw") : std::nullopt;
    // Dropping the mode from this local copy puts COUNT at index 2 in both forms: "0x48 0x00 w 10"
    // becomes "0x48 0x00 10".
    if (mode) words.erase(words.begin() + 2);
    if (words.size() > 3) throw UsageError("unexpected " + Quote(words[3]) + " after COUNT");
    const std::size_t width = mode == Mode::Word ? 2 : 1;
    const std::uint32_t count = words.size() > 2 ? ParseReadings(words[2]) : 0;  // 0: until stopped
    // The default of 1000 ms is also stated in the help texts of Watch, so change them together.
    const auto interval = invocation.Has("interval") ? ParseSeconds(invocation.options.find("interval")->second, "interval")
                                                     : std::chrono::milliseconds(1000);
    const bool csv = invocation.Has("csv");

    const Context& context = invocation.context;
    Connection connection(context);
    if (csv) context.out << "time,value" << std::endl;
    // Taken once the connection is made, so opening it does not use up part of the first interval.
    const auto start = context.system.now();
    for (std::uint32_t reading = 0; count == 0 || reading < count; ++reading) {
        // Due times count from the start, not from the previous reading, so the time spent reading
        // does not add up as drift. At 1000 ms, reading 3 is due at 3000 ms; if reading 2 ends at
        // 2040 ms, the wait is 960 ms. A late reading starts without a wait.
        const auto due = start + interval * reading;
        if (const auto now = context.system.now(); now < due) {
            // Rounded up so that a remainder of 0.4 ms asks for 1 ms, not for 0, which would read
            // before the due time.
            context.system.sleep(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
        const auto time = context.system.now();
        std::array<std::uint8_t, 2> bytes{};
        if (const Outcome outcome = connection.ReadRegister(address, reg, {bytes.data(), width}); !outcome) {
            // Message 0 is the write of the register byte; a later index means the read failed,
            // which gets its own wording.
            if (outcome.failedMessage == 0) {
                connection.Fail({.what = "write of register " + Hex(reg) + " to " + Hex(address)}, outcome);
            }
            connection.Fail({.what = "read of " + std::string(width == 2 ? "a word" : "register " + Hex(reg)) +
                                     " from " + (width == 2 ? "register " + Hex(reg) + " of " : "") + Hex(address)},
                            outcome);
        }
        // With bytes 0x34 0x12 the word is 0x1234, shown that way in plain output and as 4660 with
        // --csv.
        const std::uint16_t value = width == 2 ? WordOf(bytes) : bytes[0];
        const std::string shown = width == 2 ? HexWord(value) : Hex(bytes[0]);
        // Each line as soon as it is read, for a log or a plot that follows.
        context.out << Timestamp(time) << (csv ? ',' : ' ') << (csv ? std::to_string(value) : shown) << std::endl;
    }
    return 0;
}

}  // namespace

// The option names "interval" and "csv" must match the strings RunWatch looks up.
const Subcommand Watch{
    "watch",
    {{"ADDR REG [MODE] [COUNT]", "read a register again and again, with the time"}},
    {AnyAddress,
     {'\0', "interval", "S", "seconds between readings, up to 3 decimals (default 1)"},
     {'\0', "csv", "", "print \"time,value\" lines with the value in decimal"}},
    "Reads register REG of the chip at ADDR every S seconds (default 1),\n"
    "COUNT times or until stopped (Ctrl-C), and prints each reading at once\n"
    "on a line of its own: the time in UTC, then the value\n"
    "(2026-05-04T12:34:56.789Z 0x19). Modes: b a byte (the default); w a word,\n"
    "printed as 0x1234 with the first byte read as its low byte, as i2c-tools\n"
    "prints words. With --csv, a \"time,value\" header,\n"
    "then the time and the value in decimal, for a spreadsheet or a plot.\n"
    "Each reading is one transaction: a write of the register byte, then a\n"
    "read, each ending with a stop, that no other program can enter.\n"
    "Stops with exit status 1 at the first failure.\n",
    RunWatch};

}  // namespace i2c_usb_tool
