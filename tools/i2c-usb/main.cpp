// SPDX-License-Identifier: MIT
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/i2c-usb/commands.h"

int main(int argc, char** argv) {
    // Skips the program's name; with argc 0 the range is empty instead of reversed.
    const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return i2c_usb_tool::Run(words, std::cout, std::cerr);
}
