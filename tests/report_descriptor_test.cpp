// SPDX-License-Identifier: MIT
// Report lengths from real and broken report descriptors.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "hid/report_descriptor.h"

namespace mozavin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A vendor-defined device with one unnumbered 64-byte input and output report.
const Bytes VendorDevice64 = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage 1
    0xA1, 0x01,        // Collection (application)
    0x15, 0x00,        //   Logical Minimum 0
    0x26, 0xFF, 0x00,  //   Logical Maximum 255
    0x75, 0x08,        //   Report Size 8
    0x95, 0x40,        //   Report Count 64
    0x09, 0x01,        //   Usage 1
    0x81, 0x02,        //   Input (data, variable, absolute)
    0x95, 0x40,        //   Report Count 64
    0x09, 0x01,        //   Usage 1
    0x91, 0x02,        //   Output (data, variable, absolute)
    0xC0,              // End Collection
};

// The boot keyboard: 8-byte input, 1-byte LED output (5 bits and padding).
const Bytes BootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

// A three-button mouse: buttons, padding, X and Y: 3-byte input, no output.
const Bytes Mouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03,
    0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0,
};

// Numbered reports: id 1 input 4 bytes, id 2 input 16 bytes and output
// 8 bytes, id 3 output 2 bytes built with push and pop and a long item.
const Bytes NumberedDevice = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // id 1: input 4 x 8 bits
    0x85, 0x02, 0x95, 0x10, 0x81, 0x02,              // id 2: input 16 bytes
    0xA4,                                            // Push (size 8, count 16, id 2)
    0x95, 0x08, 0x91, 0x02,                          // id 2: output 8 bytes
    0xB4,                                            // Pop
    0xFE, 0x02, 0x10, 0xAA, 0xBB,                    // long item, 2 data bytes, skipped
    0x85, 0x03, 0x75, 0x10, 0x95, 0x01, 0x91, 0x02,  // id 3: output 1 x 16 bits
    0xC0,
};

// Parses from a heap block of exactly the descriptor's size, so that the
// sanitizer sees any read past its end.
std::optional<ReportLayout> Parse(const Bytes& descriptor) {
    auto block = std::make_unique<std::uint8_t[]>(descriptor.size());
    std::copy(descriptor.begin(), descriptor.end(), block.get());
    return ParseReportDescriptor(block.get(), descriptor.size());
}

struct LayoutCase {
    const char* name;
    const Bytes* descriptor;
    std::uint16_t input;
    std::uint16_t output;
    bool numbered;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class RealDescriptorTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RealDescriptorTest, GivesTheLongestReportsPlusTheIdByte) {
    const auto layout = Parse(*GetParam().descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->InputReportLength, GetParam().input);
    EXPECT_EQ(layout->OutputReportLength, GetParam().output);
    EXPECT_EQ(layout->NumberedReports, GetParam().numbered);
}

INSTANTIATE_TEST_SUITE_P(Devices, RealDescriptorTest,
                         ::testing::Values(LayoutCase{"Vendor64", &VendorDevice64, 65, 65, false},
                                           LayoutCase{"BootKeyboard", &BootKeyboard, 9, 2, false},
                                           LayoutCase{"Mouse", &Mouse, 4, 0, false},
                                           LayoutCase{"Numbered", &NumberedDevice, 17, 9, true}),
                         [](const auto& instance) { return instance.param.name; });

// A cut descriptor describes at most what the whole one does.
TEST(ReportDescriptor, EveryTruncationIsRefusedOrReadWithinBounds) {
    for (const Bytes* descriptor : {&VendorDevice64, &BootKeyboard, &Mouse, &NumberedDevice}) {
        const auto whole = Parse(*descriptor);
        ASSERT_TRUE(whole.has_value());
        for (std::size_t length = 0; length < descriptor->size(); ++length) {
            const auto layout = Parse(Bytes(descriptor->begin(), descriptor->begin() + length));
            if (!layout) continue;
            EXPECT_LE(layout->InputReportLength, whole->InputReportLength) << length;
            EXPECT_LE(layout->OutputReportLength, whole->OutputReportLength) << length;
        }
    }
}

struct MalformedCase {
    const char* name;
    Bytes descriptor;
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedDescriptorTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptorTest, GivesNoLengths) { EXPECT_FALSE(Parse(GetParam().descriptor).has_value()); }

INSTANTIATE_TEST_SUITE_P(
    Broken, MalformedDescriptorTest,
    ::testing::Values(
        MalformedCase{"ItemDataCutOff", {0x75, 0x08, 0x96, 0x40}},
        MalformedCase{"LongItemCutOff", {0xFE, 0x05, 0x10, 0x01, 0x02}},
        MalformedCase{"LongItemHeaderCutOff", {0xFE, 0x05}},
        MalformedCase{"PopWithoutPush", {0xB4}},
        MalformedCase{"ReportIdZero", {0x85, 0x00, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        MalformedCase{"ReportIdTooLarge", {0x86, 0x00, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        MalformedCase{"NumberedAndUnnumbered", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02}},
        MalformedCase{"ReportTooLongForSixteenBits", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}},
        MalformedCase{"PushTooDeep", Bytes(17, 0xA4)}),
    [](const auto& instance) { return instance.param.name; });

TEST(ReportDescriptor, EmptyDescriptorDescribesNoReports) {
    const auto layout = ParseReportDescriptor(nullptr, 0);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->InputReportLength, 0);
    EXPECT_EQ(layout->OutputReportLength, 0);
}

TEST(ReportDescriptor, PaddingOfNoBitsDoesNotMixNumberedAndUnnumbered) {
    const Bytes descriptor = {0x75, 0x08, 0x95, 0x00, 0x81, 0x03, 0x85, 0x01, 0x95, 0x02, 0x81, 0x02};
    const auto layout = Parse(descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->InputReportLength, 3);
    EXPECT_TRUE(layout->NumberedReports);
}

}  // namespace
}  // namespace mozavin
