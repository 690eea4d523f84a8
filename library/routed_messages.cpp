// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "library/user_messages.h"

namespace mozavin {

// Sends each user message to the platform's boxes, to standard error or nowhere. Both Show methods
// ask Route again for every message, so a changed variable counts from the next one; a reader in
// environment_ takes the place of the process's own environment.
MessageRoute RoutedMessages::Route() const {
    if (environment_ != nullptr) return ReadMessageRoute(environment_);
    return ReadMessageRoute([](const char* name) -> const char* { return std::getenv(name); });
}

void PrintMessageLine(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

void RoutedMessages::ShowMessage(const std::string& text) {
    switch (Route()) {
        case MessageRoute::Dialog: boxes_.ShowMessage(text); break;
        // Titled with the host program's name, while errors carry the fixed ErrorBoxTitle.
        case MessageRoute::StandardError: PrintMessageLine(HostProgramTitle(ExecutablePath()), text); break;
        case MessageRoute::None: break;
    }
}

void RoutedMessages::ShowError(const std::string& text) {
    switch (Route()) {
        case MessageRoute::Dialog: boxes_.ShowError(text); break;
        case MessageRoute::StandardError: PrintMessageLine(ErrorBoxTitle, text); break;
        case MessageRoute::None: break;
    }
}

}  // namespace mozavin
