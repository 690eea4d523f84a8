// SPDX-License-Identifier: MIT
// The library under real use, on the kernel's HID stack in the test VM: an
// adapter that goes silent or answers late, one unplugged during a wait,
// two programs sharing one adapter, a caller choosing among several
// adapters, the cause of each failure in errno, and where messages go.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MOZAVIN_I2C_USB.h"
#include "tests/vm/bus_calls.h"
#include "tests/vm/simulator_process.h"

// Drives the library's exported calls while a SimulatorProcess plays the adapters and environment
// variables carry the settings. The RealUse fixture gives the tests the same starting settings and
// closes the connection afterwards. A test then delays, silences, unplugs or locks an adapter and
// checks the result, often with errno, or looks at the pieces that reached the bus. Two tests need
// the library in other processes: one forks HammerInChild, the other steps a C program through
// pipes with CCaller. Since children inherit the environment, a setting meant for them has to be
// in place before they start.
extern char** environ;

namespace mozavin::vmtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The settings live in the process environment, so a value left by one test would reach the next
// one. SetUp therefore writes all three variables again rather than trusting what it finds.
class RealUse : public ::testing::Test {
protected:
    void SetUp() override {
        // The test that chooses among adapters ends with a choice that matches none; left in
        // place, it would make the opens of later tests fail.
        unsetenv("MOZAVIN_I2C_USB_DEVICE");
        // 200 ms keeps the time-out tests short and stays far below the 5 s of NoHang. Tests that
        // need another value set it before they open or before the next discovery.
        setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "200", 1);
        setenv("MOZAVIN_I2C_USB_MESSAGES", "stderr", 1);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so a test that stops halfway does not hand its open
        // connection to the next.
        I2C_USB_Close();
        unsetenv("MOZAVIN_I2C_USB_TIMEOUT_MS");
    }
};

TEST_F(RealUse, SilentAdapterFailsTheTransferWithinTheTimeoutAndIsRightOnceItAnswersAgain) {
    SimulatorProcess simulator({});
    ASSERT_TRUE(I2C_USB_Open());
    ASSERT_TRUE(Write(Expander, {0x5A}));

    // The write before this proves that the adapter answers, so the failure below can come only
    // from the silence.
    simulator.ToggleSilence();
    const auto start = Clock::now();
    Bytes port(1, 0xEE);
    // A successful call need not clear errno, so it is zeroed to show that the value checked below
    // was set by this read.
    errno = 0;
    EXPECT_FALSE(Read(Expander, port));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(Clock::now() - start, NoHang);
    EXPECT_TRUE(I2C_USB_Opened()) << "a failed transfer leaves the connection open";

    simulator.ToggleSilence();
    // 0x3C differs from the earlier 0x5A and from the buffer's 0xEE, so neither an old port value
    // nor an untouched buffer can pass for the right answer.
    EXPECT_TRUE(Write(Expander, {0x3C}));
    EXPECT_TRUE(Read(Expander, port));
    EXPECT_THAT(port, ElementsAre(0x3C));
}

// The write's answer comes after its piece timed out; the read that follows
// must get its own answer, not that one.
TEST_F(RealUse, LateAnswerIsNeverTakenForTheAnswerOfTheNextPiece) {
    // The delay is twice the fixture's time-out: the write gives up at about 200 ms, while its
    // answer is due at about 400 ms, when a later piece may already be waiting.
    SimulatorProcess simulator({"--delay", "400"});
    ASSERT_TRUE(I2C_USB_Open());
    errno = 0;
    EXPECT_FALSE(Write(Expander, {0x5A}));
    EXPECT_EQ(errno, ETIMEDOUT);

    // A longer time-out for the open connection, taken at the next discovery.
    setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "2000", 1);
    ASSERT_TRUE(I2C_USB_Present());
    Bytes port(1, 0xEE);
    EXPECT_TRUE(Read(Expander, port));
    EXPECT_THAT(port, ElementsAre(0x5A)) << "the expander took the write; its answer only came late";
}

TEST_F(RealUse, UnplugDuringAWaitWithoutTimeoutEndsTheTransfer) {
    setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "0", 1);
    SimulatorProcess simulator({});
    ASSERT_TRUE(I2C_USB_Open());
    simulator.ToggleSilence();
    // The launch policy matters: a deferred task would not start until get, and wait_for would
    // report deferred instead of timeout.
    auto transfer = std::async(std::launch::async, [] {
        Bytes port(1);
        const bool read = Read(Expander, port);
        // errno belongs to the thread, so it has to be picked up here in the worker. The read
        // stands in its own statement because the order in which the arguments of make_pair are
        // evaluated is not fixed.
        return std::make_pair(read, errno);
    });
    // 300 ms is longer than the fixture's 200 ms, so a read that still used that setting would
    // have ended by now and failed this check.
    ASSERT_EQ(transfer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "without a time-out the read waits";
    simulator.Unplug();
    ASSERT_EQ(transfer.wait_for(NoHang), std::future_status::ready);
    const auto [read, error] = transfer.get();
    EXPECT_FALSE(read);
    EXPECT_EQ(error, ENODEV);
}

// Two programs on one adapter, 1,000 transfers each: every answer is the
// program's own. The EEPROM holds one value everywhere, so its reads do not
// depend on where the other program left its pointer.
int HammerInChild(unsigned seed) {
    // 100 lies outside the range that wrong answers can give, as the return below stops at 99.
    if (!I2C_USB_Open()) return 100;
    int wrong = 0;
    const auto tell = [&](unsigned i, const char* what, const Bytes& got) {
        // Counts every wrong answer but prints the first three, so a broken run does not flood the
        // log.
        if (++wrong <= 3) {
            std::fprintf(stderr, "process %u, transfer %u: %s (errno %d, got %s)\n", seed, i, what, errno,
                         HexBytes(got).c_str());
        }
    };
    for (unsigned i = 0; i < 1000; ++i) {
        // The seed shifts the cycle: at i = 0 process 0 reads the expander and process 1 the
        // absent chip. Neighbouring transfers of the two thus tend to differ, and a swapped answer
        // shows up as a wrong value or a wrong errno.
        const unsigned kind = (i + seed) % 3;
        errno = 0;
        if (kind == 0) {
            Bytes port(1);
            if (!Read(Expander, port) || port[0] != 0x5A) tell(i, "expander read", port);
        } else if (kind == 1) {
            Bytes none(1);
            if (Read(Absent, none) || errno != ENXIO) tell(i, "read of an absent chip", none);
        } else {
            // Thirteen bytes take three pieces, of 6, 6 and 1 bytes, so this also covers a
            // transfer that needs several exchanges.
            Bytes cells(13);
            if (!Read(Eeprom, cells) || cells != Bytes(13, 0xC3)) tell(i, "EEPROM read", cells);
        }
    }
    I2C_USB_Close();
    if (wrong > 0) std::fprintf(stderr, "process %u: %d wrong answers of 1000\n", seed, wrong);
    // An exit status keeps eight bits, so 256 wrong answers would come out as 0 and look like
    // success without the cap.
    return wrong > 99 ? 99 : wrong;
}

TEST_F(RealUse, TwoProgramsOnOneAdapterEachGetOnlyTheirOwnAnswers) {
    // A transfer may have to wait for the other program, and a wait past the time-out fails with
    // EBUSY, which would count as a wrong answer here.
    setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "5000", 1);
    SimulatorProcess simulator({}, false);
    ASSERT_TRUE(I2C_USB_Open());
    ASSERT_TRUE(Write(Expander, {0x5A}));
    for (unsigned cell = 0; cell < 256; cell += 5) {
        Bytes piece{static_cast<unsigned char>(cell)};
        // The pointer stays at index 0 and five cells of 0xC3 follow, which fills one piece of
        // six. A seventh byte would start a new transaction and be taken as a pointer.
        piece.resize(6, 0xC3);
        ASSERT_TRUE(Write(Eeprom, piece));
    }
    // Closed before the fork so that each child opens a connection of its own instead of
    // inheriting this one.
    I2C_USB_Close();

    std::vector<pid_t> children;
    for (unsigned seed = 0; seed < 2; ++seed) {
        const pid_t child = fork();
        // _exit keeps the child from returning into the test, where it would run the destructors
        // of the parent's objects, the simulator among them.
        if (child == 0) _exit(HammerInChild(seed));
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers (100: no open) in process " << child;
    }
}

// Three adapters, named by node, serial number and USB path; the node that
// carried the piece tells which one was opened. A gadget's USB path is its
// controller's (the --phys given is for uhid).
TEST_F(RealUse, CallerChoosesTheAdapterByNodeSerialOrUsbPath) {
    SimulatorProcess simulator(
        {"--adapters", "3", "--serial", "SN-A,SN-B,SN-C", "--phys", "usb-0000:00:14.0-1/input0,usb-0000:00:14.0-2/"
                                                                  "input0,usb-0000:00:14.0-3/input0"});
    const auto& devices = simulator.Devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].usbPath, OnGadget() ? "usb-dummy_hcd.0-1/input0" : "usb-0000:00:14.0-1/input0");
    const struct {
        std::string choice;
        std::string node;
    } cases[] = {
        {"", devices[2].node},
        {"/dev/" + devices[0].node, devices[0].node},
        {"SN-B", devices[1].node},
        {devices[0].usbPath, devices[0].node},
        {"SN-C", devices[2].node},
    };
    for (const auto& c : cases) {
        if (c.choice.empty()) {
            unsetenv("MOZAVIN_I2C_USB_DEVICE");
        } else {
            setenv("MOZAVIN_I2C_USB_DEVICE", c.choice.c_str(), 1);
        }
        // Opens again without a close in between, so the new choice must also replace the
        // connection of the round before.
        ASSERT_TRUE(I2C_USB_Open()) << c.choice;
        simulator.TakePieces();
        ASSERT_TRUE(Write(Expander, {0x11})) << c.choice;
        const auto pieces = simulator.TakePieces();
        ASSERT_EQ(pieces.size(), 1u);
        // A log line starts with the node's name and a space, as in "NODE 65 4E ack 11"; the text
        // before the first space is the adapter that was used.
        EXPECT_EQ(pieces[0].substr(0, pieces[0].find(' ')), c.node) << c.choice;
    }

    // Three adapters are present, so this shows that a choice without a match does not fall back
    // to another one. The loop's last connection is still open here, and the failed open must
    // leave none.
    setenv("MOZAVIN_I2C_USB_DEVICE", "SN-NONE", 1);
    errno = 0;
    EXPECT_FALSE(I2C_USB_Present());
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(I2C_USB_Open());
    EXPECT_FALSE(I2C_USB_Opened());
}

// A C program that sees each cause through errno, driven step by step.
class CCaller {
public:
    // Takes the steps by value because argv points into these strings: they need writable storage
    // that stays put until posix_spawn returns.
    explicit CCaller(std::vector<std::string> steps) {
        const char* program = std::getenv("I2C_USB_ERRNO_CALLER");
        if (program == nullptr) throw std::runtime_error("I2C_USB_ERRNO_CALLER is not set");
        steps.insert(steps.begin(), program);
        std::vector<char*> argv;
        for (auto& step : steps) argv.push_back(step.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        // With close-on-exec the child keeps just the two ends that are duplicated onto its
        // standard streams. If it also held the write end of its own input, closing input_ would
        // not end a pause.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the C caller");
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // While the parent held this write end, Line would block after the program exits instead
        // of seeing the end of the output.
        close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
    }
    ~CCaller() {
        // Closed before waitpid: a program still in a pause gets end of file and runs on to its
        // end, whereas waiting first could block for good.
        close(input_);
        std::fclose(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // Blocks until the program has finished a step, since it flushes after each one. This keeps
    // the test and the program in step.
    std::string Line() {
        char line[256];
        if (std::fgets(line, sizeof(line), output_) == nullptr) return "(ended)";
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void Resume() { [[maybe_unused]] const ssize_t written = write(input_, "\n", 1); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};

TEST_F(RealUse, EachFailureCauseReachesACCallerInErrno) {
    {
        SimulatorProcess simulator({});
        // The second write step claims 5 bytes but gives 3 as the last index, where 5 bytes need
        // 4; hence EINVAL. The pauses hold the program while the test changes the adapter's state.
        CCaller caller({"read:4E:1", "open", "write:4E:5:3", "read:70:1", "read:4E:1", "pause", "read:4E:1", "pause",
                        "read:4E:1"});
        EXPECT_EQ(caller.Line(), "read:4E:1 0 ENOTCONN");
        EXPECT_EQ(caller.Line(), "open 1 -");
        EXPECT_EQ(caller.Line(), "write:4E:5:3 0 EINVAL");
        EXPECT_EQ(caller.Line(), "read:70:1 0 ENXIO");
        EXPECT_EQ(caller.Line(), "read:4E:1 1 -");

        // Another program holds the adapter past the time-out.
        const int held = open(("/dev/" + simulator.Devices()[0].node).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // The lock is taken before Resume, while the program still waits in its pause, so the next
        // read is certain to meet it.
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        caller.Resume();
        EXPECT_EQ(caller.Line(), "pause 1 -");
        EXPECT_EQ(caller.Line(), "read:4E:1 0 EBUSY");
        // Closing the descriptor drops the lock; otherwise the read after the next pause would
        // report EBUSY again instead of ETIMEDOUT.
        close(held);

        simulator.ToggleSilence();
        caller.Resume();
        EXPECT_EQ(caller.Line(), "pause 1 -");
        EXPECT_EQ(caller.Line(), "read:4E:1 0 ETIMEDOUT");
    }
    {
        SimulatorProcess simulator({});
        CCaller caller({"open", "pause", "read:4E:1", "open"});
        EXPECT_EQ(caller.Line(), "open 1 -");
        simulator.Unplug();
        caller.Resume();
        EXPECT_EQ(caller.Line(), "pause 1 -");
        EXPECT_EQ(caller.Line(), "read:4E:1 0 ENODEV");
        EXPECT_EQ(caller.Line(), "open 0 ENODEV") << "no adapter left to find";
    }
    {
        // Two bytes hold the status but no data, so a read has no room while a write still works.
        SimulatorProcess simulator({"--input-length", "2"});
        CCaller caller({"open", "read:4E:1", "write:4E:1:0"});
        EXPECT_EQ(caller.Line(), "open 1 -");
        EXPECT_EQ(caller.Line(), "read:4E:1 0 EMSGSIZE") << "an input report without room for data";
        EXPECT_EQ(caller.Line(), "write:4E:1:0 1 -");
    }
}

// With messages sent to standard error, a desktop's dialog program is never
// started, although a display answers and one is installed.
TEST_F(RealUse, MessagesGoWhereTheSettingSends) {
    // The guest's own /tmp takes a socket; the shared tree may not.
    const fs::path dir = fs::temp_directory_path() / ("messages-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path recorded = dir / "zenity-ran";
    {
        std::ofstream zenity(dir / "zenity");
        // Streaming a path puts it in quotes, so the shell sees one word as the target even if the
        // directory's name has a space.
        zenity << "#!/bin/sh\necho \"$@\" >> " << recorded << "\nexit 0\n";
    }
    fs::permissions(dir / "zenity", fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (dir.string() + ":" + savedPath).c_str(), 1);
    // A listening socket stands for the compositor.
    const int display = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "wayland-0").string();
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(bind(display, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections into the backlog, so a client can connect although nothing
    // here calls accept.
    ASSERT_EQ(listen(display, 4), 0);
    setenv("WAYLAND_DISPLAY", socketPath.c_str(), 1);

    // 202 is one more than the longest accepted report, so each open below fails and has a message
    // to deliver.
    SimulatorProcess simulator({"--output-length", "202"});
    const struct {
        const char* route;
        std::string standardError;
        bool dialog;
    } cases[] = {
        {"stderr", "real_use_test: Not enough room to store outgoing reports!\n", false},
        {"none", "", false},
        {"dialog", "", true},
    };
    for (const auto& c : cases) {
        // Removes the record of an earlier round, so that the file's presence tells of this round
        // alone.
        fs::remove(recorded);
        setenv("MOZAVIN_I2C_USB_MESSAGES", c.route, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(I2C_USB_Open());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standardError) << c.route;
        EXPECT_EQ(fs::exists(recorded), c.dialog) << c.route;
    }
    close(display);
    // Later tests share this environment, so the display and the search path are put back; SetUp
    // resets the message setting itself.
    unsetenv("WAYLAND_DISPLAY");
    setenv("PATH", savedPath.c_str(), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mozavin::vmtest
