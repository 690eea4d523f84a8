// i2c-usb over the real exports and one simulated adapter (EEPROM at 0x50,
// I/O expander at 0x27, temperature sensor at 0x48): what each subcommand
// prints, what it puts on the bus, and its exit status.
#include <gmock/gmock.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "MOZAVIN_I2C_USB.h"
#include "tests/support/simulated_platform.h"
#include "tools/i2c-usb/commands.h"

namespace i2c_usb_tool {
namespace {

using mozavin::test::AdapterInterface;
using mozavin::test::FakeHidServices;
using mozavin::test::SimulatedHid;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

const std::string NoAdapter = "no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node";

class Tool : public ::testing::Test {
protected:
    // A fresh adapter with fresh chips for every test.
    void SetUp() override {
        I2C_USB_Close();
        SimulatedHid() = FakeHidServices{};
        SimulatedHid().interfaces.push_back(AdapterInterface("/sim/adapter0"));
    }

    static Outcome Run(std::vector<std::string_view> words) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = i2c_usb_tool::Run(words, out, err);
        return {status, out.str(), err.str()};
    }

    // Runs a command that must succeed and returns what it printed.
    static std::string Ok(std::vector<std::string_view> words) {
        const Outcome outcome = Run(words);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        return outcome.out;
    }

    // The pieces the adapter carried on the bus, as "A0 w 10 12 34" or
    // "A1 r 12 nak".
    static std::vector<std::string> Bus() {
        std::vector<std::string> pieces;
        for (const auto& piece : SimulatedHid().interfaces.at(0).adapter->Pieces()) {
            char text[8];
            std::snprintf(text, sizeof text, "%02X %c", piece.addressByte, piece.addressByte & 1 ? 'r' : 'w');
            std::string line = text;
            for (const std::uint8_t byte : piece.data) {
                std::snprintf(text, sizeof text, " %02x", byte);
                line += text;
            }
            pieces.push_back(line + (piece.acknowledged ? "" : " nak"));
        }
        return pieces;
    }
    static void ForgetBus() { SimulatedHid().interfaces.at(0).adapter->ClearPieces(); }
};

TEST_F(Tool, DetectShowsExactlyTheChipsOnTheBus) {
    EXPECT_EQ(Ok({"detect"}),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:          -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "20: -- -- -- -- -- -- -- 27 -- -- -- -- -- -- -- --\n"
              "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- --\n"
              "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
              "70: -- -- -- -- -- -- -- --\n");
    // One one-byte read per address, 0x03 to 0x77, and nothing else.
    const auto bus = Bus();
    ASSERT_EQ(bus.size(), 0x77u - 0x03u + 1u);
    EXPECT_EQ(bus.front(), "07 r 00 nak");
    EXPECT_EQ(bus.back(), "EF r 00 nak");
    EXPECT_EQ(bus[0x50 - 0x03], "A1 r 00");
}

TEST_F(Tool, DetectProbesOnlyTheRangeGiven) {
    EXPECT_EQ(Ok({"detect", "0x47", "80"}),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:\n10:\n20:\n30:\n"
              "40:                      -- 48 -- -- -- -- -- -- --\n"
              "50: 50\n60:\n70:\n");
    EXPECT_EQ(Bus().size(), 10u);
}

TEST_F(Tool, GetReadsWithOrWithoutARegister) {
    ASSERT_EQ(Ok({"set", "0x27", "0x5a"}), "");
    EXPECT_EQ(Ok({"get", "0x27"}), "0x5a\n");
    EXPECT_EQ(Ok({"get", "0x48", "0"}), "0x19\n");  // temperature, high byte of 25.5 degrees
    EXPECT_EQ(Ok({"get", "0x48", "0x03", "2"}), "0x50 0x00\n");  // limit register
    EXPECT_THAT(Bus(), ElementsAre("4E w 5a", "4F r 5a", "90 w 00", "91 r 19", "90 w 03", "91 r 50 00"));
}

TEST_F(Tool, SetSendsEachPieceWithItsOwnRegister) {
    ASSERT_EQ(Ok({"set", "0x50", "0x20", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "");
    EXPECT_THAT(Bus(), ElementsAre("A0 w 20 01 02 03 04 05", "A0 w 25 06 07 08 09 0a", "A0 w 2a 0b 0c"));
    ForgetBus();
    EXPECT_EQ(Ok({"get", "0x50", "0x20", "12"}), "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c\n");
}

TEST_F(Tool, SetUpToTheLastRegister) {
    ASSERT_EQ(Ok({"set", "0x50", "0xfe", "0xaa", "0xbb"}), "");
    EXPECT_EQ(Ok({"get", "0x50", "0xfe", "2"}), "0xaa 0xbb\n");
}

TEST_F(Tool, DumpShowsTheBytesSetAndTheirText) {
    ASSERT_EQ(Ok({"set", "0x50", "0x10", "0x48", "0x69", "0x00", "0xff", "0x07", "0x7f", "0x20", "0x7e"}), "");
    ForgetBus();
    const std::string dump = Ok({"dump", "0x50"});
    std::istringstream lines(dump);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    EXPECT_EQ(rows[1], "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................");
    EXPECT_EQ(rows[2], "10: 48 69 00 ff 07 7f 20 7e 00 00 00 00 00 00 00 00    Hi..?? ~........");
    EXPECT_EQ(rows[16], "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................");
    // Each register: a write of its byte, then a separate one-byte read.
    const auto bus = Bus();
    ASSERT_EQ(bus.size(), 512u);
    EXPECT_EQ(bus[0x11 * 2], "A0 w 11");
    EXPECT_EQ(bus[0x11 * 2 + 1], "A1 r 69");
}

TEST_F(Tool, DumpMarksRegistersThatDoNotAnswer) {
    const std::string dump = Ok({"dump", "0x48"});
    EXPECT_THAT(dump, HasSubstr("\n00: 19 00 4b 50 XX XX XX XX XX XX XX XX XX XX XX XX    ?.KPXXXXXXXXXXXX\n"));
    EXPECT_THAT(dump, HasSubstr("\n10: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX\n"));
}

TEST_F(Tool, TransferRunsEachMessageAndPrintsEachRead) {
    EXPECT_EQ(Ok({"transfer", "w3@0x50", "0x40", "0xde", "0xad", "w1", "0x40", "r2", "r1@0x27"}), "0xde 0xad\n0xff\n");
    EXPECT_THAT(Bus(), ElementsAre("A0 w 40 de ad", "A0 w 40", "A1 r de ad", "4F r ff"));
}

TEST_F(Tool, TransferSendsALongWriteAsTheLibraryCutsIt) {
    // Eight bytes go out as pieces of 6 and 2: the EEPROM takes the second
    // piece's first byte as its pointer. That is why set repeats registers.
    ASSERT_EQ(Ok({"transfer", "w8@0x50", "0x00", "0x10+"}), "");
    EXPECT_THAT(Bus(), ElementsAre("A0 w 00 10 11 12 13 14", "A0 w 15 16"));
    EXPECT_EQ(Ok({"get", "0x50", "0x15"}), "0x16\n");
}

std::string Joined(const std::vector<std::string_view>& words) {
    std::string line = "i2c-usb";
    for (const std::string_view word : words) line += " " + std::string(word);
    return line;
}

struct UsageCase {
    std::vector<std::string_view> words;
    const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << Joined(c.words); }

class BadUsage : public Tool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BadUsage, ExitsTwoWithOneLineAndSendsNothing) {
    const Outcome outcome = Run(GetParam().words);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string(GetParam().message) + "\n");
    EXPECT_EQ(SimulatedHid().Count("OpenDevice"), 0u) << "the adapter was not even looked for";
    EXPECT_TRUE(SimulatedHid().sentReports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadUsage,
    ::testing::Values(
        UsageCase{{}, "i2c-usb: missing command: detect, get, set, dump or transfer (see i2c-usb --help)"},
        UsageCase{{"probe"}, "i2c-usb: unknown command \"probe\": detect, get, set, dump or transfer"},
        UsageCase{{"--verbose"}, "i2c-usb: unknown command \"--verbose\": detect, get, set, dump or transfer"},
        UsageCase{{"detect", "0x02"}, "i2c-usb detect: address \"0x02\" is out of range 0x03 to 0x77"},
        UsageCase{{"detect", "0x50", "0x20"}, "i2c-usb detect: FIRST 0x50 is above LAST 0x20"},
        UsageCase{{"detect", "3", "0x77", "x"},
                  "i2c-usb detect: unexpected \"x\"; usage: i2c-usb detect [FIRST [LAST]]"},
        UsageCase{{"get"}, "i2c-usb get: missing arguments; usage: i2c-usb get ADDR [REG [COUNT]]"},
        UsageCase{{"get", "0x78"}, "i2c-usb get: address \"0x78\" is out of range 0x03 to 0x77"},
        UsageCase{{"get", "0xA0"}, "i2c-usb get: address \"0xA0\" is out of range 0x03 to 0x77"},
        UsageCase{{"get", "0x50", "0x100"}, "i2c-usb get: register \"0x100\" is out of range 0x00 to 0xff"},
        UsageCase{{"get", "0x50", "0", "0"}, "i2c-usb get: count \"0\" is out of range 1 to 255"},
        UsageCase{{"get", "0x50", "0", "256"}, "i2c-usb get: count \"256\" is out of range 1 to 255"},
        UsageCase{{"get", "0x50", "0", "1", "junk"},
                  "i2c-usb get: unexpected \"junk\"; usage: i2c-usb get ADDR [REG [COUNT]]"},
        UsageCase{{"set", "0x50"},
                  "i2c-usb set: missing arguments; usage: i2c-usb set ADDR VALUE or i2c-usb set ADDR REG VALUE..."},
        UsageCase{{"set", "0x27", "256"}, "i2c-usb set: value \"256\" is out of range 0x00 to 0xff"},
        UsageCase{{"set", "0x50", "0", "1", "0x1ff"}, "i2c-usb set: value \"0x1ff\" is out of range 0x00 to 0xff"},
        UsageCase{{"set", "0x50", "0xfe", "1", "2", "3"},
                  "i2c-usb set: 3 values from register 0xfe run past register 0xff"},
        UsageCase{{"set", "0x50", "010", "1"},
                  "i2c-usb set: register \"010\" has a leading zero: write hexadecimal with 0x, decimal without the "
                  "zero"},
        UsageCase{{"dump"}, "i2c-usb dump: missing arguments; usage: i2c-usb dump ADDR"},
        UsageCase{{"dump", "0x50", "0x00"}, "i2c-usb dump: unexpected \"0x00\"; usage: i2c-usb dump ADDR"},
        UsageCase{{"transfer"}, "i2c-usb transfer: no message given, as in w1@0x50 0x00 r2@0x50"},
        UsageCase{{"transfer", "r1@0x50", "w2@0x50", "1"},
                  "i2c-usb transfer: message \"w2@0x50\" needs 2 data bytes, 1 given"}));

TEST_F(Tool, HelpForTheToolAndEachCommandSendsNothing) {
    const Outcome tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_THAT(tool.out, StartsWith("usage: i2c-usb COMMAND [ARGUMENTS]\n"));
    for (const char* name : {"detect", "get", "set", "dump", "transfer"}) {
        for (const char* flag : {"--help", "-h"}) {
            const Outcome help = Run({name, "0x50", flag});
            EXPECT_EQ(help.status, 0) << name;
            EXPECT_THAT(help.out, StartsWith(std::string("usage: i2c-usb ") + name + " ")) << name;
            EXPECT_THAT(help.out, HasSubstr("no repeated start")) << name;
            EXPECT_THAT(tool.out, HasSubstr(std::string("\n  ") + name + " ")) << "the tool's help lists " << name;
        }
    }
    EXPECT_EQ(Run({"--version"}).out, "i2c-usb " I2C_USB_VERSION "\n");
    EXPECT_EQ(SimulatedHid().Count("OpenDevice"), 0u);
}

class WithoutAdapter : public Tool, public ::testing::WithParamInterface<std::vector<std::string_view>> {};

TEST_P(WithoutAdapter, EveryCommandExitsOneAndSaysSo) {
    SimulatedHid().RemoveInterface("/sim/adapter0");
    const Outcome outcome = Run(GetParam());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb " + std::string(GetParam()[0]) + ": " + NoAdapter + "\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, WithoutAdapter,
                         ::testing::Values(std::vector<std::string_view>{"detect"},
                                           std::vector<std::string_view>{"get", "0x50"},
                                           std::vector<std::string_view>{"set", "0x27", "1"},
                                           std::vector<std::string_view>{"dump", "0x50"},
                                           std::vector<std::string_view>{"transfer", "r1@0x50"}));

TEST_F(Tool, AnAdapterThatCannotBeOpenedIsNamedAsSuch) {
    SimulatedHid().interfaces = {AdapterInterface("/sim/adapter0", 202)};  // input reports too long
    const Outcome outcome = Run({"get", "0x50"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb get: the adapter 0451:3411 was found but could not be opened\n");
}

struct FailureCase {
    std::vector<std::string_view> words;
    const char* out;
    const char* err;
    std::vector<std::string> bus;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << Joined(c.words); }

class FailedTransfer : public Tool, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedTransfer, ExitsOneNamingWhatFailedAndStops) {
    const FailureCase& c = GetParam();
    const Outcome outcome = Run(c.words);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, std::string(c.err) + "\n");
    EXPECT_EQ(Bus(), c.bus);
    EXPECT_EQ(I2C_USB_Opened(), 0) << "the connection is closed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedTransfer,
    ::testing::Values(
        FailureCase{{"get", "0x51"}, "", "i2c-usb get: read of 1 byte from 0x51 failed", {"A3 r 00 nak"}},
        FailureCase{{"get", "0x51", "0x10", "2"}, "", "i2c-usb get: write of register 0x10 to 0x51 failed",
                    {"A2 w 10 nak"}},
        // The sensor takes a register pointer up to 3 only.
        FailureCase{{"set", "0x48", "0x01", "1", "2", "3", "4", "5", "6"},
                    "",
                    "i2c-usb set: write of register 0x06 to 0x48 failed; registers 0x01 to 0x05 were written",
                    {"90 w 01 01 02 03 04 05", "90 w 06 06 nak"}},
        FailureCase{{"set", "0x48", "0x04", "1", "2"}, "", "i2c-usb set: write of registers 0x04 to 0x05 to 0x48 failed",
                    {"90 w 04 01 02 nak"}},
        FailureCase{{"set", "0x51", "0x7"}, "", "i2c-usb set: write of 0x07 to 0x51 failed", {"A2 w 07 nak"}},
        FailureCase{{"transfer", "r1@0x27", "r1@0x51", "r1@0x27"},
                    "0xff\n",
                    "i2c-usb transfer: message 2 of 3 (r1@0x51) failed after message 1 (r1@0x27)",
                    {"4F r ff", "A3 r 00 nak"}},
        FailureCase{{"transfer", "w1@0x51", "0"}, "", "i2c-usb transfer: message 1 of 1 (w1@0x51) failed",
                    {"A2 w 00 nak"}}));

TEST_F(Tool, DumpOfAnAbsentChipTriesEveryRegisterAndFails) {
    const Outcome outcome = Run({"dump", "0x51"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb dump: no register of 0x51 answered\n");
    const auto bus = Bus();
    ASSERT_EQ(bus.size(), 256u);
    EXPECT_EQ(bus.front(), "A2 w 00 nak");
    EXPECT_EQ(bus.back(), "A2 w ff nak");
}

TEST_F(Tool, AFailedExchangeInTheMiddleOfARegisterReadIsNamed) {
    // The second report received (the answer to the read) is lost.
    SimulatedHid().failingReads = {2};
    const Outcome outcome = Run({"get", "0x50", "0x00", "4"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb get: read of 4 bytes from 0x50 failed after the write of register 0x00\n");
}

}  // namespace
}  // namespace i2c_usb_tool
