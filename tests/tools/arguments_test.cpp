// SPDX-License-Identifier: MIT
// The spellings every subcommand of i2c-usb accepts or refuses.
#include <gmock/gmock.h>

#include <functional>

#include "tools/i2c-usb/arguments.h"

namespace i2c_usb_tool {
namespace {

// Feeds command-line words to the argument parsers and compares either the parsed value or the
// full text of the UsageError. The larger sets are tables: a case struct holds the words and the
// outcome, a parameterised test runs each case, and PrintTo lets a failure show what was typed.
// Since refusals are compared word for word, a changed message in a parser needs the same change
// here. The cases share no state and can run in any order.
struct NumberCase {
    const char* word;
    int expected;  // -1: refused
    const char* message = "";
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NumberCase; without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }

std::string Joined(const std::vector<std::string_view>& words) {
    std::string line;
    // The space goes in front of a word once the line has text, so {"w1@0x50", "7"} gives "w1@0x50
    // 7" with nothing trailing, and an empty list gives an empty line.
    for (const std::string_view word : words) line += (line.empty() ? "" : " ") + std::string(word);
    return line;
}

class ChipAddresses : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ChipAddresses, AreSevenBitFrom0x08To0x77) {
    const NumberCase& c = GetParam();
    // The sign of expected picks the path: zero or more is a value to compare, -1 asks for a
    // refusal with exactly this message.
    if (c.expected >= 0) {
        EXPECT_EQ(ParseChipAddress(c.word), c.expected);
        return;
    }
    try {
        ParseChipAddress(c.word);
        // Leaves the test at once, so an accepted word is reported by its spelling. An exception
        // other than UsageError passes the handler below and GoogleTest reports it as a failure.
        FAIL() << "accepted \"" << c.word << "\"";
    } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

// Both edges are tried from each side: 0x08 and 0x77 pass, 0x07 and 0x78 do not. From 0x80 to 0xff
// the message halves the value to name the chip, so 0xA0 gives 0x50 and 0xFF gives 0x7f; 0x100 is
// no byte and gets no such hint. A 1 is taken for a bus number, where 3 is called reserved. The
// twenty-digit number does not fit 64 bits and must still be called out of range. 050 is refused
// because C would read it as octal 40, but zeros after 0x do no harm.
INSTANTIATE_TEST_SUITE_P(
    Spellings, ChipAddresses,
    ::testing::Values(
        NumberCase{"0x50", 0x50}, NumberCase{"0X50", 0x50}, NumberCase{"80", 0x50}, NumberCase{"0x08", 0x08},
        NumberCase{"8", 0x08}, NumberCase{"0x77", 0x77}, NumberCase{"119", 0x77}, NumberCase{"0x050", 0x50},
        NumberCase{"0x5A", 0x5a}, NumberCase{"0x5a", 0x5a},
        // The reserved addresses, as i2c-tools refuses them without -a.
        NumberCase{"0x07", -1,
                   "address \"0x07\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x07 is a reserved "
                   "address"},
        NumberCase{"3", -1,
                   "address \"3\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x03 is a reserved "
                   "address"},
        NumberCase{"0x02", -1,
                   "address \"0x02\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x02 is a reserved "
                   "address"},
        NumberCase{"0x78", -1,
                   "address \"0x78\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x78 is a reserved "
                   "address"},
        NumberCase{"0x7f", -1,
                   "address \"0x7f\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x7f is a reserved "
                   "address"},
        NumberCase{"120", -1,
                   "address \"120\" is out of range 0x08 to 0x77 (0x00 to 0x7f with -a): 0x78 is a reserved "
                   "address"},
        NumberCase{"0xA0", -1, "address \"0xA0\" is out of range 0x08 to 0x77: 0xa0 is an address byte; the chip is 0x50"},
        NumberCase{"0xFF", -1, "address \"0xFF\" is out of range 0x08 to 0x77: 0xff is an address byte; the chip is 0x7f"},
        NumberCase{"0x80", -1, "address \"0x80\" is out of range 0x08 to 0x77: 0x80 is an address byte; the chip is 0x40"},
        NumberCase{"0x100", -1, "address \"0x100\" is out of range 0x08 to 0x77"},
        NumberCase{"1", -1,
                   "address \"1\" is out of range 0x08 to 0x77: i2c-usb takes no bus number; leave it out (-d chooses "
                   "the adapter)"},
        NumberCase{"0b101", -1, "address \"0b101\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"0o17", -1, "address \"0o17\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"99999999999999999999", -1, "address \"99999999999999999999\" is out of range 0x08 to 0x77"},
        NumberCase{"050", -1,
                   "address \"050\" has a leading zero: write hexadecimal with 0x, decimal without the zero"},
        NumberCase{"", -1, "address \"\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"0x", -1, "address \"0x\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"x50", -1, "address \"x50\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"0x5g", -1, "address \"0x5g\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"50h", -1, "address \"50h\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"-80", -1, "address \"-80\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"+80", -1, "address \"+80\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{" 80", -1, "address \" 80\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        NumberCase{"0x-5", -1, "address \"0x-5\" is not a number: write hexadecimal as 0x50 or decimal as 80"}));

TEST(Bytes, RunFrom0x00To0xffAndNameWhatTheyAre) {
    EXPECT_EQ(ParseByte("0", "value"), 0x00);
    EXPECT_EQ(ParseByte("0x00", "value"), 0x00);
    EXPECT_EQ(ParseByte("0xff", "value"), 0xff);
    EXPECT_EQ(ParseByte("255", "value"), 0xff);
    // Returns the refusal's text, or "accepted" when nothing was thrown, so a wrongly accepted
    // word fails the comparison instead of slipping through.
    const auto refusal = [](const char* word, const char* what) {
        try {
            ParseByte(word, what);
        } catch (const UsageError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal("0x100", "value"), "value \"0x100\" is out of range 0x00 to 0xff");
    EXPECT_EQ(refusal("256", "register"), "register \"256\" is out of range 0x00 to 0xff");
    // A lone 0 is a number, but a zero before another decimal digit is refused, even where octal
    // and decimal would agree.
    EXPECT_EQ(refusal("00", "value"), "value \"00\" has a leading zero: write hexadecimal with 0x, decimal without the zero");
    EXPECT_EQ(refusal("0x1f2", "data byte"), "data byte \"0x1f2\" is out of range 0x00 to 0xff");
}

TEST(Counts, RunFrom1To255InDecimalOrHexadecimal) {
    EXPECT_EQ(ParseCount("1"), 1);
    EXPECT_EQ(ParseCount("255"), 255);
    EXPECT_EQ(ParseCount("0x10"), 16);
    // One step outside each end of the range: 0 below 1, and 256 above the largest count that fits
    // a byte.
    EXPECT_THROW(ParseCount("0"), UsageError);
    EXPECT_THROW(ParseCount("256"), UsageError);
    // Checks the wording alone: if nothing were thrown, no comparison would run here, and it is
    // the EXPECT_THROW for 0 above that would fail.
    try {
        ParseCount("0");
    } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()), "count \"0\" is out of range 1 to 255");
    }
}

// On the I2C bus the seven address bits sit above the direction bit, which is 0 for a write: 0x50
// shifted left by one is 0xA0, and 0x27 is 0x4E.
TEST(AddressByte, IsTheChipAddressShiftedLeft) {
    EXPECT_EQ(AddressByte(0x50), 0xA0);
    EXPECT_EQ(AddressByte(0x27), 0x4E);
    EXPECT_EQ(AddressByte(0x77), 0xEE);
}

// Lets a test pass its words as a braced list, and leaves out the second argument so that reserved
// addresses stay refused.
std::vector<Message> Parse(std::vector<std::string_view> words) { return ParseMessages(words); }

Message Write(std::uint8_t address, std::vector<std::uint8_t> data, std::string spelling) {
    // A braced list is evaluated from left to right, so the size is read before data is moved
    // from; with the two in the other order the length could come out as 0. The cast holds for up
    // to 255 bytes.
    return Message{false, address, static_cast<std::uint8_t>(data.size()), std::move(data), std::move(spelling)};
}
Message Read(std::uint8_t address, std::uint8_t length, std::string spelling) {
    // A read carries no data, so its length has to be given, while Write takes it from the bytes.
    return Message{true, address, length, {}, std::move(spelling)};
}

// The views point to string literals, which live as long as the program; a view of a temporary
// string would dangle by the time the stored case runs.
struct MessageCase {
    std::vector<std::string_view> words;
    std::vector<Message> expected;
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << Joined(c.words); }

class GoodMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(GoodMessages, Parse) { EXPECT_EQ(Parse(GetParam().words), GetParam().expected); }

// The same words go through twice, so the second argument alone decides. They hold both ends of
// the seven-bit range, 0x7f and 0x00, which the default refuses.
TEST(Messages, TakeTheReservedAddressesOnlyWhenAllowed) {
    const std::vector<std::string_view> words{"r1@0x7f", "w1@0", "1"};
    EXPECT_EQ(ParseMessages(words, true), (std::vector<Message>{Read(0x7f, 1, "r1@0x7f"), Write(0x00, {1}, "w1@0")}));
    EXPECT_THROW(ParseMessages(words), UsageError);
}

// A message without an address takes that of the message before it, so the last w1 goes to 0x27
// and not to 0x50. A suffix on the last byte fills what is left: 0x10+ in a w4 gives 0x10 to 0x13,
// 0x02- counts down and 7= repeats. Reaching 0xff or 0x00 exactly is allowed, and 0xff+ with a
// single byte left has nothing to count. Once a write is full, the next word starts a new message.
INSTANTIATE_TEST_SUITE_P(
    Spellings, GoodMessages,
    ::testing::Values(
        MessageCase{{"w2@0x50", "0x00", "0x10", "r4@0x50"},
                    {Write(0x50, {0x00, 0x10}, "w2@0x50"), Read(0x50, 4, "r4@0x50")}},
        // Later messages may leave the address out.
        MessageCase{{"w1@80", "7", "r2", "r1@0x27", "w1", "0xff"},
                    {Write(0x50, {7}, "w1@80"), Read(0x50, 2, "r2"), Read(0x27, 1, "r1@0x27"),
                     Write(0x27, {0xff}, "w1")}},
        MessageCase{{"r255@0x48"}, {Read(0x48, 255, "r255@0x48")}},
        // The last byte of a write may fill the message.
        MessageCase{{"w4@0x50", "0x10+"}, {Write(0x50, {0x10, 0x11, 0x12, 0x13}, "w4@0x50")}},
        MessageCase{{"w3@0x50", "0xfd+"}, {Write(0x50, {0xfd, 0xfe, 0xff}, "w3@0x50")}},
        MessageCase{{"w3@0x50", "1", "0x02-"}, {Write(0x50, {1, 0x02, 0x01}, "w3@0x50")}},
        MessageCase{{"w3@0x50", "0x02-"}, {Write(0x50, {0x02, 0x01, 0x00}, "w3@0x50")}},
        MessageCase{{"w2@0x50", "1", "0xff+"}, {Write(0x50, {1, 0xff}, "w2@0x50")}},
        MessageCase{{"w3@0x50", "7="}, {Write(0x50, {7, 7, 7}, "w3@0x50")}},
        MessageCase{{"w2@0x50", "1", "2+", "r1"}, {Write(0x50, {1, 2}, "w2@0x50"), Read(0x50, 1, "r1")}}));

struct BadMessageCase {
    std::vector<std::string_view> words;
    const char* message;
};
void PrintTo(const BadMessageCase& c, std::ostream* os) { *os << Joined(c.words); }

class BadMessages : public ::testing::TestWithParam<BadMessageCase> {};

TEST_P(BadMessages, AreRefusedWithOneLine) {
    try {
        Parse(GetParam().words);
        FAIL() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

// The overflow cases turn on how many bytes are left: 0xff+ has two to fill after 0x10 in a w3, so
// the second would be 0x100. In a w2, 1+ already fills both bytes, which makes the 2 after it one
// too many. A stray number behind a full write is reported as a surplus byte, but a stray word
// behind a read as a bad message. An unknown suffix such as * stays part of the number and is
// refused with it.
INSTANTIATE_TEST_SUITE_P(
    Spellings, BadMessages,
    ::testing::Values(
        BadMessageCase{{}, "no message given, as in w1@0x50 0x00 r2@0x50"},
        BadMessageCase{{"r1"}, "message \"r1\" needs an address, as in r1@0x50"},
        BadMessageCase{{"r0@0x50"},
                       "message \"r0@0x50\" reads no byte: a zero-byte read makes no exchange with this adapter"},
        BadMessageCase{{"r?@0x50"},
                       "message \"r?@0x50\": a read whose length is its first byte is not available: this adapter "
                       "reads a fixed count; read the length byte first, then the bytes"},
        BadMessageCase{{"r256@0x50"}, "message \"r256@0x50\": length \"256\" is out of range 1 to 255"},
        BadMessageCase{{"w0@0x50"},
                       "message \"w0@0x50\" writes no byte: a zero-byte write makes no exchange with this adapter"},
        BadMessageCase{{"r1x@0x50"},
                       "message \"r1x@0x50\": length \"1x\" is not a number: write hexadecimal as 0x50 or "
                       "decimal as 80"},
        // An address error names the message it is in.
        BadMessageCase{{"r1@0x78"}, "message \"r1@0x78\": address \"0x78\" is out of range 0x08 to 0x77 (0x00 to 0x7f "
                                    "with -a): 0x78 is a reserved address"},
        BadMessageCase{{"r1@0x50", "w1@0xA0", "1"},
                       "message \"w1@0xA0\": address \"0xA0\" is out of range 0x08 to 0x77: 0xa0 is an address byte; "
                       "the chip is 0x50"},
        BadMessageCase{{"r1@"}, "message \"r1@\": address \"\" is not a number: write hexadecimal as 0x50 or decimal as 80"},
        BadMessageCase{{"x1@0x50"}, "\"x1@0x50\" is not a message: expected rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]"},
        BadMessageCase{{"R1@0x50"}, "\"R1@0x50\" is not a message: expected rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]"},
        BadMessageCase{{"w2@0x50", "1"}, "message \"w2@0x50\" needs 2 data bytes, 1 given"},
        BadMessageCase{{"w1@0x50"}, "message \"w1@0x50\" needs 1 data byte, 0 given"},
        // A fill does not wrap past 0xff or below 0x00.
        BadMessageCase{{"w3@0x50", "0x10", "0xff+"},
                       "message \"w3@0x50\": \"0xff+\" fills 2 bytes and would count past 0xff, which does not wrap: "
                       "write the bytes out"},
        BadMessageCase{{"w3@0x50", "0xfe+"},
                       "message \"w3@0x50\": \"0xfe+\" fills 3 bytes and would count past 0xff, which does not wrap: "
                       "write the bytes out"},
        BadMessageCase{{"w4@0x50", "0x02-"},
                       "message \"w4@0x50\": \"0x02-\" fills 4 bytes and would count below 0x00, which does not wrap: "
                       "write the bytes out"},
        BadMessageCase{{"w4@0x50", "0x10p"},
                       "message \"w4@0x50\": \"0x10p\": the suffix p (a pseudo-random fill) is not available: write "
                       "the bytes out, or fill with =, + or -"},
        BadMessageCase{{"w1@0x50", "1", "2"}, "\"2\" is one byte too many: message \"w1@0x50\" takes 1 byte"},
        BadMessageCase{{"w2@0x50", "1+", "2"}, "\"2\" is one byte too many: message \"w2@0x50\" takes 2 bytes"},
        BadMessageCase{{"r1@0x50", "junk"}, "\"junk\" is not a message: expected rLENGTH[@ADDRESS] or wLENGTH[@ADDRESS]"},
        BadMessageCase{{"w1@0x50", "0x100"}, "data byte \"0x100\" is out of range 0x00 to 0xff"},
        BadMessageCase{{"w2@0x50", "1*"}, "data byte \"1*\" is not a number: write hexadecimal as 0x50 or decimal as 80"}));

// Holds std::string and not const char*, because one case starts with a NUL byte, at which a C
// string would end.
struct QuoteCase {
    std::string word;
    std::string quoted;
};
// Prints the quoted form, since the raw word may hold escape sequences or 131072 characters that
// would spill into the test output.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.quoted; }

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// A message shows what was typed, but nothing that a terminal would act on,
// and not more than a line of it.
TEST_P(Quoting, EscapesControlsAndCutsLongWords) { EXPECT_EQ(Quote(GetParam().word), GetParam().quoted); }

// The limit of 32 counts typed characters, not escaped ones: 40 line feeds are cut to 32 escapes,
// 64 characters on screen, and the note still says 40. Exactly 32 characters stay whole and get no
// note. Bytes above 0x7e are escaped one by one, so a two-byte UTF-8 letter shows as \xc3\xa9.
INSTANTIATE_TEST_SUITE_P(
    Words, Quoting,
    ::testing::Values(QuoteCase{"0x50", "\"0x50\""}, QuoteCase{"", "\"\""}, QuoteCase{"a\nb", "\"a\\nb\""},
                      QuoteCase{"\x1b[2J", "\"\\x1b[2J\""}, QuoteCase{"tab\there", "\"tab\\there\""},
                      QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""}, QuoteCase{"a\\b", "\"a\\\\b\""},
                      QuoteCase{"\x7f\xc3\xa9", "\"\\x7f\\xc3\\xa9\""},
                      QuoteCase{std::string(1, '\0') + "x", "\"\\x00x\""},
                      QuoteCase{std::string(32, '7'), "\"" + std::string(32, '7') + "\""},
                      QuoteCase{std::string(131072, '7'), "\"" + std::string(32, '7') + "...\" (131072 characters)"},
                      QuoteCase{std::string(40, '\n'), "\"" + [] {
                                    std::string escaped;
                                    for (int i = 0; i < 32; ++i) escaped += "\\n";
                                    return escaped;
                                }() + "...\" (40 characters)"}));

TEST(Words, SixteenBitFrom0x0000To0xffff) {
    EXPECT_EQ(ParseWord("0x4b80", "value"), 0x4b80);
    EXPECT_EQ(ParseWord("65535", "value"), 0xffff);
    // 0x10000 is 65536, the first value that no longer fits sixteen bits; the message then gives
    // its range in four digits, where that for a byte has two.
    EXPECT_THROW(ParseWord("0x10000", "value"), UsageError);
    try {
        ParseWord("0x10000", "value");
    } catch (const UsageError& error) {
        EXPECT_EQ(std::string(error.what()), "value \"0x10000\" is out of range 0x0000 to 0xffff");
    }
}

// Takes the parse as a callable, so parsers with different results share one check. The text is
// copied into the returned string before the exception object goes away, and "accepted" stands for
// no refusal.
std::string Refusal(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const UsageError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(Times, MillisecondsAreDecimalAndSecondsTakeThreeDecimals) {
    EXPECT_EQ(ParseMilliseconds("250", "time-out"), 250u);
    EXPECT_EQ(ParseMilliseconds("0", "time-out"), 0u);
    EXPECT_EQ(Refusal([] { ParseMilliseconds("0x10", "time-out"); }),
              "time-out \"0x10\" is not a number of milliseconds, as in 250");
    EXPECT_EQ(Refusal([] { ParseMilliseconds("3600001", "time-out"); }),
              "time-out \"3600001\" is out of range 0 to 3600000");

    using std::chrono::milliseconds;
    // Decimals count by their place and not as a number of milliseconds: 0.5 is 500, 0.25 is 250
    // and 1.005 is 1005.
    EXPECT_EQ(ParseSeconds("2", "interval"), milliseconds(2000));
    EXPECT_EQ(ParseSeconds("0.5", "interval"), milliseconds(500));
    EXPECT_EQ(ParseSeconds("0.25", "interval"), milliseconds(250));
    EXPECT_EQ(ParseSeconds("1.005", "interval"), milliseconds(1005));
    EXPECT_EQ(ParseSeconds("0", "interval"), milliseconds(0));
    EXPECT_EQ(ParseSeconds("86400", "interval"), milliseconds(86400000));
    // These get the format message, 999999 among them although it is all digits; 86401, just past
    // one day, gets the range message below.
    for (const char* bad : {"", ".5", "5.", "0.0001", "1e3", "-1", "0x10", "1,5", "999999"}) {
        EXPECT_EQ(Refusal([bad] { ParseSeconds(bad, "interval"); }),
                  "interval " + Quote(bad) + " is not a number of seconds with at most 3 decimals, as in 0.5")
            << bad;
    }
    EXPECT_EQ(Refusal([] { ParseSeconds("86401", "interval"); }),
              "interval \"86401\" is out of range 0 to 86400 seconds");
}

TEST(RegisterRanges, AreFirstDashLast) {
    const RegisterRange range = ParseRegisterRange("0x10-0x1f");
    EXPECT_EQ(range.first, 0x10);
    EXPECT_EQ(range.last, 0x1f);
    // Both ends belong to the range, so equal ends name a single register.
    EXPECT_EQ(ParseRegisterRange("7-7").last, 7);
    EXPECT_EQ(Refusal([] { ParseRegisterRange("0x10"); }), "register range \"0x10\" is not FIRST-LAST, as in 0x00-0x0f");
    EXPECT_EQ(Refusal([] { ParseRegisterRange("0x20-0x10"); }),
              "register range \"0x20-0x10\": first 0x20 is above last 0x10");
    // Each end is parsed as a byte under its own name, so the message blames the last register and
    // not the whole range.
    EXPECT_EQ(Refusal([] { ParseRegisterRange("0x00-0x100"); }),
              "last register \"0x100\" is out of range 0x00 to 0xff");
}

TEST(Hex, IsTwoLowerCaseDigitsAfter0x) {
    EXPECT_EQ(Hex(0x00), "0x00");
    EXPECT_EQ(Hex(0xab), "0xab");
    // A word is padded to four digits, so 0x4b keeps its leading zeros and cannot be taken for a
    // byte.
    EXPECT_EQ(HexWord(0x004b), "0x004b");
}

}  // namespace
}  // namespace i2c_usb_tool
