// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/capture_file.h"

#include <fstream>
#include <sstream>

#include "tools/i2c-usb/arguments.h"
#include "tools/i2c-usb/connection.h"
#include <map>

namespace i2c_usb_tool {

// Loads a capture into memory and settles which adapter's messages a command works on.
// ReadCaptureFile parses the whole text at once, and ChosenAdapter then counts the resulting
// messages per adapter number. A capture without messages is refused there.
std::vector<mozavin::CapturedMessage> ReadCaptureFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Failure{"cannot read the capture " + path};
    std::ostringstream text;
    text << file.rdbuf();
    std::string refusal;
    auto messages = mozavin::ReadCapture(text.str(), refusal);
    // A file that opens but does not parse is bad usage, while one that cannot be opened is a
    // Failure, so the two end with different exit statuses.
    if (!messages) throw UsageError(path + ", " + refusal);
    return std::move(*messages);
}

unsigned ChosenAdapter(const Invocation& invocation, const std::vector<mozavin::CapturedMessage>& messages) {
    std::map<unsigned, std::size_t> adapters;
    for (const mozavin::CapturedMessage& message : messages) ++adapters[message.adapter];
    if (adapters.empty()) throw UsageError("the capture holds no message");
    if (const auto chosen = invocation.options.find("adapter"); chosen != invocation.options.end()) {
        std::string_view word = chosen->second;
        // Both 1 and i2c-1 name adapter 1; ParseByte limits the number to 0 to 255.
        if (word.starts_with("i2c-")) word.remove_prefix(4);
        const std::uint8_t number = ParseByte(word, "adapter number");
        if (!adapters.contains(number)) throw UsageError("the capture has no line of i2c-" + std::to_string(number));
        return number;
    }
    if (adapters.size() > 1) {
        std::string names;
        // The map is ordered, so the names come out ascending; substr(1) below drops the first
        // one's leading space.
        for (const auto& entry : adapters) names += " i2c-" + std::to_string(entry.first);
        throw UsageError("the capture holds several adapters (" + names.substr(1) + "): choose one with --adapter N");
    }
    return adapters.begin()->first;
}

}  // namespace i2c_usb_tool
