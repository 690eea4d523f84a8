// SPDX-License-Identifier: MIT
// What a subcommand of i2c-usb is: its forms for the usage lines, its
// options, its help text and the function that runs it.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/i2c-usb/connection.h"

namespace i2c_usb_tool {

using Words = std::span<const std::string_view>;

// -x or --long, with a value when valueName is set. An option that exists in
// i2c-tools but not here has a refusal: the reason, given when it is used.
struct OptionRule {
    char shortName;             // '\0': long only
    std::string_view longName;  // "" : short only
    std::string_view valueName;
    std::string_view help;
    std::string_view refusal = {};
};

// The options every subcommand takes (and the tool takes before one).
extern const std::vector<OptionRule> CommonOptions;

struct Invocation {
    std::vector<std::string_view> arguments;
    // By OptionName (the long name, else the letter); a flag's value is "".
    std::map<std::string, std::string, std::less<>> options;
    Context& context;

    bool Has(std::string_view name) const { return options.contains(name); }
};

struct Subcommand {
    std::string_view name;
    struct Form {
        std::string_view words;  // what follows "i2c-usb NAME"
        std::string_view summary;
    };
    std::vector<Form> forms;
    std::vector<OptionRule> options;  // besides the common ones
    std::string_view help;
    int (*run)(const Invocation& invocation);
};

// The name an option is kept under: its long name, else its letter.
std::string OptionName(const OptionRule& rule);

// Checks the number of arguments against the subcommand's forms.
void ExpectArguments(const Subcommand& command, const Invocation& invocation, std::size_t least, std::size_t most);

// The subcommands that work on the bus, each in a file of its own
// (detect.cpp, ...), in the order help lists them.
extern const Subcommand Detect, Get, Set, Dump, Transfer, Watch;
// The commands on a capture (replay.cpp, capture_to_sr.cpp).
extern const Subcommand Replay, CaptureToSr;

// Every subcommand, in the order help lists them: those above, then list.
extern const std::array<const Subcommand*, 9> Subcommands;

}  // namespace i2c_usb_tool
