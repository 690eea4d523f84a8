// SPDX-License-Identifier: MIT
// The core runs every transfer of exchange_cases.txt, the table that the
// JavaScript package's tests run too, so that both exchanges stay alike.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/i2c_unit_fixture.h"

namespace mozavin::test {
namespace {

struct ExchangeCase {
    std::string name;
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    std::string call;
    std::uint8_t address = 0;
    std::string bytes;
    std::vector<std::string> answers;
    std::vector<std::string> sent;
    std::string result;
};

// By name: the record's padding is nothing to print.
void PrintTo(const ExchangeCase& exchange, std::ostream* out) { *out << exchange.name; }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    if (text == "-") return parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
    return parts;
}

Bytes Hex(const std::string& text) {
    Bytes bytes;
    if (text == "-") return bytes;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<ExchangeCase> LoadCases() {
    std::ifstream file(I2C_EXCHANGE_CASES);
    std::vector<ExchangeCase> cases;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        ExchangeCase c;
        std::string address, answers, sent;
        fields >> c.name >> c.inputLength >> c.outputLength >> c.call >> address >> c.bytes >> answers >> sent >>
            c.result;
        if (address != "-") c.address = static_cast<std::uint8_t>(std::stoul(address, nullptr, 16));
        c.answers = Split(answers, ',');
        c.sent = Split(sent, ',');
        cases.push_back(c);
    }
    return cases;
}

std::string CauseName(Failure cause) {
    switch (cause) {
        case Failure::None: return "ok";
        case Failure::NotAcknowledged: return "NotAcknowledged";
        case Failure::TimedOut: return "TimedOut";
        case Failure::AdapterGone: return "AdapterGone";
        case Failure::InvalidArguments: return "InvalidArguments";
        case Failure::ReportsDoNotFit: return "ReportsDoNotFit";
        case Failure::NotOpen: return "NotOpen";
        case Failure::ExchangeFailed: return "ExchangeFailed";
        default: return "other";
    }
}

class ExchangeCaseTest : public UnitFixture, public ::testing::WithParamInterface<ExchangeCase> {
protected:
    // The answers become the scripted input reports, the silent reads and
    // the failing sends, counted from the case's first piece.
    void Script(const ExchangeCase& c) {
        for (std::size_t piece = 1; piece <= c.answers.size(); ++piece) {
            const std::string& answer = c.answers[piece - 1];
            if (answer == "silent") {
                hid.silentReads.insert(piece);
            } else if (answer == "sendfails") {
                hid.failingWrites.insert(piece);
            } else {
                const auto colon = answer.find(':');
                const Bytes status = Hex(answer.substr(0, colon));
                const Bytes data = colon == std::string::npos ? Bytes{} : Hex(answer.substr(colon + 1));
                hid.scriptedInputs.push_back(InputReport(status.at(0), data, c.inputLength));
            }
        }
    }

    std::string Run(const ExchangeCase& c) {
        if (c.call == "write") {
            const Bytes data = Hex(c.bytes);
            const auto count = static_cast<std::uint8_t>(data.size());
            if (!unit.Write(c.address, count, data.data(), static_cast<std::int32_t>(data.size()) - 1)) {
                return CauseName(unit.LastFailure().cause);
            }
            return "ok";
        }
        Bytes data(std::stoul(c.bytes), 0xEE);
        if (!unit.Read(c.address, static_cast<std::uint8_t>(data.size()), data.data(),
                       static_cast<std::int32_t>(data.size()) - 1)) {
            return CauseName(unit.LastFailure().cause);
        }
        std::string text = "ok:";
        char digits[3];
        for (std::uint8_t byte : data) {
            std::snprintf(digits, sizeof digits, "%02X", byte);
            text += digits;
        }
        return text;
    }
};

TEST_P(ExchangeCaseTest, SendsThePiecesAndGivesTheResultOfTheTable) {
    const ExchangeCase& c = GetParam();
    hid.interfaces.push_back(AdapterInterface("/dev/adapter", c.inputLength, c.outputLength));
    StartUp();
    const bool opened = unit.Open();
    if (c.call == "open") {
        EXPECT_EQ(opened ? "ok" : CauseName(unit.LastFailure().cause), c.result);
        return;
    }
    ASSERT_TRUE(opened);
    hid.sentReports.clear();
    Script(c);

    EXPECT_EQ(Run(c), c.result);
    ASSERT_EQ(hid.sentReports.size(), c.sent.size());
    for (std::size_t piece = 0; piece < c.sent.size(); ++piece) {
        const std::vector<std::string> fields = Split(c.sent[piece], '.');
        const Bytes& report = hid.sentReports[piece];
        SCOPED_TRACE("piece " + std::to_string(piece));
        ASSERT_EQ(report.size(), c.outputLength);
        EXPECT_EQ(report[report::ReportId], 0);
        EXPECT_EQ(report[report::Address], Hex(fields.at(0)).at(0));
        EXPECT_EQ(report[report::Length], std::stoi(fields.at(1)));
        const Bytes data = fields.size() > 2 ? Hex(fields[2]) : Bytes{};
        EXPECT_EQ(Bytes(report.begin() + report::Data, report.begin() + report::Data + data.size()), data);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ExchangeCaseTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<ExchangeCase>& param) { return param.param.name; });

TEST(ExchangeCaseTable, IsRead) { EXPECT_GE(LoadCases().size(), 20u) << I2C_EXCHANGE_CASES; }

}  // namespace
}  // namespace mozavin::test
