// SPDX-License-Identifier: MIT
// i2c-usb over the library's core and one simulated adapter (EEPROM at 0x50,
// I/O expander at 0x27, temperature sensor at 0x48): what each subcommand
// prints, what it puts on the bus, and its exit status. The adapters the
// system lists, its HID services (over the simulated adapter), the clock and
// the sleeps of watch are the fixture's.
#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/forwarding_hid_services.h"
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
using namespace std::chrono_literals;

// What one run of the tool leaves. The status is 0 for success, 1 when the work itself failed and
// 2 when the command line was refused; out and err are kept apart because the tests check which
// stream a message went to.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Environment variables that the tests set or check. They belong to the process, not to a fixture,
// so SetUp and TearDown both clear them; one left over could choose an adapter or a time-out for a
// later test.
const char* const Variables[] = {"MOZAVIN_I2C_USB_DEVICE", "MOZAVIN_I2C_USB_TIMEOUT_MS", "MOZAVIN_I2C_USB_TRACE",
                                 "MOZAVIN_I2C_USB_MESSAGES"};

// Cells outside the default range 0x08 to 0x77 are blank rather than "--": row 00 starts with
// eight blank cells and row 70 ends after 0x77. Address 0x27 sits in row 20, column 7.
const std::string DetectGrid =
    "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
    "00:                         -- -- -- -- -- -- -- --\n"
    "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
    "20: -- -- -- -- -- -- -- 27 -- -- -- -- -- -- -- --\n"
    "30: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
    "40: -- -- -- -- -- -- -- -- 48 -- -- -- -- -- -- --\n"
    "50: 50 -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
    "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"
    "70: -- -- -- -- -- -- -- --\n";

// Makes one entry of the system's listing. It has no tie to the interfaces of the simulated HID
// services, so a test can list nodes that no fake interface stands behind.
AdapterInfo Adapter(std::string node, std::string serial, bool accessible = true) {
    AdapterInfo adapter;
    adapter.node = std::move(node);
    adapter.serial = std::move(serial);
    adapter.accessible = accessible;
    return adapter;
}

// Runs the tool in the test's own process against the shared fake from SimulatedHid(). Chip
// registers, the bus log, report counts and the clock carry over from one Run to the next within a
// test and start afresh with each test.
class Tool : public ::testing::Test {
protected:
    // A fresh adapter with fresh chips for every test, none listed by the
    // system, and the library's variables unset.
    void SetUp() override {
        // Replacing the whole object also restarts its private counts of sent and received
        // reports, so that failingReads = {2} means the second receive since this point.
        SimulatedHid() = FakeHidServices{};
        SimulatedHid().interfaces.push_back(AdapterInterface("/sim/adapter0"));
        for (const char* name : Variables) unsetenv(name);
    }
    void TearDown() override {
        for (const char* name : Variables) unsetenv(name);
    }

    // The words are views, so the text behind them has to live until the call returns. The streams
    // are new for each run; adapters, clock and the fake are not.
    Outcome Run(std::vector<std::string_view> words) {
        std::ostringstream out;
        std::ostringstream err;
        // The qualified name is needed because the member Run hides the free function here.
        const int status = i2c_usb_tool::Run(words, out, err, system);
        return {status, out.str(), err.str()};
    }

    // Runs a command that must succeed and returns what it printed.
    std::string Ok(std::vector<std::string_view> words) {
        // EXPECT rather than ASSERT, as a fatal assertion needs a function that returns void. Text
        // on err fails the check as well, so a command that succeeds with a warning has to go
        // through Run.
        const Outcome outcome = Run(words);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        return outcome.out;
    }

    // The pieces the adapter carried on the bus, as "A0 w 10 12 34" or
    // "A1 r 12 nak".
    static std::vector<std::string> Bus() {
        // Reads the log of the first interface only, so a piece sent to a second adapter does not
        // appear. When a test has removed the only interface, at() throws std::out_of_range.
        std::vector<std::string> pieces;
        for (const auto& piece : SimulatedHid().interfaces.at(0).adapter->Pieces()) {
            // Room for both formats: "A0 w" takes 5 bytes with its terminator and " 12" takes 4.
            char text[8];
            // An address byte is the 7-bit address shifted left by one, with the direction in bit
            // 0: chip 0x50 is A0 for a write and A1 for a read.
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
    // Clears the record alone. Register contents set earlier stay, which later reads in the same
    // test rely on.
    static void ForgetBus() { SimulatedHid().interfaces.at(0).adapter->ClearPieces(); }

    // An empty list means that the system lists no adapter, and commands still find the fake one
    // through the HID services. nullopt means that no listing can be had at all, which list
    // reports with NoListing.
    std::optional<std::vector<AdapterInfo>> adapters = std::vector<AdapterInfo>{};
    // 2026-05-04T12:34:56.789Z; only the sleeps of the tool move it.
    std::chrono::system_clock::time_point clock =
        std::chrono::sys_days{std::chrono::year{2026} / 5 / 4} + 12h + 34min + 56s + 789ms;
    std::vector<std::chrono::milliseconds> sleeps;
    // The functions capture this and read the members at each call, so a test may change adapters
    // or clock after the fixture is built. The tool gets a forwarding object that it owns and may
    // destroy, while the fake behind it stays for the test to inspect.
    System system{[this] { return adapters; },
                  [] { return std::make_unique<mozavin::test::ForwardingHidServices>(SimulatedHid()); },
                  [this] { return clock; },
                  [this](std::chrono::milliseconds time) {
                      // Sleeping only advances the clock, so watch runs without real waiting and
                      // its timestamps can be compared exactly.
                      sleeps.push_back(time);
                      clock += time;
                  }};
};

TEST_F(Tool, DetectShowsExactlyTheChipsOnTheBus) {
    EXPECT_EQ(Ok({"detect"}), DetectGrid);
    // One one-byte read per address, 0x08 to 0x77 as i2cdetect, and nothing else.
    const auto bus = Bus();
    // That is 112 probes. They come in address order, so the piece for an address is at index
    // address - 0x08.
    ASSERT_EQ(bus.size(), 0x77u - 0x08u + 1u);
    // 0x08 shifted left plus the read bit is 0x11, and 0x77 gives 0xEF. A read that no chip
    // acknowledges is logged with the byte 00 and "nak".
    EXPECT_EQ(bus.front(), "11 r 00 nak");
    EXPECT_EQ(bus.back(), "EF r 00 nak");
    EXPECT_EQ(bus[0x50 - 0x08], "A1 r 00");
    ForgetBus();
    // -a: every address, the reserved ones too.
    const std::string all = Ok({"detect", "-a"});
    EXPECT_THAT(all, StartsWith("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
                                "00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"));
    EXPECT_THAT(all, HasSubstr("\n70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"));
    EXPECT_EQ(Bus().size(), 0x80u);
}

TEST_F(Tool, DetectProbesOnlyTheRangeGiven) {
    // The bounds may mix notations: 80 is 0x50, so the ten addresses 0x47 to 0x50 are probed. Rows
    // without a probed address keep their label only, and no blanks are left at the end of a row.
    EXPECT_EQ(Ok({"detect", "0x47", "80"}),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:\n10:\n20:\n30:\n"
              "40:                      -- 48 -- -- -- -- -- -- --\n"
              "50: 50\n60:\n70:\n");
    EXPECT_EQ(Bus().size(), 10u);
}

TEST_F(Tool, DetectAllProbesTheReservedAddressesToo) {
    const std::string grid = Ok({"detect", "-a"});
    EXPECT_THAT(grid, HasSubstr("\n00: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"));
    EXPECT_THAT(grid, HasSubstr("\n70: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- --\n"));
    const auto bus = Bus();
    // 0x00 to 0x7f with the read bit set gives the address bytes 01 to FF, in steps of two.
    ASSERT_EQ(bus.size(), 128u);
    EXPECT_EQ(bus.front(), "01 r 00 nak");
    EXPECT_EQ(bus.back(), "FF r 00 nak");
}

TEST_F(Tool, GetReadsWithOrWithoutARegister) {
    // The expander has no registers: the byte written is what a plain read returns. The get that
    // follows therefore puts one read on the bus and no register write.
    ASSERT_EQ(Ok({"set", "0x27", "0x5a"}), "");
    EXPECT_EQ(Ok({"get", "0x27"}), "0x5a\n");
    EXPECT_EQ(Ok({"get", "0x48", "0"}), "0x19\n");  // temperature, high byte of 25.5 degrees
    EXPECT_EQ(Ok({"get", "0x48", "0x03", "2"}), "0x50 0x00\n");  // limit register
    // A register read is two pieces, first the write that sets the chip's pointer, then the read
    // itself: "90 w 03" and "91 r 50 00".
    EXPECT_THAT(Bus(), ElementsAre("4E w 5a", "4F r 5a", "90 w 00", "91 r 19", "90 w 03", "91 r 50 00"));
}

TEST_F(Tool, SetSendsEachPieceWithItsOwnRegister) {
    // A piece holds 6 bytes and one of them is the register, so 12 values split into 5, 5 and 2,
    // starting at registers 0x20, 0x25 and 0x2a.
    ASSERT_EQ(Ok({"set", "0x50", "0x20", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}), "");
    EXPECT_THAT(Bus(), ElementsAre("A0 w 20 01 02 03 04 05", "A0 w 25 06 07 08 09 0a", "A0 w 2a 0b 0c"));
    ForgetBus();
    // Read back in order from the first register, which shows that the pieces left neither a gap
    // nor an overlap.
    EXPECT_EQ(Ok({"get", "0x50", "0x20", "12"}), "0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08 0x09 0x0a 0x0b 0x0c\n");
}

TEST_F(Tool, SetUpToTheLastRegister) {
    // Two values from 0xfe end exactly at 0xff. A third one would run past it and is refused, as
    // one of the usage cases shows.
    ASSERT_EQ(Ok({"set", "0x50", "0xfe", "0xaa", "0xbb"}), "");
    EXPECT_EQ(Ok({"get", "0x50", "0xfe", "2"}), "0xaa 0xbb\n");
}

TEST_F(Tool, SetWithAMaskKeepsTheOtherBits) {
    ASSERT_EQ(Ok({"set", "0x50", "0x10", "0xaa"}), "");
    ForgetBus();
    ASSERT_EQ(Ok({"set", "-m", "0xf0", "0x50", "0x10", "0x55"}), "");
    // The result keeps the old bits outside the mask and takes the new ones inside it: 0xaa & 0x0f
    // is 0x0a, 0x55 & 0xf0 is 0x50, together 0x5a. The old value has to be read first, hence the
    // two pieces ahead of the write.
    EXPECT_THAT(Bus(), ElementsAre("A0 w 10", "A1 r aa", "A0 w 10 5a"));
    ForgetBus();
    // The expander's port, the byte alone; the mask attached as getopt takes it.
    ASSERT_EQ(Ok({"set", "-m0x0f", "0x27", "0x50"}), "");
    // The port reads 0xff. Keeping its high four bits and adding 0x50 & 0x0f, which is 0, gives
    // 0xf0.
    EXPECT_THAT(Bus(), ElementsAre("4F r ff", "4E w f0"));
    ForgetBus();
    ASSERT_EQ(Ok({"set", "--mask", "0xff00", "0x48", "0x03", "0x1234", "w"}), "");
    // Words travel low byte first: 50 00 is 0x0050. The mask 0xff00 keeps the low byte 0x50 and
    // takes 0x12 from 0x1234, and the result 0x1250 goes out as 50 12.
    EXPECT_THAT(Bus(), ElementsAre("90 w 03", "91 r 50 00", "90 w 03 50 12"));
}

TEST_F(Tool, SetWithReadBackComparesWhatTheChipHolds) {
    EXPECT_EQ(Ok({"set", "-r", "0x50", "0x00", "1", "2", "3", "4", "5", "6"}),
              "Values 0x01 0x02 0x03 0x04 0x05 0x06 written, readback matched\n");
    // The comparison is one read from the first register after the last piece is written, not a
    // check after each piece.
    EXPECT_THAT(Bus(), ElementsAre("A0 w 00 01 02 03 04 05", "A0 w 05 06", "A0 w 00", "A1 r 01 02 03 04 05 06"));
    // The sensor's configuration is one byte: it takes the first value, and a
    // read repeats it.
    const Outcome outcome = Run({"set", "-r", "0x48", "0x01", "0x12", "0x34"});
    // The first value matches, so the mismatch is reported at the second register, 0x02. The
    // status is 1, not 2, because the chip's content and not the command line is the cause.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb set: read back: register 0x02 of 0x48 holds 0x12, not the 0x34 written\n");
}

TEST_F(Tool, DumpShowsTheBytesSetAndTheirText) {
    // Eight bytes that cover the text column: 0x00 and 0xff show as a dot, the unprintable 0x07
    // and 0x7f as a question mark, and printable ones, the space among them, as themselves.
    ASSERT_EQ(Ok({"set", "0x50", "0x10", "0x48", "0x69", "0x00", "0xff", "0x07", "0x7f", "0x20", "0x7e"}), "");
    ForgetBus();
    const std::string dump = Ok({"dump", "0x50"});
    std::istringstream lines(dump);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // One header and 16 rows of 16 registers, so rows[2] is the row of register 0x10.
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows[0], "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
    EXPECT_EQ(rows[1], "00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................");
    EXPECT_EQ(rows[2], "10: 48 69 00 ff 07 7f 20 7e 00 00 00 00 00 00 00 00    Hi..?? ~........");
    EXPECT_EQ(rows[16], "f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00    ................");
    // Each register: a write of its byte, then a separate one-byte read.
    const auto bus = Bus();
    // 256 registers at two pieces each: register n has its write at index 2n and its read at 2n +
    // 1.
    ASSERT_EQ(bus.size(), 512u);
    EXPECT_EQ(bus[0x11 * 2], "A0 w 11");
    EXPECT_EQ(bus[0x11 * 2 + 1], "A1 r 69");
}

TEST_F(Tool, DumpConsecutiveAndBlockModesShowTheSameInFewerExchanges) {
    // The values fill 0xf8 to 0xff, the very end of the chip, where a last read of the wrong
    // length would show.
    ASSERT_EQ(Ok({"set", "0x50", "0xf8", "1", "2", "3", "4", "5", "6", "7", "0x41"}), "");
    ForgetBus();
    const std::string bytes = Ok({"dump", "0x50"});
    ForgetBus();
    EXPECT_EQ(Ok({"dump", "0x50", "c"}), bytes);
    auto bus = Bus();
    // One register write, then 42 reads of 6 and one of 4.
    ASSERT_EQ(bus.size(), 44u);
    EXPECT_EQ(bus[0], "A0 w 00");
    EXPECT_EQ(bus[1], "A1 r 00 00 00 00 00 00");
    // The last read covers 0xfc to 0xff, as 42 reads of 6 bytes end at 0xfb. Those four registers
    // hold the fifth to eighth values set above.
    EXPECT_EQ(bus[43], "A1 r 05 06 07 41");
    ForgetBus();
    EXPECT_EQ(Ok({"dump", "0x50", "i"}), bytes);
    bus = Bus();
    // Eight blocks of 32, each a register write and 6 reads.
    ASSERT_EQ(bus.size(), 56u);
    // Index 7 follows the first block's register write and its six reads, five of 6 bytes and one
    // of 2.
    EXPECT_EQ(bus[7], "A0 w 20");
}

TEST_F(Tool, DumpOfARangeShowsOnlyItsCells) {
    ASSERT_EQ(Ok({"set", "0x50", "0x10", "0x48", "0x69", "0x00", "0xff"}), "");
    ForgetBus();
    // A cell takes three characters, so the 12 cells outside the range are 36 blanks.
    const std::string blank(12 * 3, ' ');
    EXPECT_EQ(Ok({"dump", "-r", "0x0c-0x13", "0x50"}),
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
              "00: " + blank + "00 00 00 00    " + std::string(12, ' ') + "....\n" +
              "10: 48 69 00 ff " + blank + "   Hi..\n");
    // Eight registers from 0x0c to 0x13 at two pieces each: the cells left blank are not read at
    // all.
    EXPECT_EQ(Bus().size(), 16u);
}

TEST_F(Tool, DumpOfWordsReadsAWordAtEachRegister) {
    // i2c-tools takes the first byte read as the low one: the temperature
    // register's 0x19 0x80 is the word 0x8019.
    EXPECT_EQ(Ok({"dump", "-r", "0x00-0x03", "0x48", "w"}),
              "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n"
              "00: 8019 0000 004b 0050\n");
    // The dump steps by one register, not by two, and each register has its own pointer write and
    // two-byte read, so four registers take eight pieces.
    EXPECT_THAT(Bus(), ElementsAre("90 w 00", "91 r 19 80", "90 w 01", "91 r 00 00", "90 w 02", "91 r 4b 00",
                                   "90 w 03", "91 r 50 00"));
}

TEST_F(Tool, DumpMarksRegistersThatDoNotAnswer) {
    // The sensor refuses pointers above 3, so four cells hold values and the others XX, with X in
    // the text column. Ok also demands status 0: registers that do not answer do not fail a dump
    // in which others do.
    const std::string dump = Ok({"dump", "0x48"});
    EXPECT_THAT(dump, HasSubstr("\n00: 19 00 4b 50 XX XX XX XX XX XX XX XX XX XX XX XX    ?.KPXXXXXXXXXXXX\n"));
    EXPECT_THAT(dump, HasSubstr("\n10: XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX XX    XXXXXXXXXXXXXXXX\n"));
}

TEST_F(Tool, TransferRunsEachMessageAndPrintsEachRead) {
    // A message without an address, here w1 and r2, goes to the address of the message before it.
    // Each read prints a line of its own, and writes print nothing.
    EXPECT_EQ(Ok({"transfer", "w3@0x50", "0x40", "0xde", "0xad", "w1", "0x40", "r2", "r1@0x27"}), "0xde 0xad\n0xff\n");
    EXPECT_THAT(Bus(), ElementsAre("A0 w 40 de ad", "A0 w 40", "A1 r de ad", "4F r ff"));
}

TEST_F(Tool, TransferWarnsOfAWriteLongerThanAPiece) {
    // Eight bytes go out as pieces of 6 and 2: the EEPROM takes the second
    // piece's first byte as its pointer. That is why set repeats registers.
    const Outcome outcome = Run({"transfer", "w8@0x50", "0x00", "0x10+"});
    // The warning does not stop the transfer: the status is 0 and both pieces are sent.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "i2c-usb transfer: warning: message 1 of 1 (w8@0x50) goes as 2 separate bus transactions of at most 6 "
              "bytes, and a chip takes the first byte of each as a new register; to write registers use i2c-usb set "
              "0x50 REG VALUE..., which puts the register ahead of each piece\n");
    // "0x10+" fills the seven remaining bytes counting up, 0x10 to 0x16. The first piece takes
    // 0x00 and the values up to 0x14, so 0x15 opens the second piece as its pointer and 0x16 lands
    // in register 0x15, as the next read shows.
    EXPECT_THAT(Bus(), ElementsAre("A0 w 00 10 11 12 13 14", "A0 w 15 16"));
    EXPECT_EQ(Ok({"get", "0x50", "0x15"}), "0x16\n");
    // Six bytes are one piece: no warning.
    EXPECT_EQ(Ok({"transfer", "w6@0x50", "0x00", "1="}), "");
}

TEST_F(Tool, WatchReadsOnScheduleWithATimestampPerLine) {
    // Three readings have two waits between them: no sleep follows the last one.
    EXPECT_EQ(Ok({"watch", "--interval", "0.5", "0x48", "0x00", "3"}),
              "2026-05-04T12:34:56.789Z 0x19\n"
              "2026-05-04T12:34:57.289Z 0x19\n"
              "2026-05-04T12:34:57.789Z 0x19\n");
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
    // The pointer is written again before each reading, so a reading does not depend on where the
    // one before left it.
    EXPECT_THAT(Bus(), ElementsAre("90 w 00", "91 r 19", "90 w 00", "91 r 19", "90 w 00", "91 r 19"));
}

TEST_F(Tool, WatchAsCsvGivesDecimalValuesUnderAHeader) {
    ASSERT_EQ(Ok({"set", "0x50", "0x07", "0xab"}), "");
    // CSV gives the value in decimal, 0xab as 171. The interval is also accepted joined with an
    // equals sign.
    EXPECT_EQ(Ok({"watch", "--csv", "--interval=2", "0x50", "7", "2"}),
              "time,value\n"
              "2026-05-04T12:34:56.789Z,171\n"
              "2026-05-04T12:34:58.789Z,171\n");
    // Two readings need one wait, and the interval of 2 seconds reaches the sleep as 2000
    // milliseconds.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST_F(Tool, WatchInWordModeReadsTwoBytesLowFirst) {
    // The sensor's temperature register holds 0x19 0x80: as i2c-tools prints words, 0x8019.
    EXPECT_EQ(Ok({"watch", "0x48", "0x00", "w", "2"}),
              "2026-05-04T12:34:56.789Z 0x8019\n"
              "2026-05-04T12:34:57.789Z 0x8019\n");
    EXPECT_THAT(Bus(), ElementsAre("90 w 00", "91 r 19 80", "90 w 00", "91 r 19 80"));
    // The clock stands where the run before left it, one default interval of 1 second after the
    // start, hence 57.789. 0x8019 is 32768 + 25, or 32793.
    EXPECT_EQ(Ok({"watch", "--csv", "0x48", "0x00", "w", "1"}), "time,value\n2026-05-04T12:34:57.789Z,32793\n");
    // Mode i is valid for get but not for watch, so the command line is refused with status 2.
    const Outcome outcome = Run({"watch", "0x48", "0x00", "i"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "i2c-usb watch: mode \"i\" is not a mode of watch: b or w\n");
}

TEST_F(Tool, SetWithReadBackSaysWhatI2csetSays) {
    EXPECT_EQ(Ok({"set", "-r", "0x50", "0x10", "0x11"}), "Value 0x11 written, readback matched\n");
    // A word is reported with four digits and a byte with two, as each was written.
    EXPECT_EQ(Ok({"set", "-r", "0x48", "0x03", "0x1234", "w"}), "Value 0x1234 written, readback matched\n");
    EXPECT_EQ(Ok({"set", "-r", "0x27", "0x5a", "c"}), "Value 0x5a written, readback matched\n");
    // Register 0x10 holds 0x11 from the first line of the test. The mask 0x0f keeps 0x10 of it and
    // takes 3 from 0xf3, which gives 0x13.
    EXPECT_EQ(Ok({"set", "-r", "-m", "0x0f", "0x50", "0x10", "0xf3"}), "Value 0x13 written, readback matched\n")
        << "the value written after the mask";
}

// Declared here because the next test uses it ahead of its definition.
std::string Joined(const std::vector<std::string_view>& words);

TEST_F(Tool, ReservedAddressesAreReachedWithA) {
    // None of these addresses has a chip, so status 1 means that the command reached the bus and
    // got no acknowledge. Without -a, reserved addresses are refused with status 2 before anything
    // is sent.
    for (const std::vector<std::string_view>& words :
         {std::vector<std::string_view>{"get", "-a", "0x03"}, {"set", "-a", "0x78", "0x00", "0x01"},
          {"dump", "-a", "-r", "0x00-0x00", "0x07"}, {"watch", "-a", "0x7f", "0x00", "1"}}) {
        ForgetBus();
        const Outcome outcome = Run(words);
        EXPECT_EQ(outcome.status, 1) << Joined(words);
        EXPECT_THAT(outcome.err, HasSubstr("0x")) << Joined(words);
        EXPECT_FALSE(Bus().empty()) << Joined(words) << ": sent to the reserved address";
    }
}

TEST_F(Tool, WatchStopsAtTheFirstFailure) {
    // No COUNT is given, so the watch goes on until something fails. The chip at 0x51 is absent,
    // and the pointer write fails before any line is printed.
    const Outcome outcome = Run({"watch", "0x51", "0x00"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb watch: write of register 0x00 to 0x51 failed: the chip did not acknowledge\n");
}

TEST_F(Tool, WatchStopsWhenTheAdapterIsUnplugged) {
    // Unplugged while watch waits for its second reading.
    system.sleep = [](std::chrono::milliseconds) { SimulatedHid().RemoveInterface("/sim/adapter0"); };
    // The first reading is printed before the sleep removes the interface. The next register write
    // finds it gone, and the line already printed stays in out. The replaced sleep does not move
    // the clock.
    const Outcome outcome = Run({"watch", "0x48", "0x00"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "2026-05-04T12:34:56.789Z 0x19\n");
    EXPECT_EQ(outcome.err, "i2c-usb watch: write of register 0x00 to 0x48 failed: adapter unplugged\n");
}

struct PastedCase {
    std::vector<std::string_view> words;  // an i2c-tools command with its bus number dropped
    std::string out;
    std::vector<std::string> bus;
};
// Builds the line as a user would type it, for failure messages: {"get", "0x27"} gives "i2c-usb
// get 0x27".
std::string Joined(const std::vector<std::string_view>& words) {
    std::string line = "i2c-usb";
    for (const std::string_view word : words) line += " " + std::string(word);
    return line;
}
// GoogleTest finds PrintTo through the type of the parameter and uses it to show the case; without
// it a failing case would appear as raw bytes. It has to stay in the namespace of that type.
void PrintTo(const PastedCase& c, std::ostream* os) { *os << Joined(c.words); }

// Tool is already a testing::Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class PastedFromI2cTools : public Tool, public ::testing::WithParamInterface<PastedCase> {};

TEST_P(PastedFromI2cTools, Works) {
    EXPECT_EQ(Ok(GetParam().words), GetParam().out);
    // An empty list means that the case does not state its pieces, not that nothing is sent.
    if (!GetParam().bus.empty()) {
        EXPECT_EQ(Bus(), GetParam().bus);
    }
}

// Options such as -y and -f are accepted, alone or joined as in -yr. Mode i without a length reads
// 32 bytes. With w the low byte travels first, so 0x4b80 goes out as 80 4b. In the short detect
// case, the address bytes 4D and 4F are the reads of 0x26 and 0x27.
INSTANTIATE_TEST_SUITE_P(
    Commands, PastedFromI2cTools,
    ::testing::Values(
        PastedCase{{"detect", "-y", "-r"}, DetectGrid, {}},
        PastedCase{{"detect", "-yr", "0x26", "0x27"},
                   "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n00:\n10:\n"
                   "20:                   -- 27\n30:\n40:\n50:\n60:\n70:\n",
                   {"4D r 00 nak", "4F r ff"}},
        PastedCase{{"get", "-y", "0x48", "0x00"}, "0x19\n", {"90 w 00", "91 r 19"}},
        PastedCase{{"get", "-y", "0x48", "0x00", "b"}, "0x19\n", {"90 w 00", "91 r 19"}},
        PastedCase{{"get", "-y", "0x48", "0x00", "w"}, "0x8019\n", {"90 w 00", "91 r 19 80"}},
        PastedCase{{"get", "-f", "-y", "0x48", "0x02", "c"}, "0x4b\n", {"90 w 02", "91 r 4b"}},
        PastedCase{{"get", "-y", "0x48", "0x03", "i", "2"}, "0x50 0x00\n", {"90 w 03", "91 r 50 00"}},
        PastedCase{{"get", "-y", "0x50", "0x00", "i"},
                   "0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 "
                   "0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00\n",
                   {}},
        PastedCase{{"set", "-y", "0x27", "0x5a"}, "", {"4E w 5a"}},
        PastedCase{{"set", "-y", "0x27", "0x5a", "c"}, "", {"4E w 5a"}},
        PastedCase{{"set", "-y", "0x50", "0x10", "0x12", "b"}, "", {"A0 w 10 12"}},
        PastedCase{{"set", "-y", "0x48", "0x02", "0x4b80", "w"}, "", {"90 w 02 80 4b"}},
        PastedCase{{"set", "-y", "0x50", "0x00", "1", "2", "3", "4", "5", "6", "i"}, "",
                   {"A0 w 00 01 02 03 04 05", "A0 w 05 06"}},
        PastedCase{{"set", "-y", "-r", "0x50", "0x00", "0x12"}, "Value 0x12 written, readback matched\n",
                   {"A0 w 00 12", "A0 w 00", "A1 r 12"}},
        PastedCase{{"dump", "-y", "-r", "0x00-0x0b", "0x50", "c"},
                   "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n"
                   "00: 00 00 00 00 00 00 00 00 00 00 00 00                ............\n",
                   {"A0 w 00", "A1 r 00 00 00 00 00 00", "A1 r 00 00 00 00 00 00"}},
        PastedCase{{"transfer", "-y", "-f", "w1@0x50", "0x00", "r2"}, "0x00 0x00\n", {"A0 w 00", "A1 r 00 00"}},
        // The options may come first, and -- ends them.
        PastedCase{{"-y", "get", "0x27"}, "0xff\n", {"4F r ff"}},
        PastedCase{{"get", "--", "0x27"}, "0xff\n", {"4F r ff"}}));

// Each register access is one turn on the adapter: one lock across the
// register's write and the read, so that no other program's transfer can
// move the chip's pointer between them; transfer's messages share one turn.
struct TurnCase {
    std::vector<std::string_view> words;
    int turns;  // locks taken
    std::vector<std::string> bus;
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << Joined(c.words); }

class Turns : public Tool, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(Turns, EachRegisterAccessTakesOneTurn) {
    ASSERT_EQ(Run(GetParam().words).status, 0);
    // locksTaken starts at 0 in SetUp, so it is the number of turns of this one run. heldLocks
    // back at 0 shows that the locks taken were also released.
    EXPECT_EQ(SimulatedHid().locksTaken, GetParam().turns);
    EXPECT_EQ(SimulatedHid().heldLocks, 0);
    EXPECT_EQ(Bus(), GetParam().bus);
}

// Turns follow register accesses, not pieces: a dump by bytes of three registers takes three,
// while mode c reads its whole range in one. A masked set takes one turn for the read and another
// for the write, and a read-back is a turn of its own.
INSTANTIATE_TEST_SUITE_P(
    Commands, Turns,
    ::testing::Values(
        TurnCase{{"get", "0x48", "0x03", "2"}, 1, {"90 w 03", "91 r 50 00"}},
        TurnCase{{"get", "0x50", "0x00", "i", "8"}, 1, {"A0 w 00", "A1 r 00 00 00 00 00 00", "A1 r 00 00"}},
        TurnCase{{"dump", "-r", "0x00-0x02", "0x48"}, 3,
                 {"90 w 00", "91 r 19", "90 w 01", "91 r 00", "90 w 02", "91 r 4b"}},
        TurnCase{{"dump", "-r", "0x00-0x07", "0x50", "c"}, 1, {"A0 w 00", "A1 r 00 00 00 00 00 00", "A1 r 00 00"}},
        TurnCase{{"watch", "--interval", "0", "0x48", "0x00", "w", "2"}, 2,
                 {"90 w 00", "91 r 19 80", "90 w 00", "91 r 19 80"}},
        // The pieces of a write in one turn, then its read back in one more.
        TurnCase{{"set", "-r", "0x50", "0x10", "1", "2", "3", "4", "5", "6"}, 2,
                 {"A0 w 10 01 02 03 04 05", "A0 w 15 06", "A0 w 10", "A1 r 01 02 03 04 05 06"}},
        TurnCase{{"set", "-m", "0x0f", "0x50", "0x10", "0x0a"}, 2, {"A0 w 10", "A1 r 00", "A0 w 10 0a"}},
        TurnCase{{"transfer", "w2@0x50", "0x20", "0x5a", "w1@0x50", "0x20", "r1@0x50"}, 1,
                 {"A0 w 20 5a", "A0 w 20", "A1 r 5a"}}));

// 256 values are 52 pieces: as many turns as the limit of 42 messages a
// transaction needs.
TEST_F(Tool, SetOfEveryRegisterTakesTwoTurns) {
    std::vector<std::string_view> words{"set", "0x50", "0x00"};
    // One value for each register: 51 full pieces of five values and a last one with a single
    // value.
    words.insert(words.end(), 256, "0x33");
    ASSERT_EQ(Run(words).status, 0);
    EXPECT_EQ(SimulatedHid().locksTaken, 2);
    EXPECT_EQ(Bus().size(), 52u);
    // Register 0xff gets the last value, so its content shows that the final piece arrived at the
    // right place.
    EXPECT_EQ(Ok({"get", "0x50", "0xff"}), "0x33\n");
}

// A register write of register_writes.txt, which the Python module's tests
// read too: the words after "set 0x50" and the pieces on the bus.
struct RegisterWriteCase {
    std::vector<std::string> words;   // REG VALUE...
    std::vector<std::string> pieces;  // "A0 w 20 01 02"; none when refused
    bool refused = false;
};
void PrintTo(const RegisterWriteCase& c, std::ostream* os) {
    std::vector<std::string_view> words{"set", "0x50"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    *os << Joined(words);
}

// Cuts the text at the separator, trims blanks and drops parts that hold nothing else: "20 01 | 25
// 06" at '|' gives "20 01" and "25 06". In a part of blanks alone the first erase clears it, and
// the second then starts at npos + 1, which is 0.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// A data line reads "REG VALUE... : PIECE | PIECE" or ends in ": refused"; empty lines and lines
// that start with # are skipped. The pieces in the table leave out the address byte, which is put
// back here as "A0 w ".
std::vector<RegisterWriteCase> RegisterWriteCases() {
    std::vector<RegisterWriteCase> cases;
    // The directory macro is a string literal that joins with the file name at compile time. A
    // file that cannot be opened gives no lines and so no cases, without an error at this point.
    std::ifstream file(I2C_USB_TOOL_TESTS_DIR "/register_writes.txt");
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t colon = line.find(" : ");
        RegisterWriteCase c;
        c.words = Split(line.substr(0, colon), ' ');
        // Three characters past the match skip the " : " itself, so each data line has to hold
        // that separator.
        const std::string bus = line.substr(colon + 3);
        c.refused = bus == "refused";
        if (!c.refused) {
            for (const std::string& piece : Split(bus, '|')) c.pieces.push_back("A0 w " + piece);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Guards the table: without the file there would be no cases, and RegisterWrite would have nothing
// to run without any of its own checks failing.
TEST(RegisterWriteCases, AreRead) { EXPECT_GE(RegisterWriteCases().size(), 8u); }

class RegisterWrite : public Tool, public ::testing::WithParamInterface<RegisterWriteCase> {};

TEST_P(RegisterWrite, PutsTheRegisterAheadOfAtMostFiveValuesPerPiece) {
    const RegisterWriteCase& c = GetParam();
    std::vector<std::string_view> words{"set", "0x50"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Outcome outcome = Run(words);
    // A refused write is a usage error. Its whole range is checked before the first piece goes
    // out, so the values that would still fit are not written either.
    if (c.refused) {
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr("run past register 0xff"));
        EXPECT_EQ(Bus(), std::vector<std::string>{}) << "nothing is sent";
        return;
    }
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Bus(), c.pieces);
    // Each value at its register.
    std::string values;
    // Word 0 is the register, so the values start at index 1. They are compared as text with what
    // get prints, so the table has to write them in the same form, such as 0x01.
    for (std::size_t i = 1; i < c.words.size(); ++i) values += (i > 1 ? " " : "") + c.words[i];
    // get takes a count of 1 to 255, which bounds the number of values in an accepted case.
    const std::string count = std::to_string(c.words.size() - 1);
    EXPECT_EQ(Ok({"get", "0x50", c.words[0], count}), values + "\n");
}

INSTANTIATE_TEST_SUITE_P(FromTheSharedTable, RegisterWrite, ::testing::ValuesIn(RegisterWriteCases()));

struct UsageCase {
    std::vector<std::string_view> words;
    // Held without the final newline, which the test adds.
    std::string message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << Joined(c.words); }

class BadUsage : public Tool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BadUsage, ExitsTwoWithOneLineAndSendsNothing) {
    const Outcome outcome = Run(GetParam().words);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, GetParam().message + "\n");
    // Bad usage is found before discovery: the fake has an adapter here, and it is still not
    // opened.
    EXPECT_EQ(SimulatedHid().Count("OpenDevice"), 0u) << "the adapter was not even looked for";
    EXPECT_TRUE(SimulatedHid().sentReports.empty());
}

// The end of the refusal of an i2c-tools bus number.
const std::string NotABus =
    " is read as a bus number, as i2c-tools takes it: i2c-usb takes none; drop it (-d chooses the adapter)";

// Lines of i2c-tools tutorials with their bus number kept, whatever it is:
// none reaches a chip, not even the one that the bus number would be as an
// address (set -y 20 0x50 ... would write to 0x14).
INSTANTIATE_TEST_SUITE_P(
    BusNumbers, BadUsage,
    ::testing::Values(
        UsageCase{{"set", "-y", "20", "0x50", "0x00", "0x41", "b"},
                  "i2c-usb set: \"20\" before the address \"0x50\"" + NotABus + ", or write the address 0x14 in hexadecimal"},
        UsageCase{{"set", "-y", "1", "0x27", "0x5a"}, "i2c-usb set: \"1\" before the address \"0x27\"" + NotABus},
        UsageCase{{"set", "-y", "20", "80", "0x00", "0x41"},
                  "i2c-usb set: \"20\" before the address \"80\"" + NotABus + ", or write the address 0x14 in hexadecimal"},
        UsageCase{{"get", "-y", "1", "0x50", "0x00"}, "i2c-usb get: \"1\" before the address \"0x50\"" + NotABus},
        UsageCase{{"get", "-y", "0", "0x48", "0x00", "w"}, "i2c-usb get: \"0\" before the address \"0x48\"" + NotABus},
        UsageCase{{"get", "-y", "13", "0x50"},
                  "i2c-usb get: \"13\" before the address \"0x50\"" + NotABus + ", or write the address 0x0d in hexadecimal"},
        UsageCase{{"get", "-y", "i2c-1", "0x50"}, "i2c-usb get: \"i2c-1\" before the address \"0x50\"" + NotABus},
        UsageCase{{"get", "/dev/i2c-3", "0x50", "0x10"}, "i2c-usb get: \"/dev/i2c-3\" before the address \"0x50\"" + NotABus},
        UsageCase{{"get", "-y", "255", "0x50"}, "i2c-usb get: \"255\" before the address \"0x50\"" + NotABus},
        UsageCase{{"dump", "-y", "3", "0x50"}, "i2c-usb dump: \"3\" before the address \"0x50\"" + NotABus},
        UsageCase{{"dump", "-y", "-a", "3", "0x50", "b"},
                  "i2c-usb dump: \"3\" before the address \"0x50\"" + NotABus + ", or write the address 0x03 in hexadecimal"},
        UsageCase{{"dump", "-y", "1", "0x50", "b", "0x01"}, "i2c-usb dump: \"1\" before the address \"0x50\"" + NotABus},
        UsageCase{{"watch", "1", "0x48", "0x00"}, "i2c-usb watch: \"1\" before the address \"0x48\"" + NotABus},
        UsageCase{{"set", "-y", "1", "0x50", "0x00"}, "i2c-usb set: \"1\" before the address \"0x50\"" + NotABus},
        UsageCase{{"detect", "-y", "10"}, "i2c-usb detect: \"10\"" + NotABus + ", or write FIRST in hexadecimal: 0x0a"},
        UsageCase{{"detect", "-y", "1"}, "i2c-usb detect: \"1\"" + NotABus},
        UsageCase{{"detect", "-y", "-r", "i2c-2"}, "i2c-usb detect: \"i2c-2\"" + NotABus},
        UsageCase{{"detect", "-y", "20", "0x03", "0x77"}, "i2c-usb detect: \"20\" before FIRST and LAST" + NotABus},
        UsageCase{{"transfer", "-y", "i2c-1", "w1@0x50", "0x00"},
                  "i2c-usb transfer: \"i2c-1\" is not a message: i2c-usb takes no bus number; leave it out (-d chooses "
                  "the adapter)"}));

// A decimal address stays an address where no bus number fits the line.
TEST_F(Tool, DecimalAddressesRunWhereNoBusNumberFits) {
    EXPECT_EQ(Ok({"get", "80", "0"}), "0x00\n");       // 0 is no chip address: register 0 of 0x50
    EXPECT_EQ(Ok({"set", "39", "0x5a"}), "");          // i2cset has a register too: the byte alone to 0x27
    EXPECT_EQ(Ok({"get", "0x50", "16"}), "0x00\n");    // the address first in hexadecimal
    EXPECT_EQ(Run({"detect", "8", "0x09"}).status, 0);  // FIRST and LAST: no i2cdetect shape
    // 80 is 0x50 and goes out as A0, 39 is 0x27 and goes out as 4E, and register 16 appears as 10.
    // The two probes of detect, 0x08 and 0x09, are the address bytes 11 and 13.
    EXPECT_THAT(Bus(), ElementsAre("A0 w 00", "A1 r 00", "4E w 5a", "A0 w 10", "A1 r 00", "11 r 00 nak", "13 r 00 nak"));
}

// Kept at namespace scope because a usage case holds only a view of it. Made of digits alone, it
// is reported as a number out of range and not as a malformed one, and the message cuts it and
// gives its length.
const std::string LongWord(131072, '7');
// One value more than the 256 registers there are. String literals live as long as the program, so
// the views stay valid after the return.
std::vector<std::string_view> ManyValues() {
    std::vector<std::string_view> words{"set", "0x50", "0"};
    words.insert(words.end(), 257, "1");
    return words;
}

// The cases go from the tool's own options to the single commands, and each expects the whole
// message, so new wording in the tool has to be repeated here. For 0x80, 0x88 and 0xA0 the message
// takes the number as an address byte and halves it to name the chip: 0x40, 0x44 and 0x50.
// Reserved addresses are named as such and point to -a. A mode that the adapter cannot do is
// refused with the reason and not as unknown.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadUsage,
    ::testing::Values(
        UsageCase{{}, "i2c-usb: missing command: detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help (see i2c-usb --help)"},
        UsageCase{{"-y"}, "i2c-usb: missing command: detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help (see i2c-usb --help)"},
        UsageCase{{"probe"}, "i2c-usb: unknown command \"probe\": detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help"},
        UsageCase{{"--verbose=1"}, "i2c-usb: option --verbose takes no value"},
        UsageCase{{"--bogus", "get"}, "i2c-usb: unknown option \"--bogus\" (see i2c-usb --help)"},
        UsageCase{{"--version", "extra"}, "i2c-usb: --version takes no arguments: unexpected \"extra\""},
        UsageCase{{"-V", "get"}, "i2c-usb: -V takes no arguments: unexpected \"get\""},
        UsageCase{{"help", "bogus"},
                  "i2c-usb: help: unknown command \"bogus\": detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help"},
        UsageCase{{"help", "get", "x"}, "i2c-usb: help takes a command at most: unexpected \"x\""},
        UsageCase{{"--help", "bogus"},
                  "i2c-usb: --help: unknown command \"bogus\": detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help"},
        UsageCase{{"--help", "get", "x"}, "i2c-usb: --help takes a command at most: unexpected \"x\""},
        UsageCase{{"-d"}, "i2c-usb: option --device needs a value: --device ADAPTER"},
        UsageCase{{"--timeout"}, "i2c-usb: option --timeout needs a value: --timeout MS"},
        UsageCase{{"--timeout=", "get", "0x50"}, "i2c-usb: option --timeout needs a value after ="},
        UsageCase{{"get", "--timeout", "1s", "0x50"},
                  "i2c-usb get: time-out \"1s\" is not a number of milliseconds, as in 250"},
        // What the command line holds is shown escaped and cut.
        UsageCase{{"probe\x1b[2J"}, "i2c-usb: unknown command \"probe\\x1b[2J\": detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help"},
        UsageCase{{"get", "0x50\n0x51"},
                  "i2c-usb get: address \"0x50\\n0x51\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        UsageCase{{"get", LongWord},
                  "i2c-usb get: address \"77777777777777777777777777777777...\" (131072 characters) is out of range 0x08 "
                  "to 0x77"},
        UsageCase{{"get", "--bo\tgus", "0x50"}, "i2c-usb get: unknown option \"--bo\\tgus\" (see i2c-usb get --help)"},
        UsageCase{{"get", "-yx", "0x50"}, "i2c-usb get: unknown option \"-x\" in \"-yx\" (see i2c-usb get --help)"},
        UsageCase{{"get", "-q", "0x50"}, "i2c-usb get: unknown option \"-q\" (see i2c-usb get --help)"},
        UsageCase{{"detect", "0x02"}, "i2c-usb detect: address \"0x02\" is out of range 0x08 to 0x77 (0x00 to 0x7f with "
                                      "-a): 0x02 is a reserved address"},
        UsageCase{{"detect", "-a", "0x80"}, "i2c-usb detect: address \"0x80\" is out of range 0x00 to 0x7f: 0x80 is an "
                                            "address byte; the chip is 0x40"},
        UsageCase{{"detect", "0x50", "0x20"}, "i2c-usb detect: FIRST 0x50 is above LAST 0x20"},
        UsageCase{{"detect", "3", "0x77", "x"}, "i2c-usb detect: unexpected \"x\"; usage: i2c-usb detect [FIRST [LAST]]"},
        UsageCase{{"detect", "-q"}, "i2c-usb detect: detect -q: this adapter cannot send the quick command (a zero-byte "
                                    "write); it probes with a one-byte read, as -r"},
        UsageCase{{"detect", "-l"}, "i2c-usb detect: detect -l: i2c-tools lists its buses with -l; here i2c-usb list "
                                    "shows the adapters"},
        UsageCase{{"detect", "-F"}, "i2c-usb detect: detect -F: this adapter does plain I2C reads and writes of 1 to 255 "
                                    "bytes, cut into pieces of 6, with no repeated start and no quick command"},
        UsageCase{{"get"}, "i2c-usb get: missing arguments; usage: i2c-usb get ADDR [REG [COUNT]] or i2c-usb get ADDR "
                           "REG MODE [LENGTH]"},
        // i2cget's range: the reserved addresses need -a.
        UsageCase{{"get", "0x78"}, "i2c-usb get: address \"0x78\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): "
                                   "0x78 is a reserved address"},
        UsageCase{{"get", "0x07", "0x00"}, "i2c-usb get: address \"0x07\" is out of range 0x08 to 0x77 (0x00 to 0x7f "
                                           "with -a): 0x07 is a reserved address"},
        UsageCase{{"set", "0x03", "0x00", "0x01"}, "i2c-usb set: address \"0x03\" is out of range 0x08 to 0x77 (0x00 to "
                                                   "0x7f with -a): 0x03 is a reserved address"},
        UsageCase{{"set", "-y", "0x7f", "0x01"}, "i2c-usb set: address \"0x7f\" is out of range 0x08 to 0x77 (0x00 to "
                                                 "0x7f with -a): 0x7f is a reserved address"},
        UsageCase{{"get", "0xA0"},
                  "i2c-usb get: address \"0xA0\" is out of range 0x08 to 0x77: 0xa0 is an address byte; the chip is 0x50"},
        // i2cget -y 1 0x50 with its bus number kept.
        UsageCase{{"get", "-y", "1", "0x50"}, "i2c-usb get: \"1\" before the address \"0x50\"" + NotABus},
        UsageCase{{"get", "0b101"}, "i2c-usb get: address \"0b101\" is not a number: write hexadecimal as 0x50 or "
                                    "decimal as 80"},
        UsageCase{{"get", "0x50", "0x100"}, "i2c-usb get: register \"0x100\" is out of range 0x00 to 0xff"},
        UsageCase{{"get", "0x50", "0", "0"}, "i2c-usb get: count \"0\" is out of range 1 to 255"},
        UsageCase{{"get", "0x50", "0", "256"}, "i2c-usb get: count \"256\" is out of range 1 to 255"},
        UsageCase{{"get", "0x50", "0", "1", "junk"}, "i2c-usb get: unexpected \"junk\" after COUNT"},
        UsageCase{{"get", "0x50", "0", "w", "2"}, "i2c-usb get: unexpected \"2\": only mode i takes a LENGTH"},
        UsageCase{{"get", "0x50", "0", "i", "0"}, "i2c-usb get: length \"0\" is out of range 1 to 255"},
        UsageCase{{"get", "0x50", "0", "s"},
                  "i2c-usb get: mode s (SMBus block) is not available: its length byte travels in the same transaction "
                  "as the data, which this adapter cuts into pieces of 6 bytes; use i (I2C block)"},
        UsageCase{{"get", "0x50", "0", "x"}, "i2c-usb get: mode \"x\" is not a mode of get: b, w, c or i"},
        UsageCase{{"get", "0x50", "0", "bp"},
                  "i2c-usb get: mode \"bp\": PEC (the suffix p) is not available: a packet error code covers a whole "
                  "SMBus transaction, and this adapter has no repeated start and cuts transfers into pieces of 6 bytes"},
        UsageCase{{"set", "0x50"},
                  "i2c-usb set: missing arguments; usage: i2c-usb set ADDR VALUE [c] or i2c-usb set ADDR REG VALUE... "
                  "[MODE]"},
        UsageCase{{"set", "0x27", "256"}, "i2c-usb set: value \"256\" is out of range 0x00 to 0xff"},
        UsageCase{{"set", "0x50", "0", "1", "0x1ff"}, "i2c-usb set: value \"0x1ff\" is out of range 0x00 to 0xff"},
        UsageCase{{"set", "0x50", "0xfe", "1", "2", "3"}, "i2c-usb set: 3 values from register 0xfe run past register 0xff"},
        UsageCase{ManyValues(), "i2c-usb set: too many values: 257 given, at most 256 (registers 0x00 to 0xff)"},
        UsageCase{{"set", "0x50", "010", "1"},
                  "i2c-usb set: register \"010\" has a leading zero: write hexadecimal with 0x, decimal without the zero"},
        UsageCase{{"set", "0x50", "0", "1", "c"}, "i2c-usb set: mode c writes one byte alone, as in i2c-usb set 0x27 0x5a c"},
        UsageCase{{"set", "0x50", "0", "b"}, "i2c-usb set: missing VALUE after register 0x00"},
        UsageCase{{"set", "0x50", "0", "0x10000", "w"}, "i2c-usb set: value \"0x10000\" is out of range 0x0000 to 0xffff"},
        UsageCase{{"set", "0x50", "0", "1", "2", "w"}, "i2c-usb set: mode w writes one word: unexpected \"2\""},
        UsageCase{{"set", "0x50", "0", "1", "2", "s"},
                  "i2c-usb set: mode s (SMBus block) is not available: its length byte travels in the same transaction "
                  "as the data, which this adapter cuts into pieces of 6 bytes; use i (I2C block)"},
        UsageCase{{"set", "-m", "0x0f", "0x50", "0", "1", "2"}, "i2c-usb set: -m takes one value (modes b, w and c)"},
        UsageCase{{"set", "-m", "0x100", "0x50", "0", "1"}, "i2c-usb set: mask \"0x100\" is out of range 0x00 to 0xff"},
        UsageCase{{"set", "0x50", "0", "1", "-m"}, "i2c-usb set: option --mask needs a value: --mask MASK"},
        UsageCase{{"dump"}, "i2c-usb dump: missing arguments; usage: i2c-usb dump ADDR [MODE]"},
        UsageCase{{"dump", "0x50", "0x00"}, "i2c-usb dump: unexpected \"0x00\": the mode is b, w, c or i"},
        UsageCase{{"dump", "-y", "0x2d", "b", "1"},
                  "i2c-usb dump: unexpected \"1\": dump takes no BANK; write the chip's bank register with i2c-usb set "
                  "first, then dump"},
        UsageCase{{"dump", "0x78"}, "i2c-usb dump: address \"0x78\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): "
                                    "0x78 is a reserved address"},
        UsageCase{{"set", "-a", "0x80", "1"}, "i2c-usb set: address \"0x80\" is out of range 0x00 to 0x7f: 0x80 is an "
                                             "address byte; the chip is 0x40"},
        UsageCase{{"dump", "0x50", "W"},
                  "i2c-usb dump: mode W (words at even registers) is not available: use w, which reads a word at every "
                  "register"},
        UsageCase{{"dump", "-r", "0x10-0x05", "0x50"}, "i2c-usb dump: register range \"0x10-0x05\": first 0x10 is above "
                                                       "last 0x05"},
        UsageCase{{"dump", "-r", "16", "0x50"}, "i2c-usb dump: register range \"16\" is not FIRST-LAST, as in 0x00-0x0f"},
        UsageCase{{"transfer"}, "i2c-usb transfer: no message given, as in w1@0x50 0x00 r2@0x50"},
        // i2ctransfer -y 1 w1@0x50 0x64 r8 with its bus number kept.
        UsageCase{{"transfer", "-y", "1", "w1@0x50", "0x64", "r8"},
                  "i2c-usb transfer: \"1\" is not a message: i2c-usb takes no bus number; leave it out (-d chooses "
                  "the adapter)"},
        UsageCase{{"transfer", "r1@0x50", "w2@0x50", "1"}, "i2c-usb transfer: message \"w2@0x50\" needs 2 data bytes, 1 given"},
        UsageCase{{"transfer", "w1@0x50"}, "i2c-usb transfer: message \"w1@0x50\" needs 1 data byte, 0 given"},
        UsageCase{{"transfer", "r1@0x50", "r1@0x88"}, "i2c-usb transfer: message \"r1@0x88\": address \"0x88\" is out of "
                                                      "range 0x08 to 0x77: 0x88 is an address byte; the chip is 0x44"},
        UsageCase{{"transfer", "w3@0x50", "0x10", "0xff+"},
                  "i2c-usb transfer: message \"w3@0x50\": \"0xff+\" fills 2 bytes and would count past 0xff, which does "
                  "not wrap: write the bytes out"},
        UsageCase{{"watch", "0x48"}, "i2c-usb watch: missing arguments; usage: i2c-usb watch ADDR REG [MODE] [COUNT]"},
        UsageCase{{"watch", "0x48", "0", "0"}, "i2c-usb watch: count \"0\" is out of range 1 to 1000000000"},
        UsageCase{{"watch", "0x48", "0", "--interval", "0.0001"},
                  "i2c-usb watch: interval \"0.0001\" is not a number of seconds with at most 3 decimals, as in 0.5"},
        UsageCase{{"watch", "0x48", "0", "--csv=yes"}, "i2c-usb watch: option --csv takes no value"},
        UsageCase{{"get", "0x48", "--csv"}, "i2c-usb get: unknown option \"--csv\" (see i2c-usb get --help)"},
        UsageCase{{"list", "all"}, "i2c-usb list: unexpected \"all\"; usage: i2c-usb list"}));

TEST_F(Tool, HelpForTheToolAndEachCommandSendsNothing) {
    const Outcome tool = Run({"--help"});
    EXPECT_EQ(tool.status, 0);
    EXPECT_THAT(tool.out, StartsWith("usage: i2c-usb [OPTIONS] COMMAND [ARGUMENTS]\n"));
    for (const char* name : {"detect", "get", "set", "dump", "transfer", "watch", "list"}) {
        EXPECT_THAT(tool.out, HasSubstr(std::string("\n  ") + name + " ")) << "the tool's help lists " << name;
        // Four spellings have to give the same kind of page. The first puts an argument before
        // --help, which list would refuse on its own: the request for help wins over the check of
        // the arguments.
        for (const std::vector<std::string_view>& words :
             {std::vector<std::string_view>{name, "0x50", "--help"}, {name, "-h"}, {"--help", name}, {"help", name}}) {
            const Outcome help = Run(words);
            EXPECT_EQ(help.status, 0) << name;
            EXPECT_THAT(help.out, StartsWith(std::string("usage: i2c-usb ") + name + " [OPTIONS]")) << name;
            EXPECT_THAT(help.out, HasSubstr("no repeated start")) << name;
            EXPECT_THAT(help.out, HasSubstr("\n  -d, --device ADAPTER")) << name;
        }
    }
    // An option that belongs to one command appears in the help of that command.
    EXPECT_THAT(Run({"set", "--help"}).out, HasSubstr("\n  -m, --mask MASK"));
    EXPECT_THAT(Run({"watch", "--help"}).out, HasSubstr("\n  --interval S"));
    EXPECT_EQ(Run({"help"}).out, tool.out) << "help is a command";
    // -V as i2c-tools take it, before a command or among its options.
    for (const std::vector<std::string_view>& words : {std::vector<std::string_view>{"--version"}, {"-V"},
                                                       {"get", "-V"}, {"transfer", "w1@0x50", "0", "-V"}}) {
        // I2C_USB_VERSION is a string literal that joins with its neighbours at compile time. In
        // the transfer case -V takes the place of the whole command, although its message is
        // complete.
        EXPECT_EQ(Ok(words), "i2c-usb " I2C_USB_VERSION "\n") << Joined(words);
    }
    // Covers the runs above together: neither help nor version looks for an adapter.
    EXPECT_EQ(SimulatedHid().Count("OpenDevice"), 0u);
}

// The command line's options reach the library's core as values: the
// environment, which the library reads too, is left as it was.
TEST_F(Tool, OptionsReachTheLibraryAsValues) {
    // --timeout stands before the command and -d after it; both places are accepted.
    EXPECT_EQ(Ok({"--timeout", "250", "get", "-d", "/sim/adapter0", "0x27"}), "0xff\n");
    // timeoutMs holds the value last handed to SetTimeout, so it shows what reached the HID
    // services and not just what was parsed.
    EXPECT_EQ(SimulatedHid().timeoutMs, 250u);
    EXPECT_EQ(SimulatedHid().openedPaths.back(), "/sim/adapter0");
    // The tool ran in this process, so a variable set by it would be visible here.
    for (const char* name : Variables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    // But the built-in simulated adapter is chosen in the environment, where
    // the HID services and the listing look for it.
    EXPECT_EQ(Run({"-d", "simulated:none", "list"}).status, 1);
    EXPECT_STREQ(std::getenv("MOZAVIN_I2C_USB_DEVICE"), "simulated:none");
    // Takes back what the tool set, so that the second half of the test starts with no adapter
    // chosen.
    unsetenv("MOZAVIN_I2C_USB_DEVICE");

    // -d over the variable, which alone chooses otherwise.
    SimulatedHid().interfaces.push_back(AdapterInterface("/sim/adapter1"));
    setenv("MOZAVIN_I2C_USB_DEVICE", "/sim/adapter1", 1);
    EXPECT_EQ(Ok({"get", "0x27"}), "0xff\n");
    // Both interfaces print the same value, so the path last opened is what tells them apart.
    EXPECT_EQ(SimulatedHid().openedPaths.back(), "/sim/adapter1");
    EXPECT_EQ(Ok({"get", "-d", "/sim/adapter0", "0x27"}), "0xff\n");
    EXPECT_EQ(SimulatedHid().openedPaths.back(), "/sim/adapter0");
    // -d wins for its own run only; the variable keeps its value.
    EXPECT_STREQ(std::getenv("MOZAVIN_I2C_USB_DEVICE"), "/sim/adapter1");

    // -v: the library's trace of the discovery and of each exchange, on
    // standard error.
    ::testing::internal::CaptureStderr();
    // The library writes its trace to the standard error of the process, not to the stream that
    // Run passes, so the capture has to surround the call.
    const Outcome traced = Run({"-v", "get", "0x27"});
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(traced.status, 0);
    EXPECT_THAT(trace, HasSubstr("discovery: "));
    EXPECT_THAT(trace, HasSubstr("exchange sent"));
    EXPECT_EQ(std::getenv("MOZAVIN_I2C_USB_TRACE"), nullptr);
}

TEST_F(Tool, ADeviceThatMatchesNothingIsNamed) {
    // The adapter that is present is not used in place of the one asked for. The status is 1
    // rather than 2 because the line itself is well formed.
    const Outcome outcome = Run({"get", "-d", "S9", "0x50"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb get: no adapter 0451:3411 matches \"S9\" (i2c-usb list shows them)\n");
    EXPECT_TRUE(SimulatedHid().sentReports.empty());
}

TEST_F(Tool, WithSeveralAdaptersOneLineSaysWhichIsTaken) {
    // /dev/hidraw5 is last in the list but has no access, so it is neither counted nor taken: two
    // remain, and the last of them is used.
    adapters = std::vector{Adapter("/dev/hidraw0", "S1"), Adapter("/dev/hidraw2", "S2"),
                           Adapter("/dev/hidraw5", "S3", false)};
    const Outcome outcome = Run({"get", "0x27"});
    // A line on err with status 0 is a notice. Output keeps the value alone, so a script that
    // reads it is not disturbed.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "0xff\n");
    EXPECT_EQ(outcome.err, "i2c-usb: 2 adapters found; using /dev/hidraw2 (serial \"S2\"), the last one; -d chooses "
                           "another (see i2c-usb list)\n");
    // Chosen, or alone: no line.
    EXPECT_EQ(Ok({"-d", "/sim/adapter0", "get", "0x27"}), "0xff\n");
    unsetenv("MOZAVIN_I2C_USB_DEVICE");
    // Two are listed but only one can be used, so there is nothing to choose between and Ok
    // accepts the run.
    adapters = std::vector{Adapter("/dev/hidraw0", "S1"), Adapter("/dev/hidraw5", "S3", false)};
    EXPECT_EQ(Ok({"get", "0x27"}), "0xff\n");
}

TEST_F(Tool, ListShowsEveryAdapterAndMarksTheOneUsed) {
    AdapterInfo usb = Adapter("/dev/hidraw0", "S1");
    usb.usbPath = "usb-0000:00:14.0-1/input0";
    usb.manufacturer = "Acme";
    usb.product = "I2C bridge";
    // Left out of the row because manufacturer and product are given; the next entry has neither
    // and shows its name instead.
    usb.name = "Acme I2C bridge";
    // An empty serial leaves that part out of the row. This is the last entry with access, so it
    // is the one used when none is chosen, although two rows follow it.
    AdapterInfo bound = Adapter("/dev/hidraw3", "");
    bound.usbPath = "i2c-usb-sim/1";
    bound.name = "Simulated I2C adapter 0451:3411";
    bound.route = "/dev/i2c-7 (kernel driver)";
    // The newline in the serial has to come out escaped, or it would split the row in two.
    AdapterInfo locked = Adapter("/dev/hidraw4", "S3\n", false);
    locked.name = "n";
    // An entry without a node still gets a row with its route, but not the note about access,
    // although it is marked as not accessible.
    AdapterInfo noNode = Adapter("", "S4", false);
    noNode.route = "/dev/i2c-8 (kernel driver; i2c-dev is not loaded)";
    adapters = std::vector{usb, bound, locked, noNode};
    const std::string lines =
        "  /dev/hidraw0  serial \"S1\"  usb-path \"usb-0000:00:14.0-1/input0\"  manufacturer \"Acme\"  product \"I2C "
        "bridge\"\n"
        "  /dev/hidraw3  usb-path \"i2c-usb-sim/1\"  name \"Simulated I2C adapter 0451:3411\"  via /dev/i2c-7 (kernel "
        "driver)\n"
        "  /dev/hidraw4  serial \"S3\\n\"  name \"n\"  (no read and write access)\n"
        "  (no hidraw node)  serial \"S4\"  via /dev/i2c-8 (kernel driver; i2c-dev is not loaded)\n";
    // Puts a star over the first of the two blanks that start the row at the given offset. It
    // works on a copy, because lines has to stay unmarked for the check of the unmatched device
    // further down.
    auto marked = [&lines](std::size_t at) { return std::string(lines).replace(at, 1, "*"); };
    // Standard output holds the adapters alone, the legend goes to standard error.
    Outcome listed = Run({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, marked(lines.find("  /dev/hidraw3")));
    EXPECT_EQ(listed.err, "* the adapter used when none is chosen\n");
    // The USB path chooses an adapter too, here the first row, which starts at offset 0. The
    // legend then says chosen and no longer speaks of the default.
    listed = Run({"list", "-d", "usb-0000:00:14.0-1/input0"});
    EXPECT_EQ(listed.out, marked(0));
    EXPECT_EQ(listed.err, "* the adapter chosen with -d\n");
    unsetenv("MOZAVIN_I2C_USB_DEVICE");

    const Outcome unmatched = Run({"-d", "S9", "list"});
    // The list is still printed in full, without a star, so the user sees what could have been
    // chosen.
    EXPECT_EQ(unmatched.status, 1);
    EXPECT_EQ(unmatched.out, lines);
    EXPECT_EQ(unmatched.err, "i2c-usb list: no adapter 0451:3411 matches \"S9\"\n");
    EXPECT_EQ(SimulatedHid().Count("OpenDevice"), 0u) << "list opens nothing";
}

// The listing opens nothing; with the trace on, list runs the library's
// discovery too, so that its steps show, and keeps nothing open.
TEST_F(Tool, ListWithTheTraceShowsTheDiscoverySteps) {
    adapters = std::vector{Adapter("/dev/hidraw0", "S1")};
    // The first pass turns the trace on through the variable, the second through -v.
    for (const bool byOption : {false, true}) {
        if (!byOption) setenv("MOZAVIN_I2C_USB_TRACE", "1", 1);
        ::testing::internal::CaptureStderr();
        const Outcome listed = byOption ? Run({"-v", "list"}) : Run({"list"});
        const std::string trace = ::testing::internal::GetCapturedStderr();
        // Cleared in both passes, so that the trace of the second can come from -v alone.
        unsetenv("MOZAVIN_I2C_USB_TRACE");
        EXPECT_EQ(listed.status, 0) << byOption;
        // The trace does not mix with the listing, which stays fit for a script to read.
        EXPECT_EQ(listed.out, "* /dev/hidraw0  serial \"S1\"\n") << byOption;
        EXPECT_THAT(trace, HasSubstr("discovery: /sim/adapter0 is an adapter")) << byOption;
        EXPECT_THAT(trace, HasSubstr("discovery: 1 HID interfaces, /sim/adapter0")) << byOption;
        // Compared with an empty set instead of tested for emptiness, so that a failure prints the
        // handles left open.
        EXPECT_EQ(SimulatedHid().openHandles, std::set<mozavin::DeviceHandle>{}) << byOption;
    }
    EXPECT_TRUE(SimulatedHid().sentReports.empty());
}

TEST_F(Tool, ListWithoutUsableAdaptersOrWithoutAListingExitsOne) {
    // adapters is still an empty list here: the system was asked and named none.
    Outcome outcome = Run({"list"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb list: no adapter 0451:3411 found\n");
    adapters = std::vector{Adapter("/dev/hidraw1", "S1", false)};
    // An adapter without access is shown but gets no star, and the status is 1 because there is
    // none that could be used.
    outcome = Run({"list"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "  /dev/hidraw1  serial \"S1\"  (no read and write access)\n");
    EXPECT_EQ(outcome.err, "i2c-usb list: no adapter 0451:3411 can be used: none has read and write access\n");
    // nullopt stands for a system that cannot list adapters; its message keeps it apart from an
    // empty list.
    adapters = std::nullopt;
    outcome = Run({"list"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, std::string("i2c-usb list: ") + NoListing + "\n");
}

// The parameter is the whole command line. Its first word has to be the command, as the expected
// messages are built from it.
class WithoutAdapter : public Tool, public ::testing::WithParamInterface<std::vector<std::string_view>> {};

TEST_P(WithoutAdapter, EveryCommandExitsOneAndSaysSo) {
    // Both sources are empty now: the fake has no interface and the system lists no adapter.
    SimulatedHid().RemoveInterface("/sim/adapter0");
    const Outcome outcome = Run(GetParam());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb " + std::string(GetParam()[0]) + ": no adapter 0451:3411 found\n");
    // A node the user may not open is named, with how to get access.
    adapters = std::vector{Adapter("/dev/hidraw3", "", false)};
    // Only the listing has changed; the fake still has no interface. A listed node without access
    // turns the message from a missing adapter into missing rights.
    EXPECT_EQ(Run(GetParam()).err, "i2c-usb " + std::string(GetParam()[0]) +
                                       ": no read and write access to /dev/hidraw3 (adapter 0451:3411)" + AccessHint +
                                       "\n");
}

struct AccessCase {
    std::vector<std::string_view> words;
    std::string named;  // what the message names
};
void PrintTo(const AccessCase& c, std::ostream* os) { *os << Joined(c.words); }

class WithoutAccess : public Tool, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(WithoutAccess, NamesTheNodeThatWouldHaveBeenUsed) {
    SimulatedHid().RemoveInterface("/sim/adapter0");
    adapters = std::vector{Adapter("/dev/hidraw1", "S1", false), Adapter("/dev/hidraw2", "S2", false),
                           Adapter("/dev/hidraw5", "S5", false)};
    // None of the three can be opened, so the message has to pick one to name: the last in the
    // list when none is chosen, otherwise the one that -d matches by serial or node.
    const Outcome outcome = Run(GetParam().words);
    EXPECT_EQ(outcome.status, 1);
    // The expected text starts with "i2c-usb get", so a new case has to use get as its command.
    EXPECT_EQ(outcome.err, "i2c-usb get: no read and write access to " + GetParam().named + AccessHint + "\n");
    // The check above would pass with an empty hint, so its key words are checked apart: the rules
    // file, the uaccess tag and the plugdev group.
    EXPECT_THAT(AccessHint, HasSubstr("70-mozavin-i2c-usb.rules"));
    EXPECT_THAT(AccessHint, HasSubstr("uaccess"));
    EXPECT_THAT(AccessHint, HasSubstr("plugdev"));
}

INSTANTIATE_TEST_SUITE_P(
    SeveralAdapters, WithoutAccess,
    ::testing::Values(
        // The library takes the last one in its order when none is chosen.
        AccessCase{{"get", "0x50"}, "/dev/hidraw5 (adapter 0451:3411, the one used when none is chosen)"},
        AccessCase{{"get", "-d", "S2", "0x50"}, "/dev/hidraw2 (adapter 0451:3411, the one chosen)"},
        AccessCase{{"get", "-d", "/dev/hidraw1", "0x50"}, "/dev/hidraw1 (adapter 0451:3411, the one chosen)"}));

INSTANTIATE_TEST_SUITE_P(Commands, WithoutAdapter,
                         ::testing::Values(std::vector<std::string_view>{"detect"},
                                           std::vector<std::string_view>{"get", "0x50"},
                                           std::vector<std::string_view>{"set", "0x27", "1"},
                                           std::vector<std::string_view>{"dump", "0x50"},
                                           std::vector<std::string_view>{"transfer", "r1@0x50"},
                                           std::vector<std::string_view>{"watch", "0x48", "0"}));

TEST_F(Tool, AnAdapterThatCannotBeOpenedIsNamedAsSuch) {
    // The interface is found by its ids, but its report length is refused on opening, so the
    // message must not claim that no adapter was found.
    SimulatedHid().interfaces = {AdapterInterface("/sim/adapter0", 202)};  // input reports too long
    const Outcome outcome = Run({"get", "0x50"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb get: the adapter 0451:3411 was found but could not be opened: the adapter's "
                           "reports have a length the library cannot use\n");
}

struct FailureCase {
    std::vector<std::string_view> words;
    const char* out;
    const char* err;
    std::vector<std::string> bus;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << Joined(c.words); }

class FailedTransfer : public Tool, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedTransfer, ExitsOneNamingWhatFailedWhyAndStops) {
    const FailureCase& c = GetParam();
    const Outcome outcome = Run(c.words);
    EXPECT_EQ(outcome.status, 1);
    // Values printed before the failure stay in out; they are not taken back.
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, std::string(c.err) + "\n");
    // The whole list is compared, so a retry or a piece sent after the failure would show here.
    EXPECT_EQ(Bus(), c.bus);
    EXPECT_EQ(SimulatedHid().openHandles, std::set<mozavin::DeviceHandle>{}) << "the connection is closed at the end";
}

// Address 0x51 has no chip and shows as A2 and A3. In the set of six values the first piece covers
// 0x01 to 0x05 and the second starts at 0x06, above the sensor's highest pointer, so the message
// adds which registers were already written. The transfer of three reads prints the first, fails
// at the second and does not send the third.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedTransfer,
    ::testing::Values(
        FailureCase{{"get", "0x51"}, "", "i2c-usb get: read of 1 byte from 0x51 failed: the chip did not acknowledge",
                    {"A3 r 00 nak"}},
        FailureCase{{"get", "0x51", "0x10", "2"}, "",
                    "i2c-usb get: write of register 0x10 to 0x51 failed: the chip did not acknowledge", {"A2 w 10 nak"}},
        // The sensor takes a register pointer up to 3 only.
        FailureCase{{"set", "0x48", "0x01", "1", "2", "3", "4", "5", "6"},
                    "",
                    "i2c-usb set: write of register 0x06 to 0x48 failed: the chip did not acknowledge; registers 0x01 "
                    "to 0x05 were written",
                    {"90 w 01 01 02 03 04 05", "90 w 06 06 nak"}},
        FailureCase{{"set", "0x48", "0x04", "1", "2"}, "",
                    "i2c-usb set: write of registers 0x04 to 0x05 to 0x48 failed: the chip did not acknowledge",
                    {"90 w 04 01 02 nak"}},
        FailureCase{{"set", "0x48", "0x04", "0x1234", "w"}, "",
                    "i2c-usb set: write of a word to register 0x04 to 0x48 failed: the chip did not acknowledge",
                    {"90 w 04 34 12 nak"}},
        FailureCase{{"set", "0x51", "0x7"}, "", "i2c-usb set: write of 0x07 to 0x51 failed: the chip did not acknowledge",
                    {"A2 w 07 nak"}},
        FailureCase{{"set", "-m", "0x0f", "0x51", "0x7"}, "",
                    "i2c-usb set: read for -m of the byte of 0x51 failed: the chip did not acknowledge", {"A3 r 00 nak"}},
        FailureCase{{"transfer", "r1@0x27", "r1@0x51", "r1@0x27"},
                    "0xff\n",
                    "i2c-usb transfer: message 2 of 3 (r1@0x51) failed after message 1 (r1@0x27): the chip did not "
                    "acknowledge",
                    {"4F r ff", "A3 r 00 nak"}},
        // -a reaches the reserved addresses, as in i2c-tools.
        FailureCase{{"get", "-a", "0x78"}, "", "i2c-usb get: read of 1 byte from 0x78 failed: the chip did not acknowledge",
                    {"F1 r 00 nak"}},
        FailureCase{{"transfer", "-a", "w1@0x00", "0", "r1@0x7f"}, "",
                    "i2c-usb transfer: message 1 of 2 (w1@0x00) failed: the chip did not acknowledge", {"00 w 00 nak"}},
        FailureCase{{"transfer", "w1@0x51", "0"}, "",
                    "i2c-usb transfer: message 1 of 1 (w1@0x51) failed: the chip did not acknowledge", {"A2 w 00 nak"}}));

TEST_F(Tool, DumpOfAnAbsentChipTriesEveryRegisterAndFails) {
    // Mode b sets the pointer for each register and mode c once for the range, yet with no chip
    // both end in the same message.
    for (const std::string_view mode : {"b", "c"}) {
        ForgetBus();
        const Outcome outcome = Run({"dump", "0x51", mode});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "i2c-usb dump: no register of 0x51 answered\n");
    }
    ForgetBus();
    EXPECT_EQ(Run({"dump", "0x51"}).status, 1);
    const auto bus = Bus();
    // Each pointer write is refused and no read follows it, so there are 256 pieces and not 512.
    // One refused register does not end the dump, since a chip such as the sensor answers at some
    // registers only.
    ASSERT_EQ(bus.size(), 256u);
    EXPECT_EQ(bus.front(), "A2 w 00 nak");
    EXPECT_EQ(bus.back(), "A2 w ff nak");
}

TEST_F(Tool, AFailedExchangeInTheMiddleOfARegisterReadIsNamed) {
    // The second report received (the answer to the read) is lost.
    SimulatedHid().failingReads = {2};
    // Each piece is one report sent and one received. The first receive belongs to the register
    // write and the second to the read, which is why the message says that the write came before.
    const Outcome outcome = Run({"get", "0x50", "0x00", "4"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "i2c-usb get: read of 4 bytes from 0x50 failed after the write of register 0x00: a report "
                           "could not be exchanged with the adapter\n");
}

// Only a chip that does not acknowledge is an absent cell; any other failure
// of the adapter stops the command, instead of a grid of absent cells.
TEST_F(Tool, DumpAndDetectStopWhenTheAdapterFails) {
    // The answer to the read of register 0x02 is lost.
    SimulatedHid().failingReads = {6};
    // Receives 1 to 6 are the write and the read of registers 0x00, 0x01 and 0x02 in turn, so the
    // sixth belongs to the read of 0x02.
    Outcome outcome = Run({"dump", "0x50"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb dump: read of register 0x02 from 0x50 failed: a report could not be exchanged "
                           "with the adapter\n");
    // Six and not five: the read itself reached the adapter, and only its answer was lost.
    EXPECT_EQ(Bus().size(), 6u) << "nothing is sent after the failure";

    // Called by hand to get a new fake: report counts start at 1 again, the failing receive set
    // above is gone and the bus log is empty.
    SetUp();
    // detect needs one receive per address from 0x08 on, so the probe of 0x27 is the 32nd.
    SimulatedHid().failingReads = {0x27 - 0x08 + 1};
    outcome = Run({"detect"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "i2c-usb detect: probe of 0x27 failed: a report could not be exchanged with the adapter\n");
}

struct LostCase {
    std::vector<std::string_view> words;
    std::set<std::size_t> silentReads;  // receives that get no answer
    bool held;                          // another program holds the adapter
    std::string out;
    std::string err;
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << Joined(c.words); }

class AdapterLost : public Tool, public ::testing::WithParamInterface<LostCase> {};

TEST_P(AdapterLost, StopsTheCommandWithTheCause) {
    // A case uses one of the two faults. silentReads counts receives from the start of the test,
    // and held makes LockDevice fail as Busy.
    SimulatedHid().silentReads = GetParam().silentReads;
    SimulatedHid().heldByAnotherProgram = GetParam().held;
    const Outcome outcome = Run(GetParam().words);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, GetParam().out);
    EXPECT_EQ(outcome.err, GetParam().err + "\n");
}

// In mode c receive 1 answers the register write and receive 3 is the second read of 6 bytes, yet
// the message names the whole range. In watch, receive 4 is the data of the second reading, so the
// first line stays in out. The wait named is the one in force: 250 or 40 from the option, 1000 by
// default. A message typed as r1 is quoted that way, without the address it takes over.
INSTANTIATE_TEST_SUITE_P(
    Midway, AdapterLost,
    ::testing::Values(
        LostCase{{"dump", "--timeout", "250", "0x50"}, {6}, false, "",
                 "i2c-usb dump: read of register 0x02 from 0x50 failed: no answer within 250 ms"},
        LostCase{{"dump", "0x50", "c"}, {3}, false, "",
                 "i2c-usb dump: read of registers 0x00 to 0xff from 0x50 failed: no answer within 1000 ms"},
        LostCase{{"detect"}, {0x27 - 0x08 + 1}, false, "", "i2c-usb detect: probe of 0x27 failed: no answer within 1000 ms"},
        LostCase{{"detect"}, {}, true, "", "i2c-usb detect: probe of 0x08 failed: another program holds the adapter"},
        LostCase{{"get", "0x50", "0", "2"}, {}, true, "",
                 "i2c-usb get: write of register 0x00 to 0x50 failed: another program holds the adapter"},
        LostCase{{"watch", "--interval", "0", "0x48", "0x00"}, {4}, false, "2026-05-04T12:34:56.789Z 0x19\n",
                 "i2c-usb watch: read of register 0x00 from 0x48 failed: no answer within 1000 ms"},
        LostCase{{"transfer", "-y", "--timeout=40", "r1@0x27", "r1"}, {2}, false, "0xff\n",
                 "i2c-usb transfer: message 2 of 2 (r1) failed after message 1 (r1@0x27): no answer within 40 ms"}));

struct CauseCase {
    mozavin::FailureReport why;
    std::string text;
};
// Shows the expected text as the name of the case; for Failure::None it is empty.
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.text; }

class Causes : public ::testing::TestWithParam<CauseCase> {};

// 250 is the time-out handed in; among these cases it appears only in the text for TimedOut.
TEST_P(Causes, ReadAsTheUserSeesThem) { EXPECT_EQ(CauseText(GetParam().why, 250), GetParam().text); }

using mozavin::Failure;
// SystemError carries an error number, and its text is whatever strerror gives for it, so the
// expectation calls strerror too instead of fixing a wording that differs between systems.
INSTANTIATE_TEST_SUITE_P(Library, Causes,
                         ::testing::Values(CauseCase{{Failure::None}, ""},
                                           CauseCase{{Failure::NotAcknowledged}, "the chip did not acknowledge"},
                                           CauseCase{{Failure::TimedOut}, "no answer within 250 ms"},
                                           CauseCase{{Failure::AdapterGone}, "adapter unplugged"},
                                           CauseCase{{Failure::AdapterBusy}, "another program holds the adapter"},
                                           CauseCase{{Failure::NotOpen}, "no connection is open"},
                                           CauseCase{{Failure::InvalidArguments}, "the library refused the arguments"},
                                           CauseCase{{Failure::ReportsDoNotFit}, "the adapter's reports have a length the library cannot use"},
                                           CauseCase{{Failure::NoAdapter}, "no adapter found"},
                                           CauseCase{{Failure::ServicesUnbound}, "the system's HID services could not be bound"},
                                           CauseCase{{Failure::ExchangeFailed}, "a report could not be exchanged with the adapter"},
                                           CauseCase{{Failure::SystemError, EACCES}, std::strerror(EACCES)}));

TEST(TimeOut, ComesFromTheOptionElseTheVariableElseTheDefault) {
    // No fixture clears the environment for this test, so it does that itself at both ends.
    unsetenv("MOZAVIN_I2C_USB_TIMEOUT_MS");
    EXPECT_EQ(TimeoutMs({}), 1000u);
    setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", "300", 1);
    EXPECT_EQ(TimeoutMs({}), 300u);
    // The variable still says 300 here, and the option wins over it.
    EXPECT_EQ(TimeoutMs({std::nullopt, 40, false}), 40u);
    unsetenv("MOZAVIN_I2C_USB_TIMEOUT_MS");
}

// The tool names the wait the library really made: a value the library
// refuses leaves its default, and the user is told once.
TEST_F(Tool, RefusedTimeOutVariableIsNamedAndTheDefaultIsWaited) {
    // A leading blank, a sign, a number too large and a unit: each text is refused whole, so
    // "12ms" does not count as 12.
    for (const char* refused : {" 500", "-1", "99999999999", "12ms"}) {
        setenv("MOZAVIN_I2C_USB_TIMEOUT_MS", refused, 1);
        EXPECT_EQ(TimeoutMs({}), 1000u) << refused;
        // Receives are counted over the life of the fake, which serves all passes of the loop, so
        // the one to silence is the next after those already recorded.
        SimulatedHid().silentReads = {SimulatedHid().Count("ReadReport") + 1};
        const Outcome outcome = Run({"get", "0x48"});
        EXPECT_EQ(outcome.status, 1) << refused;
        // The notice comes first and does not stop the run, so the failed read still gets its own
        // line.
        EXPECT_EQ(outcome.err, "i2c-usb: MOZAVIN_I2C_USB_TIMEOUT_MS=\"" + std::string(refused) +
                                   "\" is not a whole number of milliseconds; the default 1000 ms applies\n"
                                   "i2c-usb get: read of 1 byte from 0x48 failed: no answer within 1000 ms\n")
            << refused;
    }
    // The variable still holds the last refused text, "12ms", and draws no notice here.
    EXPECT_EQ(Run({"--timeout", "40", "get", "0x27"}).err, "") << "an option given replaces the variable";
}

}  // namespace
}  // namespace i2c_usb_tool
