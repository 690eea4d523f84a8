// SPDX-License-Identifier: MIT
// The main of a simulator program. The signals it acts on (SIGINT, SIGTERM,
// SIGUSR1, SIGUSR2) are blocked and read through one signalfd in its poll
// loop; a Program made from the options and that file is created and run.
// A failure ends the program with 1 and one line "NAME: WHAT" on stderr.
#pragma once

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace mozavin::sim {

template <typename Program, typename Options>
int RunSimulator(const char* name, const Options& options) {
    sigset_t mask;
    sigemptyset(&mask);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&mask, signal);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int signals = signalfd(-1, &mask, SFD_CLOEXEC);
    if (signals < 0) {
        std::fprintf(stderr, "%s: signalfd: %s\n", name, std::strerror(errno));
        return 1;
    }
    try {
        Program program(options, signals);
        if (program.Create()) program.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name, error.what());
        return 1;
    }
    return 0;
}

}  // namespace mozavin::sim
