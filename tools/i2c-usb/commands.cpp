// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/commands.h"

#include <algorithm>
#include <array>
#include <string>

#include "tools/i2c-usb/arguments.h"
#include "tools/i2c-usb/subcommand.h"

namespace i2c_usb_tool {

// Parses the command line, runs the subcommand it names and turns errors into exit statuses. Run
// takes the common options before the command and RunCommand the words after it; both go through
// TakeOption into the same Invocation, so an option counts in either place and the later value
// wins. Only when all words are taken are the settings made, bus numbers refused and the command's
// own function called. Help and version requests return before that. UsageError and Failure travel
// up to Run, which prints them and picks the status.
const std::vector<OptionRule> CommonOptions{
    {'d', "device", "ADAPTER", DeviceHelp},
    {'\0', "timeout", "MS", "wait at most MS ms for each answer, and for the adapter's turn (default 1000, 0 for ever)"},
    {'v', "verbose", "", "print every report exchanged with the adapter on standard error"},
    {'y', "yes", "", "accepted from i2c-tools: there is no prompt to skip"},
    {'f', "force", "", ForceHelp},
    {'V', "", "", "print the version"},
};

namespace {

constexpr std::string_view Tool = "i2c-usb";
// Kept by hand beside Subcommands: a new command has to be added here too, or the messages for a
// missing or unknown command will not mention it.
constexpr std::string_view CommandNames = "detect, get, set, dump, transfer, watch, replay, capture-to-sr, list or help";

constexpr std::string_view Conventions =
    "Chip addresses are 7-bit, 0x08 to 0x77 (0x00 to 0x7f with -a), in\n"
    "hexadecimal (0x50) or decimal (80); the tool shifts them into the address\n"
    "byte the adapter sends. Registers and values are 0x00 to 0xff, counts 1 to\n"
    "255, in either spelling as well. There is no bus number: -d chooses the\n"
    "adapter when there are several, and an i2c-tools line with its bus number\n"
    "left in is refused (write a chip address that comes first in hex).\n"
    "\n"
    "This adapter has no repeated start: a register read is a write of the\n"
    "register byte, then a read, each a transfer ending with a stop. Each\n"
    "register access, and the messages of transfer, are one transaction: a\n"
    "series of transfers that no other program using the adapter can enter.\n"
    "The library cuts every transfer into pieces of at most 6 bytes, and each\n"
    "piece is a bus transaction of its own.\n"
    "\n"
    "Exit status: 0 success, 1 adapter missing or a transfer failed (the message\n"
    "says why: the chip did not acknowledge, no answer within the time-out, the\n"
    "adapter unplugged, another program holds it), 2 bad usage (nothing is sent).\n";

// Declared ahead because List's initializer needs the function, while the function's body passes
// List to ExpectArguments.
int RunList(const Invocation& invocation);

const Subcommand List{
    "list",
    {{"", "show the adapters; * marks the one used when none is chosen"}},
    {},
    ListDescription,
    RunList};

}  // namespace

// The order is the one the tool's help prints. The entries are addresses, so the table does not
// depend on the commands of other source files being constructed first. The size must match the
// list: a larger one would leave null entries, which Named and PrintToolHelp dereference.
const std::array<const Subcommand*, 9> Subcommands{&Detect, &Get, &Set, &Dump, &Transfer, &Watch, &Replay, &CaptureToSr, &List};

namespace {

// Matches the exact name and gives null for an unknown one. The word help is not in the table, so
// Run handles it before calling this.
const Subcommand* Named(std::string_view name) {
    const auto found = std::find_if(Subcommands.begin(), Subcommands.end(),
                                    [name](const Subcommand* command) { return command->name == name; });
    return found == Subcommands.end() ? nullptr : *found;
}

bool AsksForHelp(std::string_view word) { return word == "--help" || word == "-h"; }
bool AsksForVersion(std::string_view word) { return word == "--version" || word == "-V"; }

void PrintVersion(std::ostream& out) { out << Tool << " " << I2C_USB_VERSION << "\n"; }
// A lone "-" is an argument. "--" passes as an option here, so callers have to test for it before
// they call TakeOption.
bool IsOption(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Searches by one spelling at a time, with '\0' or "" standing for the other. Without the two
// guards a search by long name would match the first rule that has no letter, such as --timeout,
// since both letters are '\0'. The first match wins.
const OptionRule* FindOption(const std::vector<const OptionRule*>& rules, char shortName, std::string_view longName) {
    for (const OptionRule* rule : rules) {
        if ((shortName != '\0' && rule->shortName == shortName) || (!longName.empty() && rule->longName == longName)) {
            return rule;
        }
    }
    return nullptr;
}

std::string Spelling(const OptionRule& rule) {
    return rule.longName.empty() ? std::string("-") + rule.shortName : "--" + std::string(rule.longName);
}

// A rule with a refusal text is recognised only to be turned down with that text instead of as an
// unknown option. Others are stored under OptionName, so -d and --device share one entry and a
// repeated option overwrites the earlier value.
void Record(const OptionRule& rule, std::string value, Invocation& invocation) {
    if (!rule.refusal.empty()) throw UsageError(std::string(rule.refusal));
    invocation.options[OptionName(rule)] = std::move(value);
}

// Takes the option at words[index], with its value; returns the index after.
std::size_t TakeOption(Words words, std::size_t index, const std::vector<const OptionRule*>& rules,
                       std::string_view helpHint, Invocation& invocation) {
    // From here on index is the word after the option; the value lambda moves it once more when it
    // takes that word as the value.
    const std::string_view word = words[index++];
    const auto unknown = [&](std::string_view option) {
        std::string text = "unknown option " + Quote(option);
        // The whole word is added when the option is only a part of it: -yq is reported as "-q" in
        // "-yq".
        if (option != word) text += " in " + Quote(word);
        return UsageError(text + " (see " + std::string(helpHint) + ")");
    };
    // Text attached to the option comes first, else the next word is taken whatever it looks like,
    // even with a leading dash. Empty attached text counts as none.
    const auto value = [&](const OptionRule& rule, std::string_view attached) {
        if (!attached.empty()) return std::string(attached);
        if (index == words.size()) {
            throw UsageError("option " + Spelling(rule) + " needs a value: " + Spelling(rule) + " " +
                             std::string(rule.valueName));
        }
        return std::string(words[index++]);
    };
    if (word.starts_with("--")) {
        const std::size_t equals = word.find('=');
        // For --timeout=500 the equals sign is at 9, so the name is the 7 characters after the
        // dashes; without one, npos takes the rest of the word.
        const std::string_view name = word.substr(2, equals == std::string_view::npos ? equals : equals - 2);
        const OptionRule* rule = FindOption(rules, '\0', name);
        if (rule == nullptr || name.empty()) throw unknown(word.substr(0, equals));
        if (rule->valueName.empty()) {
            if (equals != std::string_view::npos) throw UsageError("option " + Spelling(*rule) + " takes no value");
            Record(*rule, "", invocation);
        } else {
            const std::string attached(equals == std::string_view::npos ? "" : word.substr(equals + 1));
            // Caught here because value() would see the empty text as no value and take the next
            // word: --device= get would swallow the command.
            if (equals != std::string_view::npos && attached.empty()) {
                throw UsageError("option " + Spelling(*rule) + " needs a value after =");
            }
            Record(*rule, value(*rule, attached), invocation);
        }
        return index;
    }
    // A cluster of letters, as getopt takes them: -yr, -m0x0f.
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const OptionRule* rule = FindOption(rules, word[letter], "");
        if (rule == nullptr) throw unknown(std::string("-") + word[letter]);
        // The first letter that needs a value ends the cluster, as the rest of the word is that
        // value: -m0x0f gives m the value 0x0f. When it is the last letter, as in -yd, the next
        // word is the value.
        if (!rule->valueName.empty()) {
            Record(*rule, value(*rule, word.substr(letter + 1)), invocation);
            break;
        }
        Record(*rule, "", invocation);
    }
    return index;
}

// The command's rules come before the common ones, so FindOption prefers them. With null there are
// only the common ones, which is why -a is unknown before the command's name. The pointers refer
// to the command's own table and CommonOptions, which must outlive the result.
std::vector<const OptionRule*> RulesOf(const Subcommand* command) {
    std::vector<const OptionRule*> rules;
    if (command != nullptr) {
        for (const OptionRule& rule : command->options) rules.push_back(&rule);
    }
    for (const OptionRule& rule : CommonOptions) rules.push_back(&rule);
    return rules;
}

void PrintOptions(const std::vector<const OptionRule*>& rules, std::ostream& out) {
    for (const OptionRule* rule : rules) {
        // Options that are known only to be refused stay out of the help.
        if (!rule->refusal.empty()) continue;
        std::string line = "  ";
        if (rule->shortName != '\0') line += std::string("-") + rule->shortName;
        if (rule->shortName != '\0' && !rule->longName.empty()) line += ", ";
        if (!rule->longName.empty()) line.append("--").append(rule->longName);
        if (!rule->valueName.empty()) line.append(" ").append(rule->valueName);
        // Pads to column 24 but keeps at least two spaces: "  -d, --device ADAPTER" is 22 long and
        // just fits, and a longer spelling pushes its help to the right.
        line.resize(std::max<std::size_t>(line.size() + 2, 24), ' ');
        out << line << rule->help << "\n";
    }
}

void PrintToolHelp(std::ostream& out) {
    out << "usage: i2c-usb [OPTIONS] COMMAND [ARGUMENTS]\n"
           "       i2c-usb help [COMMAND]\n"
           "       i2c-usb COMMAND --help\n"
           "       i2c-usb --version (or -V)\n"
           "I2C through the USB HID adapter 0451:3411.\n"
           "\n"
           "Commands:\n";
    for (const Subcommand* command : Subcommands) {
        for (const Subcommand::Form& form : command->forms) {
            std::string line = "  " + std::string(command->name) + " " + std::string(form.words);
            // The same padding with column 30: the capture-to-sr line is 34 long, so its summary
            // starts at 36.
            line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
            out << line << form.summary << "\n";
        }
    }
    out << "\nOptions of every command:\n";
    PrintOptions(RulesOf(nullptr), out);
    out << "\n" << Conventions;
}

void PrintHelp(const Subcommand& command, std::ostream& out) {
    std::string_view lead = "usage: ";
    for (const Subcommand::Form& form : command.forms) {
        out << lead << "i2c-usb " << command.name << " [OPTIONS]" << (form.words.empty() ? "" : " ") << form.words
            << "\n";
        // Seven spaces, the width of "usage: ", align the further forms under the first.
        lead = "       ";
    }
    out << command.help << "\nOptions:\n";
    PrintOptions(RulesOf(&command), out);
    out << "\n" << Conventions;
}

// help [COMMAND]: what --help prints.
int RunHelp(Words words, std::ostream& out) {
    if (words.empty()) {
        PrintToolHelp(out);
        return ExitSuccess;
    }
    const Subcommand* named = Named(words[0]);
    if (named == nullptr) throw UsageError("help: unknown command " + Quote(words[0]) + ": " + std::string(CommandNames));
    if (words.size() > 1) throw UsageError("help takes a command at most: unexpected " + Quote(words[1]));
    PrintHelp(*named, out);
    return ExitSuccess;
}

// Reads the options gathered before and after the command's name, so it must run after the last
// TakeOption. Options not given leave the defaults of Settings.
Settings SettingsOf(const Invocation& invocation) {
    Settings settings;
    if (const auto device = invocation.options.find("device"); device != invocation.options.end()) {
        // An empty value can still arrive as a word of its own, as in -d "", which TakeOption lets
        // through.
        if (device->second.empty()) throw UsageError(DeviceNeeded);
        settings.device = device->second;
    }
    if (const auto timeout = invocation.options.find("timeout"); timeout != invocation.options.end()) {
        settings.timeoutMs = ParseMilliseconds(timeout->second, "time-out");
    }
    settings.verbose = invocation.Has("verbose");
    return settings;
}

// The adapter a list marks: the one -d names, else the last accessible one.
const AdapterInfo* Marked(const std::vector<AdapterInfo>& adapters, const std::optional<std::string>& chosen) {
    const AdapterInfo* marked = nullptr;
    for (const AdapterInfo& adapter : adapters) {
        const bool named = chosen ? NamesAdapter(adapter, *chosen) : adapter.accessible;
        // A later match replaces an earlier one, and an adapter without a node is never marked.
        // One named with -d is marked even without access. The result points into the vector
        // passed in, or is null.
        if (named && !adapter.node.empty()) marked = &adapter;
    }
    return marked;
}

std::string AdapterLine(const AdapterInfo& adapter, bool marked) {
    std::string line = marked ? "* " : "  ";
    line += adapter.node.empty() ? "(no hidraw node)" : adapter.node;
    const auto field = [&line](std::string_view name, const std::string& value) {
        if (!value.empty()) line += "  " + std::string(name) + " " + Quote(value);
    };
    field("serial", adapter.serial);
    field("usb-path", adapter.usbPath);
    field("manufacturer", adapter.manufacturer);
    field("product", adapter.product);
    // The name is a fallback, shown only when the adapter gives neither manufacturer nor product.
    if (adapter.manufacturer.empty() && adapter.product.empty()) field("name", adapter.name);
    if (!adapter.route.empty()) line += "  via " + adapter.route;
    if (!adapter.node.empty() && !adapter.accessible) line += "  (no read and write access)";
    return line;
}

int RunList(const Invocation& invocation) {
    ExpectArguments(List, invocation, 0, 0);
    const Context& context = invocation.context;
    TraceDiscovery(context);
    const auto adapters = context.system.listAdapters();
    // No list at all means that the listing failed; an empty list means that it worked and found
    // nothing.
    if (!adapters) throw Failure{NoListing};
    if (adapters->empty()) throw Failure{"no adapter 0451:3411 found"};
    const std::optional<std::string> chosen = OptionsOf(context.settings).device;
    const AdapterInfo* marked = Marked(*adapters, chosen);
    // The lines are printed before the checks below can fail, so the user still sees which
    // adapters there are. The mark is found by address, which works because marked points into
    // this same vector.
    for (const AdapterInfo& adapter : *adapters) context.out << AdapterLine(adapter, &adapter == marked) << "\n";
    if (chosen && marked == nullptr) throw Failure{"no adapter 0451:3411 matches " + Quote(*chosen)};
    if (marked == nullptr) throw Failure{"no adapter 0451:3411 can be used: none has read and write access"};
    // The legend on standard error: standard output holds one line per adapter.
    context.err << (chosen ? "* the adapter chosen with -d\n" : "* the adapter used when none is chosen\n");
    return ExitSuccess;
}

int RunCommand(const Subcommand& command, Words arguments, Invocation& invocation) {
    // Help and version are looked for before any option is parsed, so that a mistake elsewhere on
    // the line does not hide them. Words after "--" are plain arguments and are not looked at.
    for (const std::string_view word : arguments) {
        if (word == "--") break;
        if (AsksForHelp(word)) {
            PrintHelp(command, invocation.context.out);
            return ExitSuccess;
        }
        if (word == "-V") {
            PrintVersion(invocation.context.out);
            return ExitSuccess;
        }
    }
    const std::string hint = "i2c-usb " + std::string(command.name) + " --help";
    const std::vector<const OptionRule*> rules = RulesOf(&command);
    for (std::size_t next = 0; next < arguments.size();) {
        const std::string_view word = arguments[next];
        if (word == "--") {
            // The "--" itself is dropped, and all that follows is an argument even with a leading
            // dash.
            invocation.arguments.insert(invocation.arguments.end(), arguments.begin() + next + 1, arguments.end());
            break;
        }
        // Options and arguments may be mixed, so get 0x50 -y 0x10 leaves the arguments 0x50 and
        // 0x10.
        if (!IsOption(word)) {
            invocation.arguments.push_back(word);
            ++next;
            continue;
        }
        next = TakeOption(arguments, next, rules, hint, invocation);
    }
    invocation.context.settings = SettingsOf(invocation);
    ShareSimulatedChoice(invocation.context.settings);
    // The commands of i2c-tools' shapes; transfer's messages refuse a bus number themselves.
    for (const Subcommand* bus : {&Detect, &Get, &Set, &Dump, &Watch}) {
        // The options are already gone by now, so -y 1 0x50 is checked as 1 0x50. The check has to
        // precede run, which may send to the chip.
        if (&command == bus) RefuseBusNumber(command.name, invocation.arguments, invocation.Has("a"));
    }
    return command.run(invocation);
}

}  // namespace

// The key of Invocation's options: the long name if there is one, else the letter. Lookups such as
// Has("a") and find("device") rely on it, so giving -a a long name would break them.
std::string OptionName(const OptionRule& rule) {
    return rule.longName.empty() ? std::string(1, rule.shortName) : std::string(rule.longName);
}

// Checks the number of arguments against least and most, both inclusive, and adds every form of
// the command to the message. With most at 2, a third word, arguments[2], is the one reported as
// unexpected.
void ExpectArguments(const Subcommand& command, const Invocation& invocation, std::size_t least, std::size_t most) {
    std::string forms;
    for (const Subcommand::Form& form : command.forms) {
        forms += (forms.empty() ? "usage: i2c-usb " : " or i2c-usb ") + std::string(command.name) +
                 (form.words.empty() ? "" : " ") + std::string(form.words);
    }
    const auto& arguments = invocation.arguments;
    if (arguments.size() < least) throw UsageError("missing arguments; " + forms);
    if (arguments.size() > most) throw UsageError("unexpected " + Quote(arguments[most]) + "; " + forms);
}

int Run(Words words, std::ostream& out, std::ostream& err, const System& system) {
    Context context{{}, system, out, err};
    Invocation invocation{{}, {}, context};
    // Outside the try block so that the handlers can name the command; it stays null until Named
    // has found one.
    const Subcommand* command = nullptr;
    try {
        std::size_t next = 0;
        // Takes the options before the command and stops at "--" or at the first word that is no
        // option, which is then the command's name.
        while (next < words.size() && IsOption(words[next]) && words[next] != "--") {
            if (AsksForHelp(words[next])) {
                if (next + 1 == words.size()) {
                    PrintToolHelp(out);
                    return ExitSuccess;
                }
                const Subcommand* named = Named(words[next + 1]);
                if (named == nullptr) {
                    throw UsageError("--help: unknown command " + Quote(words[next + 1]) + ": " +
                                     std::string(CommandNames));
                }
                if (next + 2 < words.size()) {
                    throw UsageError("--help takes a command at most: unexpected " + Quote(words[next + 2]));
                }
                PrintHelp(*named, out);
                return ExitSuccess;
            }
            if (AsksForVersion(words[next])) {
                if (next + 1 < words.size()) {
                    throw UsageError(std::string(words[next]) + " takes no arguments: unexpected " + Quote(words[next + 1]));
                }
                PrintVersion(out);
                return ExitSuccess;
            }
            next = TakeOption(words, next, RulesOf(nullptr), "i2c-usb --help", invocation);
        }
        // After "--" the next word is the command's name even when it starts with a dash.
        if (next < words.size() && words[next] == "--") ++next;
        if (next == words.size()) {
            throw UsageError("missing command: " + std::string(CommandNames) + " (see i2c-usb --help)");
        }
        if (words[next] == "help") return RunHelp(words.subspan(next + 1), out);
        command = Named(words[next]);
        if (command == nullptr) throw UsageError("unknown command " + Quote(words[next]) + ": " + std::string(CommandNames));
        return RunCommand(*command, words.subspan(next + 1), invocation);
    } catch (const UsageError& error) {
        err << Tool << (command ? " " + std::string(command->name) : "") << ": " << error.what() << "\n";
        return ExitUsage;
    } catch (const Failure& failure) {
        // Flushing first puts the output a command has already made, such as list's lines, ahead
        // of the message when both go to one terminal.
        out.flush();
        // The command is dereferenced untested: a Failure may be thrown only once it is set, so
        // the parsing above has to report its errors as UsageError.
        err << Tool << " " << command->name << ": " << failure.text << "\n";
        return ExitFailed;
    }
}

}  // namespace i2c_usb_tool
