// SPDX-License-Identifier: MIT
#include "tests/vm/simulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts the simulator as a child process, follows its standard output through a pipe and steers
// it with signals. The constructor spawns it and reads the listing up to "ready"; device lines met
// on the way fill devices_. Unplug, Replug and the destructor depend on that list to know which
// /dev nodes must vanish or come back. With the builtin transport no child is started, so pid_ and
// listing_ stay -1 and the destructor has nothing to stop.
extern char** environ;

namespace mozavin::vmtest {

namespace {

constexpr auto ReadyWait = std::chrono::seconds(30);
constexpr auto NodeGoneWait = std::chrono::seconds(10);

std::string SimulatorPath() {
    const char* path = std::getenv("I2C_USB_SIM");
    if (path == nullptr || *path == '\0') throw std::runtime_error("I2C_USB_SIM is not set");
    return path;
}

// "device 3 0451:3411 /dev/hidraw3 input 65 output 65 usb-path P"
SimDevice ParseDevice(const std::string& line) {
    std::istringstream words(line);
    std::string device, index, identity, path, input, inputLength, output, outputLength, usbPathWord, usbPath;
    words >> device >> index >> identity >> path >> input >> inputLength >> output >> outputLength >> usbPathWord >>
        usbPath;
    const std::string prefix = "/dev/hidraw";
    if (path.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected listing line: " + line);
    return {identity, path.substr(5), static_cast<unsigned>(std::stoul(path.substr(prefix.size()))), usbPath};
}

}  // namespace

std::string Transport() {
    const char* transport = std::getenv("I2C_USB_TRANSPORT");
    // An empty variable counts as unset.
    return transport == nullptr || *transport == '\0' ? "uhid" : transport;
}

bool OnGadget() { return Transport() == "gadget"; }
bool OnBuiltin() { return Transport() == "builtin"; }

std::string HexBytes(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%02X", byte);
        if (!text.empty()) text += ' ';
        text += hex;
    }
    return text;
}

SimulatorProcess::SimulatorProcess(std::vector<std::string> options, bool logPieces) {
    // The library's own simulated adapter: no process, no device, no log.
    if (OnBuiltin()) {
        setenv("MOZAVIN_I2C_USB_DEVICE", "simulated", 1);
        return;
    }
    static int started = 0;
    const std::string simulator = SimulatorPath();
    std::vector<std::string> arguments{simulator};
    if (logPieces) {
        // Process id plus counter keep logs apart, both between test programs running at once and
        // between simulators of one program.
        logPath_ = "/tmp/i2c-usb-sim-" + std::to_string(getpid()) + "-" + std::to_string(++started) + ".log";
        std::remove(logPath_.c_str());
        arguments.insert(arguments.end(), {"--log", logPath_});
    }
    // A transport named in the options wins over the environment's.
    if (std::find(options.begin(), options.end(), "--transport") == options.end()) {
        arguments.insert(arguments.end(), {"--transport", Transport()});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    // argv points into the strings of arguments, which must therefore stay unchanged until the
    // spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on its
    // standard output lacks the flag and survives.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, simulator.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this end stayed open here, read would never report end of file after the child's exit.
    close(pipeFds[1]);
    listing_ = pipeFds[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + simulator);
    }

    WaitForLine("ready");
}

// Takes whole lines from pending_ before reading more. Text after the expected line stays there
// for the next call, and so does a half-received line such as "rea" until its rest arrives.
void SimulatorProcess::WaitForLine(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + ReadyWait;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind("device ", 0) == 0) devices_.push_back(ParseDevice(line));
            if (line == expected) return;
        }
        // Recomputed each round, so that a stream of other lines cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{listing_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            throw std::runtime_error("i2c-usb-sim did not say \"" + expected + "\" in time");
        }
        char buffer[512];
        const ssize_t got = read(listing_, buffer, sizeof(buffer));
        if (got <= 0) throw std::runtime_error("i2c-usb-sim ended before it said \"" + expected + "\"");
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // A device left behind would spoil the next test's discovery.
        try {
            WaitForNodesGone();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            // An exception must not leave a destructor, so the reason is printed before the
            // program ends.
            std::abort();
        }
    }
    if (listing_ >= 0) close(listing_);
    if (!logPath_.empty()) std::remove(logPath_.c_str());
}

std::vector<std::string> SimulatorProcess::TakePieces() {
    if (logPath_.empty()) return {};
    std::ifstream log(logPath_);
    log.seekg(static_cast<std::streamoff>(logOffset_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
        // The extra 1 is the newline that getline drops: a 20-character line moves the offset by
        // 21.
        logOffset_ += line.size() + 1;
    }
    return lines;
}

void SimulatorProcess::Unplug() {
    kill(pid_, SIGUSR1);
    WaitForNodesGone();
}

void SimulatorProcess::Replug() {
    // Cleared before the signal, since WaitForLine appends the new device lines; old nodes would
    // otherwise stay first in Devices().
    devices_.clear();
    kill(pid_, SIGUSR1);
    WaitForLine("plugged");
}

void SimulatorProcess::ToggleSilence() {
    // Flipped first to choose the word to wait for: the first call expects "silent", the second
    // "answering". A SIGUSR2 sent by other means would put the flag out of step.
    silent_ = !silent_;
    kill(pid_, SIGUSR2);
    WaitForLine(silent_ ? "silent" : "answering");
}

void SimulatorProcess::WaitForNodesGone() {
    // One deadline covers all devices together; an empty list returns at once.
    const auto deadline = std::chrono::steady_clock::now() + NodeGoneWait;
    for (const auto& device : devices_) {
        while (access(("/dev/" + device.node).c_str(), F_OK) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("/dev/" + device.node + " is still there");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace mozavin::vmtest
