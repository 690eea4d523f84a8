// SPDX-License-Identifier: MIT
// i2c-usb over the core and one simulated adapter (standard chips), with
// the capture on: a capture replayed, on the same chips and on a changed
// one; a chip made from a dump, and from a capture, dumped again.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hid/simulated/dumped_chip.h"
#include "tests/support/forwarding_hid_services.h"
#include "tests/support/simulated_platform.h"
#include "tools/i2c-usb/commands.h"

namespace i2c_usb_tool {
namespace {

using mozavin::test::SimulatedHid;
using ::testing::HasSubstr;

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class CaptureTool : public ::testing::Test {
protected:
    void SetUp() override {
        SimulatedHid() = mozavin::test::FakeHidServices{};
        SimulatedHid().interfaces.push_back(mozavin::test::AdapterInterface("/sim/adapter0"));
        for (const char* name : {"MOZAVIN_I2C_USB_DEVICE", "MOZAVIN_I2C_USB_TRACE", "MOZAVIN_I2C_USB_CAPTURE"}) {
            unsetenv(name);
        }
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        directory = std::filesystem::path(::testing::TempDir()) / ("capture-tool-" + test);
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
        capture = directory / "run.cap";
    }
    void TearDown() override {
        unsetenv("MOZAVIN_I2C_USB_CAPTURE");
        std::filesystem::remove_all(directory);
    }

    Result Run(std::vector<std::string_view> words) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = i2c_usb_tool::Run(words, out, err, system);
        return {status, out.str(), err.str()};
    }
    std::string Ok(std::vector<std::string_view> words) {
        const Result result = Run(words);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }
    // A command run with the capture on.
    std::string Captured(std::vector<std::string_view> words) {
        setenv("MOZAVIN_I2C_USB_CAPTURE", capture.c_str(), 1);
        const std::string out = Ok(words);
        unsetenv("MOZAVIN_I2C_USB_CAPTURE");
        return out;
    }
    void Attach(std::uint8_t address, const std::string& file) {
        std::string refusal;
        auto chip = mozavin::sim::LoadDumpedChip(file, address, refusal);
        ASSERT_NE(chip, nullptr) << refusal;
        SimulatedHid().interfaces.at(0).adapter->Attach(static_cast<std::uint8_t>(address << 1), chip);
    }

    std::filesystem::path directory;
    std::filesystem::path capture;
    System system{[] { return std::optional<std::vector<AdapterInfo>>(std::vector<AdapterInfo>{}); },
                  [] { return std::make_unique<mozavin::test::ForwardingHidServices>(SimulatedHid()); },
                  [] { return std::chrono::system_clock::now(); }, [](std::chrono::milliseconds) {}};
};

// Register reads of the EEPROM, a consecutive read in several pieces, a
// probe of an absent chip (not acknowledged): replayed on the same chips,
// every message gives what it gave.
TEST_F(CaptureTool, AReplayOnTheSameChipsFindsNoDifference) {
    Ok({"set", "0x50", "0x10", "0x11", "0x22", "0x33"});
    Captured({"dump", "-r", "0x0e-0x14", "0x50"});
    Captured({"dump", "-r", "0x00-0x1f", "0x50", "c"});
    EXPECT_EQ(Run({"transfer", "w1@0x22", "0x00", "r2@0x22"}).status, 1);  // not captured
    setenv("MOZAVIN_I2C_USB_CAPTURE", capture.c_str(), 1);
    EXPECT_EQ(Run({"transfer", "w1@0x22", "0x00", "r2@0x22"}).status, 1);
    unsetenv("MOZAVIN_I2C_USB_CAPTURE");
    const std::string text = ReadText(capture);
    EXPECT_THAT(text, HasSubstr("a=022 f=0000 l=1 [00] NotAcknowledged done=0\n"));
    EXPECT_THAT(text, HasSubstr("a=022 f=0001 l=2 [] skipped\n"));

    const Result replay = Run({"replay", capture.string()});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    EXPECT_EQ(replay.out, "18 messages in 9 turns replayed, as captured\n");
}

// One byte of the chip changed since the capture: exactly the read of that
// register differs, named with its line.
TEST_F(CaptureTool, AReplayAfterAChipByteChangedReportsExactlyThatLine) {
    Ok({"set", "0x50", "0x10", "0x11", "0x22", "0x33"});
    Captured({"dump", "-r", "0x0e-0x14", "0x50"});
    Ok({"set", "0x50", "0x12", "0x99"});

    const Result replay = Run({"replay", capture.string()});
    EXPECT_EQ(replay.status, 1);
    const auto lines = Lines(ReadText(capture));
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_THAT(lines[9], HasSubstr("#1 a=050 f=0001 l=1 [33] ok"));
    EXPECT_EQ(replay.out, "line 10: i2c-0 #1 a=050 f=0001 l=1: read [99], recorded [33]\n");
    EXPECT_THAT(replay.err, HasSubstr("1 of 14 messages replayed differ from the capture"));
}

TEST_F(CaptureTool, AReplayReportsAChangedResult) {
    WriteText(capture,
              "1.0 pid=1: i2c-0 #0 a=050 f=0000 l=1 [00] NotAcknowledged done=0\n"
              "1.0 pid=1: i2c-0 #1 a=050 f=0001 l=1 [] skipped\n");
    const Result replay = Run({"replay", capture.string()});
    EXPECT_EQ(replay.status, 1);
    EXPECT_EQ(replay.out,
              "line 1: i2c-0 #0 a=050 f=0000 l=1: ok, recorded NotAcknowledged\n"
              "line 2: i2c-0 #1 a=050 f=0001 l=1: ok, recorded skipped\n");
}

TEST_F(CaptureTool, AReplayRefusesWhatItCannotRunWithoutSendingAnything) {
    const struct {
        std::string text;
        std::vector<std::string_view> options;
        std::string said;
    } cases[] = {
        {"nonsense\n", {}, "line 1: not a capture line"},
        {"", {}, "holds no message"},
        {"1.0 pid=1: i2c-0 #1 a=050 f=0001 l=1 [00] ok\n", {}, "message #1 does not follow"},
        {"1.0 pid=1: i2c-0 #0 a=050 f=0001 l=1 [00] ok\n1.0 pid=1: i2c-1 #0 a=050 f=0001 l=1 [00] ok\n", {},
         "several adapters (i2c-0 i2c-1): choose one with --adapter N"},
        {"1.0 pid=1: i2c-0 #0 a=050 f=0001 l=1 [00] ok\n", {"--adapter", "i2c-3"}, "no line of i2c-3"},
    };
    for (const auto& c : cases) {
        WriteText(capture, c.text);
        std::vector<std::string_view> words{"replay"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const std::string path = capture.string();
        words.push_back(path);
        const Result replay = Run(words);
        EXPECT_EQ(replay.status, 2) << c.text;
        EXPECT_THAT(replay.err, HasSubstr(c.said)) << c.text;
        EXPECT_TRUE(SimulatedHid().sentReports.empty()) << c.text;
    }
    EXPECT_EQ(Run({"replay", (directory / "missing.cap").string()}).status, 1);
}

// A real chip's dump made a simulated chip at another address: its dump is
// the same grid, XX cells and -r ranges too.
TEST_F(CaptureTool, AChipFromADumpDumpsTheIdenticalGrid) {
    Ok({"set", "0x50", "0x00", "0x41", "0x42", "0x00", "0xff", "0x7f"});
    Ok({"set", "0x50", "0xf0", "0x12", "0x34"});
    const struct {
        std::vector<std::string_view> dump;
        std::vector<std::string_view> again;
    } cases[] = {
        {{"dump", "0x50"}, {"dump", "0x30"}},
        {{"dump", "-r", "0x00-0x03", "0x48"}, {"dump", "-r", "0x00-0x03", "0x31"}},
        {{"dump", "0x50", "c"}, {"dump", "0x32", "c"}},
    };
    std::uint8_t address = 0x30;
    for (const auto& c : cases) {
        const std::string grid = Ok(c.dump);
        const auto file = directory / ("dump-" + std::to_string(address) + ".txt");
        WriteText(file, grid);
        Attach(address++, file.string());
        EXPECT_EQ(Ok(c.again), grid);
    }
    // Where the real chip did not answer, neither does the copy.
    WriteText(directory / "holes.txt",
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "00: 41 XX 42" + std::string(43, ' ') + "AXB\n");
    Attach(0x40, (directory / "holes.txt").string());
    EXPECT_EQ(Ok({"dump", "-r", "0x00-0x02", "0x40"}), ReadText(directory / "holes.txt"));
}

// A chip from a capture holds what was written to and read from it, as the
// bus carried it, so the capture replays on it without a difference.
TEST_F(CaptureTool, AChipFromACaptureReplaysItsCaptureAsCaptured) {
    Ok({"set", "0x50", "0x20", "0x01", "0x02", "0x03"});
    Captured({"set", "0x50", "0x08", "0xaa", "0xbb"});
    Captured({"dump", "-r", "0x1e-0x25", "0x50"});
    Captured({"transfer", "w9@0x50", "0x40", "1", "2", "3", "4", "5", "6", "7", "8", "r12@0x50"});
    // The copy replaces the EEPROM at its own address, as a user's would.
    SimulatedHid().interfaces.at(0).adapter = std::make_shared<mozavin::sim::Adapter>();
    Attach(0x50, capture.string());
    const std::string replayed = capture.string();
    const Result replay = Run({"replay", replayed});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    // Registers the capture never saw do not answer.
    EXPECT_THAT(Ok({"dump", "-r", "0x20-0x27", "0x50"}), HasSubstr("20: 01 02 03 00 00 00 XX XX"));
}

}  // namespace
}  // namespace i2c_usb_tool
