// SPDX-License-Identifier: MIT
// i2c-usb capture-to-sr, read back by sigrok's own I2C decoder (sigrok-cli):
// it must find the capture's messages, piece by piece as the adapter put
// them on the bus, with the refusals where the chip refused.
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/i2c-usb/commands.h"

namespace i2c_usb_tool {
namespace {

using ::testing::ElementsAreArray;

// What the decoder prints for the annotation classes asked for, less the
// "i2c-1: " in front of each line; with fields, only the lines that carry
// a value ("Data read: DE", not the "Read" that names the direction).
std::vector<std::string> Decoded(const std::filesystem::path& session, const std::string& classes,
                                 bool fields = false) {
    const std::string command =
        std::string(I2C_USB_SIGROK_CLI) + " -i '" + session.string() + "' -P i2c -A i2c=" + classes;
    FILE* decoder = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    if (decoder == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return lines;
    }
    std::string line;
    for (int c = std::fgetc(decoder); c != EOF; c = std::fgetc(decoder)) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        const std::string prefix = "i2c-1: ";
        if (line.starts_with(prefix) && (!fields || line.find(": ", prefix.size()) != std::string::npos)) {
            lines.push_back(line.substr(prefix.size()));
        }
        line.clear();
    }
    EXPECT_EQ(pclose(decoder), 0) << command;
    return lines;
}

TEST(SigrokExport, TheDecoderFindsEachPieceOfEachMessage) {
    const auto directory = std::filesystem::path(::testing::TempDir()) / "sigrok-export";
    std::filesystem::create_directories(directory);
    const auto capture = directory / "run.cap";
    const auto session = directory / "run.sr";
    std::ofstream(capture) <<
        // A register read.
        "1.0 pid=1: i2c-0 #0 a=050 f=0000 l=1 [10] ok\n"
        "1.0 pid=1: i2c-0 #1 a=050 f=0001 l=3 [de-ad-be] ok\n"
        // A chip that is not there, and the read it skipped.
        "2.0 pid=1: i2c-0 #0 a=022 f=0000 l=1 [00] NotAcknowledged done=0\n"
        "2.0 pid=1: i2c-0 #1 a=022 f=0001 l=2 [] skipped\n"
        // A write and a read of two pieces each.
        "3.0 pid=1: i2c-0 #0 a=050 f=0000 l=8 [00-01-02-03-04-05-06-07] ok\n"
        "3.0 pid=1: i2c-0 #1 a=050 f=0001 l=7 [a0-a1-a2-a3-a4-a5-a6] ok\n"
        // Refused at its second piece; then a time-out, which never reached the bus.
        "4.0 pid=1: i2c-0 #0 a=048 f=0001 l=9 [11-12-13-14-15-16] NotAcknowledged done=6\n"
        "5.0 pid=1: i2c-0 #0 a=048 f=0000 l=1 [01] TimedOut done=0\n"
        // Another adapter's line is left out.
        "5.0 pid=1: i2c-1 #0 a=027 f=0000 l=1 [ff] ok\n";
    std::ostringstream out;
    std::ostringstream err;
    const std::string capturePath = capture.string();
    const std::string sessionPath = session.string();
    const std::vector<std::string_view> words{"capture-to-sr", "--adapter", "0", capturePath, sessionPath};
    ASSERT_EQ(i2c_usb_tool::Run(words, out, err, System{}), ExitSuccess) << err.str();

    const std::vector<std::string> expected{
        "Address write: 50", "Data write: 10",  "Address read: 50",  "Data read: DE",    "Data read: AD",
        "Data read: BE",     "Address write: 22",
        "Address write: 50", "Data write: 00",  "Data write: 01",    "Data write: 02",   "Data write: 03",
        "Data write: 04",    "Data write: 05",  "Address write: 50", "Data write: 06",   "Data write: 07",
        "Address read: 50",  "Data read: A0",   "Data read: A1",     "Data read: A2",    "Data read: A3",
        "Data read: A4",     "Data read: A5",   "Address read: 50",  "Data read: A6",
        "Address read: 48",  "Data read: 11",   "Data read: 12",     "Data read: 13",    "Data read: 14",
        "Data read: 15",     "Data read: 16",   "Address read: 48",
    };
    EXPECT_THAT(Decoded(session, "address-read:address-write:data-read:data-write", true), ElementsAreArray(expected));
    // Not acknowledged: the absent chip's address, the last byte of each read
    // piece (the adapter's own), and the refused piece's address.
    EXPECT_EQ(Decoded(session, "nack").size(), 1u + 4u + 1u);
    EXPECT_EQ(Decoded(session, "start").size(), 9u);
    EXPECT_EQ(Decoded(session, "stop").size(), 9u);
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace i2c_usb_tool
