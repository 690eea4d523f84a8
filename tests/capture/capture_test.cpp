// SPDX-License-Identifier: MIT
// The capture: its line format read back, and what the core writes to it on
// the fake HID services, from one thread and from two on two adapters, and
// what a crash leaves in it.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "library/I2C_Unit.h"
#include "library/capture.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The line without its time and process, which differ from run to run.
std::string Fields(const std::string& line) { return line.substr(line.find(": ") + 2); }

std::vector<std::string> FieldLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(Fields(line));
    return lines;
}

class CaptureFormatTest : public ::testing::Test {};

TEST_F(CaptureFormatTest, EachKindOfLineReadsBackAsWritten) {
    struct Case {
        std::string line;
        bool read;
        Bytes bytes;
        Failure cause;
        std::size_t done;
        bool skipped;
    };
    const Case cases[] = {
        {"1.000001 pid=7: i2c-0 #0 a=050 f=0000 l=2 [00-10] ok", false, {0x00, 0x10}, Failure::None, 0, false},
        {"1.000001 pid=7: i2c-0 #1 a=050 f=0001 l=3 [de-ad-ff] ok", true, {0xde, 0xad, 0xff}, Failure::None, 0, false},
        {"2.5 pid=7: i2c-3 #0 a=011 f=0000 l=1 [00] NotAcknowledged done=0", false, {0x00}, Failure::NotAcknowledged, 0,
         false},
        {"2.5 pid=7: i2c-3 #0 a=050 f=0001 l=10 [01-02-03-04-05-06] TimedOut done=6", true,
         {1, 2, 3, 4, 5, 6}, Failure::TimedOut, 6, false},
        {"2.5 pid=7: i2c-3 #1 a=050 f=0001 l=4 [] skipped", true, {}, Failure::None, 0, true},
    };
    for (const Case& c : cases) {
        std::string refusal;
        const auto message = ParseCaptureLine(c.line, refusal);
        ASSERT_TRUE(message) << refusal;
        EXPECT_EQ(message->read, c.read) << c.line;
        EXPECT_EQ(message->bytes, c.bytes) << c.line;
        EXPECT_EQ(message->cause, c.cause) << c.line;
        EXPECT_EQ(message->done, c.done) << c.line;
        EXPECT_EQ(message->skipped, c.skipped) << c.line;
        EXPECT_EQ(CaptureLine(*message), c.line + "\n");
    }
}

TEST_F(CaptureFormatTest, RefusesLinesThatDoNotHoldTogether) {
    const char* const lines[] = {
        "",
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=2 [00] ok",            // fewer bytes than a write's length
        "1.0 pid=7: i2c-0 #0 a=050 f=0001 l=2 [00] ok",            // a read done with fewer bytes
        "1.0 pid=7: i2c-0 #0 a=080 f=0000 l=1 [00] ok",            // not a 7-bit address
        "1.0 pid=7: i2c-0 #0 a=050 f=0002 l=1 [00] ok",            // unknown flags
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=0 [] ok",              // empty message
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [00] Broken done=0", // unknown cause
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [00] NotAcknowledged done=1",  // done all of it, yet failed
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [0] ok",             // half a byte
        "1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [00] ok trailing",
    };
    for (const char* line : lines) {
        std::string refusal;
        EXPECT_FALSE(ParseCaptureLine(line, refusal)) << line;
        EXPECT_FALSE(refusal.empty());
    }
}

TEST_F(CaptureFormatTest, AFileSkipsCommentsAndNamesItsFirstBadLine) {
    std::string refusal;
    const auto messages = ReadCapture(
        "# a comment\n\n1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [00] ok\r\n1.0 pid=7: i2c-0 #1 a=050 f=0001 l=1 [aa] ok\n",
        refusal);
    ASSERT_TRUE(messages) << refusal;
    EXPECT_EQ(messages->size(), 2u);
    EXPECT_FALSE(ReadCapture("1.0 pid=7: i2c-0 #0 a=050 f=0000 l=1 [00] ok\nnonsense\n", refusal));
    EXPECT_THAT(refusal, HasSubstr("line 2:"));
}

// The names are the core's causes as library/failures.txt lists them.
TEST_F(CaptureFormatTest, CauseNamesAreThoseOfTheListOfCauses) {
    std::istringstream table(ReadText(I2C_USB_FAILURES_TABLE));
    std::size_t index = 1;  // after None
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_EQ(FailureName(static_cast<Failure>(index)), name);
        EXPECT_EQ(FailureNamed(name), static_cast<Failure>(index));
        ++index;
    }
    EXPECT_EQ(index, 12u);
}

// The variable, as every setting: a value turns it on, empty or absent off.
TEST_F(CaptureFormatTest, TheSettingIsReadFromItsVariable) {
    static const char* value = nullptr;
    const auto read = [](const char* name) -> const char* {
        return std::string_view(name) == "MOZAVIN_I2C_USB_CAPTURE" ? value : nullptr;
    };
    value = "/tmp/run.cap";
    EXPECT_EQ(ReadOptions(read).capture, "/tmp/run.cap");
    value = "";
    EXPECT_EQ(ReadOptions(read).capture, std::nullopt);
    value = nullptr;
    EXPECT_EQ(ReadOptions(read).capture, std::nullopt);
}

// A unit over one fake adapter (standard chips) that captures to a file of
// the test's own.
struct CapturingAdapter {
    explicit CapturingAdapter(const std::filesystem::path& file, const std::string& path = "/dev/adapter")
        : unit(state, hid, messages, [file] {
              LibraryOptions options;
              options.capture = file.string();
              return options;
          }) {
        hid.interfaces.push_back(test::AdapterInterface(path));
        unit.StartUp();
    }
    AdapterState state;
    test::FakeHidServices hid;
    test::RecordingMessages messages;
    I2C_Unit unit;
};

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = std::filesystem::path(::testing::TempDir()) /
               (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".capture");
        std::filesystem::remove(file);
    }
    void TearDown() override { std::filesystem::remove(file); }
    std::filesystem::path file;
};

TEST_F(CaptureTest, EachMessageOfATurnIsALineWithWhatItMoved) {
    CapturingAdapter adapter(file);
    ASSERT_TRUE(adapter.unit.Open());
    // Two pieces, each led by its word address: 0x11 to 0x15 land at 0x10.
    Bytes write{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};
    ASSERT_TRUE(adapter.unit.Write(0xA0, static_cast<std::uint8_t>(write.size()), write.data(), 9));
    Bytes pointer{0x11};
    Bytes read(3);
    const I2cMessage turn[] = {{0xA0, false, pointer.data(), 1}, {0xA0, true, read.data(), 3}};
    ASSERT_EQ(adapter.unit.Transaction(turn).cause, Failure::None);
    EXPECT_THAT(FieldLines(ReadText(file)),
                ElementsAre("i2c-0 #0 a=050 f=0000 l=10 [10-11-12-13-14-15-16-17-18-19] ok",
                            "i2c-0 #0 a=050 f=0000 l=1 [11] ok", "i2c-0 #1 a=050 f=0001 l=3 [12-13-14] ok"));
}

TEST_F(CaptureTest, AFailedMessageHasItsCauseAndThoseAfterItAreSkipped) {
    CapturingAdapter adapter(file);
    ASSERT_TRUE(adapter.unit.Open());
    Bytes pointer{0x00};
    Bytes read(2);
    const I2cMessage absent[] = {{0x22, false, pointer.data(), 1}, {0x22, true, read.data(), 2}};
    EXPECT_EQ(adapter.unit.Transaction(absent).cause, Failure::NotAcknowledged);
    // The second piece of a read gets no answer: the first piece's bytes are done.
    adapter.hid.silentReads = {adapter.hid.Count("ReadReport") + 2};
    Bytes longRead(8);
    const I2cMessage silent[] = {{0xA0, true, longRead.data(), 8}, {0xA0, false, pointer.data(), 1}};
    EXPECT_EQ(adapter.unit.Transaction(silent).cause, Failure::TimedOut);
    EXPECT_THAT(FieldLines(ReadText(file)),
                ElementsAre("i2c-0 #0 a=011 f=0000 l=1 [00] NotAcknowledged done=0",
                            "i2c-0 #1 a=011 f=0001 l=2 [] skipped",
                            "i2c-0 #0 a=050 f=0001 l=8 [00-00-00-00-00-00] TimedOut done=6",
                            "i2c-0 #1 a=050 f=0000 l=1 [00] skipped"));
}

TEST_F(CaptureTest, OffWritesNothing) {
    AdapterState state;
    test::FakeHidServices hid;
    test::RecordingMessages messages;
    I2C_Unit unit(state, hid, messages, [] { return LibraryOptions{}; });
    hid.interfaces.push_back(test::AdapterInterface("/dev/adapter"));
    unit.StartUp();
    ASSERT_TRUE(unit.Open());
    Bytes data{0x00};
    ASSERT_TRUE(unit.Write(0xA0, 1, data.data(), 0));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Two threads, each on an adapter of its own, append to one file: every
// line is whole, and each adapter's lines are in the order its turns ran.
TEST_F(CaptureTest, TwoThreadsOnTwoAdaptersKeepEveryLineWholeAndInOrder) {
    constexpr int Turns = 300;
    const auto run = [this](const std::string& path) {
        CapturingAdapter adapter(file, path);
        ASSERT_TRUE(adapter.unit.Open());
        for (int turn = 0; turn < Turns; ++turn) {
            Bytes data{static_cast<std::uint8_t>(turn), static_cast<std::uint8_t>(turn >> 8)};
            Bytes read(2);
            const I2cMessage messages[] = {{0xA0, false, data.data(), 2}, {0xA0, true, read.data(), 2}};
            ASSERT_EQ(adapter.unit.Transaction(messages).cause, Failure::None);
        }
    };
    std::thread first(run, "/dev/first");
    std::thread second(run, "/dev/second");
    first.join();
    second.join();

    std::string refusal;
    const auto captured = ReadCapture(ReadText(file), refusal);
    ASSERT_TRUE(captured) << refusal;
    ASSERT_EQ(captured->size(), 2u * 2 * Turns);
    std::map<unsigned, std::vector<const CapturedMessage*>> byAdapter;
    for (const CapturedMessage& message : *captured) byAdapter[message.adapter].push_back(&message);
    ASSERT_EQ(byAdapter.size(), 2u);
    for (const auto& [number, lines] : byAdapter) {
        ASSERT_EQ(lines.size(), 2u * Turns);
        for (int turn = 0; turn < Turns; ++turn) {
            const CapturedMessage& write = *lines[2 * turn];
            EXPECT_EQ(write.index, 0u);
            EXPECT_EQ(write.bytes, (Bytes{static_cast<std::uint8_t>(turn), static_cast<std::uint8_t>(turn >> 8)}));
            EXPECT_EQ(lines[2 * turn + 1]->index, 1u);
        }
    }
}

// The line is in the file when the call returns: a process that dies right
// after it leaves it there.
TEST_F(CaptureTest, ACrashAfterATransferLosesNoLine) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        CapturingAdapter adapter(file);
        Bytes data{0x05, 0x42};
        if (!adapter.unit.Open() || !adapter.unit.Write(0xA0, 2, data.data(), 1)) _exit(1);
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_THAT(FieldLines(ReadText(file)), ElementsAre("i2c-0 #0 a=050 f=0000 l=2 [05-42] ok"));
}

}  // namespace
}  // namespace mozavin
