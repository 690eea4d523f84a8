// SPDX-License-Identifier: MIT
// The tool's subcommand and option tables against what the user reads
// about them: --help, the bash completion (i2c-usb.bash) and the manual page
// (i2c-usb.1), which restate the options by hand. An option or subcommand
// added to a table and left out of one of them fails here, naming it.
#include <gmock/gmock.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/i2c-usb/commands.h"
#include "tools/i2c-usb/subcommand.h"

namespace i2c_usb_tool {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string ToolDir = I2C_USB_TOOL_SOURCE_DIR;

// "-m" and "--mask": the spellings of an option.
std::vector<std::string> Spellings(const OptionRule& rule) {
    std::vector<std::string> spellings;
    if (rule.shortName != '\0') spellings.push_back(std::string("-") + rule.shortName);
    if (!rule.longName.empty()) spellings.push_back("--" + std::string(rule.longName));
    return spellings;
}

// A command's own options, then the common ones.
std::vector<const OptionRule*> OptionsOf(const Subcommand& command) {
    std::vector<const OptionRule*> rules;
    for (const OptionRule& rule : command.options) rules.push_back(&rule);
    for (const OptionRule& rule : CommonOptions) rules.push_back(&rule);
    return rules;
}

// Whether text holds word, not as a part of a longer word or option.
bool HoldsWord(const std::string& text, const std::string& word, bool checkBefore = true) {
    const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool before = !checkBefore || at == 0 || !part(text[at - 1]);
        if (before && (end == text.size() || !part(text[end]))) return true;
    }
    return false;
}

std::string Help(std::vector<std::string_view> words) {
    std::ostringstream out;
    std::ostringstream err;
    const System none{};  // help reaches no system
    EXPECT_EQ(Run(words, out, err, none), ExitSuccess) << err.str();
    return out.str();
}

// The words bash offers when "i2c-usb TYPED" is being completed; a blank at
// the end of typed starts a new word.
std::set<std::string> Completions(const std::string& typed) {
    setenv("I2C_USB_COMPLETION", (ToolDir + "/i2c-usb.bash").c_str(), 1);
    setenv("I2C_USB_TYPED", ("i2c-usb " + typed).c_str(), 1);
    FILE* shell = popen(
        "bash -c 'source \"$I2C_USB_COMPLETION\"; read -r -a COMP_WORDS <<<\"$I2C_USB_TYPED\"; "
        "[[ $I2C_USB_TYPED == *\" \" ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
        "_i2c_usb; printf \"%s\\n\" \"${COMPREPLY[@]}\"'",
        "r");
    std::set<std::string> offered;
    if (shell == nullptr) {
        ADD_FAILURE() << "bash could not be started";
        return offered;
    }
    std::string word;
    for (int c = std::fgetc(shell); c != EOF; c = std::fgetc(shell)) {
        if (c != '\n') {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            offered.insert(word);
            word.clear();
        }
    }
    EXPECT_EQ(pclose(shell), 0) << "completing " << typed;
    return offered;
}

// The manual page's source, a section of it, and a spelling as roff writes
// it (\- for each -).
std::string ManualPage() {
    std::ifstream file(ToolDir + "/i2c-usb.1");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Section(const std::string& page, const std::string& name) {
    const std::size_t start = page.find("\n.SH " + name + "\n");
    if (start == std::string::npos) return "";
    const std::size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string Roff(const std::string& spelling) {
    std::string roff;
    for (const char c : spelling) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff;
}

// The manual page's synopsis lines of a command.
std::string SynopsisOf(const std::string& page, std::string_view name) {
    std::string said;
    for (const std::string& form : Split(Section(page, "SYNOPSIS"), "\n.br\n")) {
        const std::string lines = "\n" + form + "\n";
        if (lines.find("\n.B " + std::string(name) + "\n") != std::string::npos ||
            lines.find("\n.B i2c-usb " + std::string(name) + "\n") != std::string::npos) {
            said += form + "\n";
        }
    }
    return said;
}

// The manual page's entries of a command under COMMANDS.
std::string EntriesOf(const std::string& page, std::string_view name) {
    std::string said;
    for (const std::string& entry : Split(Section(page, "COMMANDS"), "\n.TP\n")) {
        std::istringstream lines(entry);
        std::string macro;
        std::string named;
        lines >> macro >> named;
        if ((macro == ".B" || macro == ".BR") && named == name) said += entry + "\n";
    }
    return said;
}

TEST(OptionTables, EveryCommandAndOptionIsInTheHelp) {
    const std::string tool = Help({"--help"});
    for (const Subcommand* command : Subcommands) {
        EXPECT_THAT(tool, HasSubstr("\n  " + std::string(command->name) + " ")) << "i2c-usb --help lists it";
        const std::string help = Help({command->name, "--help"});
        for (const OptionRule* rule : OptionsOf(*command)) {
            for (const std::string& spelling : Spellings(*rule)) {
                // A refused option is not offered: it is named when it is used.
                EXPECT_EQ(HoldsWord(help, spelling), rule->refusal.empty())
                    << "i2c-usb " << command->name << " --help and " << spelling;
            }
        }
    }
    for (const OptionRule& rule : CommonOptions) {
        for (const std::string& spelling : Spellings(rule)) {
            EXPECT_TRUE(HoldsWord(tool, spelling)) << "i2c-usb --help lists " << spelling;
        }
    }
}

TEST(OptionTables, TheCompletionOffersEveryCommandAndOption) {
    for (const std::string& typed : {std::string(" "), std::string("help ")}) {
        const std::set<std::string> offered = Completions(typed);
        for (const Subcommand* command : Subcommands) {
            EXPECT_THAT(offered, Contains(std::string(command->name))) << "completing \"i2c-usb " << typed << "\"";
        }
    }
    EXPECT_THAT(Completions(" "), Contains("help"));
    const std::set<std::string> before = Completions("-");
    for (const OptionRule& rule : CommonOptions) {
        for (const std::string& spelling : Spellings(rule)) {
            EXPECT_THAT(before, Contains(spelling)) << "completing an option before the command";
        }
    }
    for (const Subcommand* command : Subcommands) {
        const std::set<std::string> offered = Completions(std::string(command->name) + " -");
        for (const OptionRule* rule : OptionsOf(*command)) {
            for (const std::string& spelling : Spellings(*rule)) {
                if (rule->refusal.empty()) {
                    EXPECT_THAT(offered, Contains(spelling)) << "completing \"i2c-usb " << command->name << " -\"";
                } else {
                    EXPECT_THAT(offered, Not(Contains(spelling))) << "a refused option of " << command->name;
                }
            }
        }
    }
}

TEST(OptionTables, TheManualPageNamesEveryCommandAndOption) {
    const std::string page = ManualPage();
    ASSERT_FALSE(page.empty()) << ToolDir << "/i2c-usb.1";
    const std::string options = Section(page, "OPTIONS");
    for (const OptionRule& rule : CommonOptions) {
        for (const std::string& spelling : Spellings(rule)) {
            // roff's \fB or \fR may come just before a spelling.
            EXPECT_TRUE(HoldsWord(options, Roff(spelling), false)) << "OPTIONS names " << spelling;
        }
    }
    for (const Subcommand* command : Subcommands) {
        const std::string synopsis = SynopsisOf(page, command->name);
        const std::string entries = EntriesOf(page, command->name);
        EXPECT_NE(synopsis, "") << "SYNOPSIS has no line for " << command->name;
        EXPECT_NE(entries, "") << "COMMANDS has no entry for " << command->name;
        const std::string said = synopsis + entries;
        for (const OptionRule& rule : command->options) {
            for (const std::string& spelling : Spellings(rule)) {
                // A refused option is named with its reason (FROM I2C-TOOLS).
                const std::string& where = rule.refusal.empty() ? said : page;
                EXPECT_TRUE(HoldsWord(where, Roff(spelling), false)) << "the manual page of " << command->name
                                                                       << " names " << spelling;
            }
        }
    }
}

}  // namespace
}  // namespace i2c_usb_tool
