// SPDX-License-Identifier: MIT
// The real library against the real kernel HID stack: hidraw nodes of
// simulated adapters made through /dev/uhid. Runs as root inside the test VM
// (tests/vm/vm-run), where no other HID device exists. Every exchange is
// checked against the pieces that the simulator saw.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MOZAVIN_I2C_USB.h"
#include "tests/vm/bus_calls.h"
#include "tests/vm/simulator_process.h"

namespace mozavin::vmtest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const char* const OutgoingTooLong = "Not enough room to store outgoing reports!";
const char* const IncomingTooLong = "Not enough room to store incoming reports!";

Bytes Pattern(std::size_t count, unsigned seed) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + seed);
    return bytes;
}

// Each piece is one transaction on the bus, and the EEPROM takes the first
// byte of each write as its word pointer: contents go in pieces of a pointer
// and at most room - 1 bytes.
void FillEeprom(const Bytes& contents, std::size_t room = 6) {
    for (std::size_t position = 0; position < contents.size(); position += room - 1) {
        Bytes piece{static_cast<unsigned char>(position)};
        piece.insert(piece.end(), contents.begin() + static_cast<long>(position),
                     contents.begin() + static_cast<long>(std::min(contents.size(), position + room - 1)));
        ASSERT_TRUE(Write(Eeprom, piece));
    }
    ASSERT_TRUE(Write(Eeprom, {0x00}));
}

// The log lines a transfer of data in pieces of at most room bytes gives.
std::vector<std::string> ExpectedPieces(const std::string& node, std::size_t outputLength, unsigned char addressByte,
                                        const Bytes& data, std::size_t room = 6) {
    std::vector<std::string> lines;
    char address[3];
    std::snprintf(address, sizeof(address), "%02X", addressByte);
    for (std::size_t position = 0; position < data.size(); position += room) {
        const Bytes piece(data.begin() + static_cast<long>(position),
                          data.begin() + static_cast<long>(std::min(data.size(), position + room)));
        lines.push_back(node + " " + std::to_string(outputLength) + " " + address + " ack " + HexBytes(piece));
    }
    return lines;
}

// What the library writes to standard error while a call runs: with no
// desktop, its message boxes come out there as "TITLE: TEXT".
class CapturedStderr {
public:
    CapturedStderr() : path_("/tmp/captured-stderr-" + std::to_string(getpid())) {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~CapturedStderr() {
        Restore();
        std::remove(path_.c_str());
    }

    // Ends the capture and gives its lines.
    std::vector<std::string> Lines() {
        Restore();
        std::ifstream file(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

    std::string path_;
    int saved_ = -1;
};

// The text after "TITLE: " of each line.
std::vector<std::string> MessageTexts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) {
        const std::size_t colon = line.find(": ");
        texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return texts;
}

// ---- Discovery among several HID devices ---------------------------------

struct DiscoveryCase {
    const char* name;
    std::vector<std::string> devices;  // "adapter" or a decoy's VID:PID, in creation order
    int adapterTaken;                  // index into devices, -1 when none
};

// The cases print by name: their records' padding is nothing to print.
void PrintTo(const DiscoveryCase& discovery, std::ostream* out) { *out << discovery.name; }

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, OpensTheAdapterEnumeratedLast) {
    // usb_f_hid has four device files, so at most four HID gadgets exist at
    // once; uhid runs the longer lists.
    if (OnGadget() && GetParam().devices.size() > 4) GTEST_SKIP() << "more devices than HID gadgets";
    std::vector<std::string> options;
    for (const auto& device : GetParam().devices) {
        if (device == "adapter") {
            options.insert(options.end(), {"--adapters", "1"});
        } else {
            options.insert(options.end(), {"--decoy", device});
        }
    }
    SimulatorProcess sim(options);
    const bool expectFound = GetParam().adapterTaken >= 0;

    EXPECT_EQ(I2C_USB_Present(), expectFound ? 1 : 0);
    CapturedStderr errors;
    EXPECT_EQ(I2C_USB_Open(), expectFound ? 1 : 0);
    EXPECT_THAT(errors.Lines(), IsEmpty());
    EXPECT_EQ(I2C_USB_Opened(), expectFound ? 1 : 0);
    EXPECT_EQ(Write(Expander, {0x5A}), expectFound);
    if (expectFound) {
        const auto& taken = sim.Devices().at(static_cast<std::size_t>(GetParam().adapterTaken));
        EXPECT_THAT(sim.TakePieces(), ElementsAre(taken.node + " 65 4E ack 5A"));
    } else {
        EXPECT_THAT(sim.TakePieces(), IsEmpty());
    }
    I2C_USB_Close();
}

INSTANTIATE_TEST_SUITE_P(
    RealHid, Discovery,
    ::testing::Values(
        DiscoveryCase{"OneAdapter", {"adapter"}, 0},
        DiscoveryCase{"TwoAdaptersAmongDecoys", {"adapter", "0451:3412", "1234:5678", "adapter", "0451:3410"}, 3},
        DiscoveryCase{"TwoAdaptersBetweenDecoys", {"0451:3412", "adapter", "adapter", "1234:5678"}, 2},
        DiscoveryCase{"AdapterFirstThenOthers", {"adapter", "1234:5678", "3411:0451"}, 0},
        DiscoveryCase{"SameVendorOtherProductIsNoAdapter", {"0451:3412", "1234:3411", "3411:0451"}, -1}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---- Transfers on one open adapter ----------------------------------------

class Transfers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimulatorProcess({});
        ASSERT_EQ(I2C_USB_Open(), 1);
    }
    static void TearDownTestSuite() {
        I2C_USB_Close();
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr);
        sim_->TakePieces();
    }
    const std::string& Node() const { return sim_->Devices().at(0).node; }

    static inline SimulatorProcess* sim_ = nullptr;
};

class TransferCounts : public Transfers, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TransferCounts, WriteGoesOutInPiecesOfSix) {
    const Bytes data = Pattern(GetParam(), 3);
    // Bit 0 of the caller's address byte is cleared for a write.
    EXPECT_TRUE(Write(Expander | 0x01, data));
    EXPECT_THAT(sim_->TakePieces(), ElementsAreArray(ExpectedPieces(Node(), 65, Expander, data)));
}

TEST_P(TransferCounts, ReadComesInPiecesOfSix) {
    // The whole EEPROM holds a known pattern; reads go on from word 0
    // across pieces.
    const Bytes memory = Pattern(256, 11);
    FillEeprom(memory);
    sim_->TakePieces();

    const Bytes expected(memory.begin(), memory.begin() + static_cast<long>(GetParam()));
    // Bit 0 of the caller's address byte is set for a read.
    Bytes data(GetParam(), 0xEE);
    EXPECT_TRUE(Read(Eeprom, data));
    EXPECT_EQ(data, expected);
    EXPECT_THAT(sim_->TakePieces(), ElementsAreArray(ExpectedPieces(Node(), 65, Eeprom | 0x01, expected)));
}

INSTANTIATE_TEST_SUITE_P(RealHid, TransferCounts, ::testing::Values(0, 1, 6, 7, 13, 129, 255));

TEST_F(Transfers, AbsentAddressFailsByTheStatusBitAfterOnePiece) {
    Bytes data(13, 0xEE);
    EXPECT_FALSE(Read(Absent, data));
    EXPECT_THAT(sim_->TakePieces(), ElementsAre(Node() + " 65 71 nak 00 00 00 00 00 00"));

    EXPECT_FALSE(Write(Absent, Pattern(13, 1)));
    EXPECT_THAT(sim_->TakePieces(), ElementsAre(Node() + " 65 70 nak " + HexBytes(Pattern(6, 1))));
    EXPECT_EQ(I2C_USB_Opened(), 1);

    // The connection is still good.
    EXPECT_TRUE(Write(Expander, {0x33}));
}

TEST_F(Transfers, EepromKeepsWhatWasWritten) {
    const Bytes contents = Pattern(256, 5);
    FillEeprom(contents);
    Bytes back(255, 0);
    ASSERT_TRUE(Read(Eeprom, back));
    EXPECT_EQ(back, Bytes(contents.begin(), contents.end() - 1));

    // A write of more than one piece is several transactions: the first byte
    // of each sets the word pointer again.
    ASSERT_TRUE(Write(Eeprom, {0x40, 1, 2, 3, 4, 5, 0x80, 6, 7}));
    ASSERT_TRUE(Write(Eeprom, {0x3F}));
    Bytes word(7, 0);
    ASSERT_TRUE(Read(Eeprom, word));
    EXPECT_EQ(word, (Bytes{contents[0x3F], 1, 2, 3, 4, 5, contents[0x45]}));
    ASSERT_TRUE(Write(Eeprom, {0x80}));
    Bytes high(3, 0);
    ASSERT_TRUE(Read(Eeprom, high));
    EXPECT_EQ(high, (Bytes{6, 7, contents[0x82]}));

    // The same through the staging buffers.
    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(0x50);
    ASSERT_EQ(I2C_USB_WriteWithBuffer(Eeprom), 1);
    ASSERT_EQ(I2C_USB_ReadWithBuffer(Eeprom, 10), 1);
    I2C_USB_ClearReadPointer();
    Bytes staged;
    for (int i = 0; i < 10; ++i) staged.push_back(I2C_USB_GetBuffer());
    EXPECT_EQ(staged, Bytes(contents.begin() + 0x50, contents.begin() + 0x5A));
}

TEST_F(Transfers, ExpanderAndSensorAnswer) {
    ASSERT_TRUE(Write(Expander, {0xA5}));
    Bytes port(3, 0);
    ASSERT_TRUE(Read(Expander, port));
    EXPECT_EQ(port, (Bytes{0xA5, 0xA5, 0xA5}));

    // Temperature register: 25.5 degrees in 1/256 degree steps.
    ASSERT_TRUE(Write(Sensor, {0x00}));
    Bytes temperature(2, 0);
    ASSERT_TRUE(Read(Sensor, temperature));
    EXPECT_EQ(temperature, (Bytes{0x19, 0x80}));
}

// ---- The adapter unplugged while open -------------------------------------

TEST(Removal, TransfersFailAndTheNextOpenFindsNothing) {
    {
        SimulatorProcess sim({});
        ASSERT_EQ(I2C_USB_Open(), 1);
        ASSERT_TRUE(Write(Expander, {0x01}));

        sim.Unplug();
        EXPECT_FALSE(Write(Expander, {0x02}));
        Bytes data(7, 0);
        EXPECT_FALSE(Read(Eeprom, data));
        // Opened makes no device call: it tells of the open, not of the device.
        EXPECT_EQ(I2C_USB_Opened(), 1);

        CapturedStderr errors;
        EXPECT_EQ(I2C_USB_Open(), 0);
        EXPECT_THAT(errors.Lines(), IsEmpty());
        EXPECT_EQ(I2C_USB_Opened(), 0);
        EXPECT_EQ(I2C_USB_Present(), 0);
        EXPECT_FALSE(Write(Expander, {0x03}));
    }
    // A new adapter is found again.
    SimulatorProcess sim({});
    EXPECT_EQ(I2C_USB_Open(), 1);
    EXPECT_TRUE(Write(Expander, {0x04}));
    EXPECT_THAT(sim.TakePieces(), ElementsAre(sim.Devices().at(0).node + " 65 4E ack 04"));
    I2C_USB_Close();
}

// ---- Report lengths ---------------------------------------------------------

struct LengthCase {
    const char* name;
    unsigned input;
    unsigned output;
    std::vector<std::string> messages;  // empty: the open succeeds
};

void PrintTo(const LengthCase& lengths, std::ostream* out) { *out << lengths.name; }

class ReportLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReportLengths, LongestAcceptedIs201) {
    const auto& param = GetParam();
    SimulatorProcess sim({"--input-length", std::to_string(param.input), "--output-length", std::to_string(param.output)});
    const bool accepted = param.messages.empty();

    CapturedStderr errors;
    const unsigned char opened = I2C_USB_Open();
    const auto lines = errors.Lines();
    EXPECT_EQ(opened, accepted ? 1 : 0);
    EXPECT_EQ(I2C_USB_Opened(), opened);
    EXPECT_THAT(MessageTexts(lines), ElementsAreArray(param.messages));
    for (const auto& line : lines) {
        // The plain box's title is the program's name.
        EXPECT_EQ(line.rfind("end_to_end_test: ", 0), 0u) << line;
    }

    EXPECT_EQ(Write(Expander, Pattern(6, 9)), accepted);
    if (accepted) {
        EXPECT_THAT(sim.TakePieces(),
                    ElementsAreArray(ExpectedPieces(sim.Devices().at(0).node, param.output, Expander, Pattern(6, 9))));
    } else {
        EXPECT_THAT(sim.TakePieces(), IsEmpty());
    }
    I2C_USB_Close();
}

INSTANTIATE_TEST_SUITE_P(RealHid, ReportLengths,
                         ::testing::Values(LengthCase{"Both201", 201, 201, {}},
                                           LengthCase{"Output202", 65, 202, {OutgoingTooLong}},
                                           LengthCase{"Input202", 202, 65, {IncomingTooLong}},
                                           LengthCase{"Both202", 202, 202, {OutgoingTooLong, IncomingTooLong}}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// ---- Reports too short for a full piece ------------------------------------

struct ShortCase {
    const char* name;
    unsigned input;
    unsigned output;
    std::size_t writeRoom;  // data bytes per write piece; 0: no write can be sent
    std::size_t readRoom;   // the same for reads
};

class ShortReports : public ::testing::TestWithParam<ShortCase> {};

// Pieces shrink to what the reports can hold; a transfer that cannot carry
// even one byte fails without an exchange.
TEST_P(ShortReports, PiecesFitTheReports) {
    const auto& param = GetParam();
    SimulatorProcess sim({"--input-length", std::to_string(param.input), "--output-length", std::to_string(param.output)});
    const std::string node = sim.Devices().at(0).node;
    ASSERT_EQ(I2C_USB_Open(), 1);

    const Bytes record = Pattern(13, 0);
    EXPECT_EQ(Write(Expander, record), param.writeRoom > 0);
    EXPECT_THAT(sim.TakePieces(), ElementsAreArray(param.writeRoom > 0
                                                       ? ExpectedPieces(node, param.output, Expander, record, param.writeRoom)
                                                       : std::vector<std::string>{}));

    // Known EEPROM contents where a write piece can hold a pointer and data.
    Bytes memory(13, 0);
    if (param.writeRoom >= 2) {
        memory = Pattern(13, 1);
        FillEeprom(memory, param.writeRoom);
        sim.TakePieces();
    }
    Bytes data(13, 0xEE);
    EXPECT_EQ(Read(Eeprom, data), param.readRoom > 0);
    if (param.readRoom > 0) {
        EXPECT_EQ(data, memory);
        EXPECT_THAT(sim.TakePieces(),
                    ElementsAreArray(ExpectedPieces(node, param.output, Eeprom | 0x01, memory, param.readRoom)));
    } else {
        EXPECT_EQ(data, Bytes(13, 0xEE));
        EXPECT_THAT(sim.TakePieces(), IsEmpty());
    }
    I2C_USB_Close();
}

INSTANTIATE_TEST_SUITE_P(RealHid, ShortReports,
                         ::testing::Values(ShortCase{"ExactlyOneFullPiece", 9, 9, 6, 6},
                                           ShortCase{"BothShort", 8, 6, 3, 5},
                                           ShortCase{"InputOneDataByte", 4, 9, 6, 1},
                                           ShortCase{"OutputOneDataByte", 9, 4, 1, 6},
                                           ShortCase{"OutputHeaderOnly", 9, 3, 0, 6},
                                           ShortCase{"InputStatusOnly", 2, 9, 6, 0}),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace mozavin::vmtest
