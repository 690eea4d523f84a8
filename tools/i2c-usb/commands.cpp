#include "tools/i2c-usb/commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MOZAVIN_I2C_USB.h"
#include "tools/i2c-usb/arguments.h"

namespace i2c_usb_tool {

namespace {

constexpr std::string_view Tool = "i2c-usb";

// Values per piece of a register write: the library sends at most 6 bytes
// per exchange, and each piece repeats its register in front.
constexpr std::size_t ValuesPerRegisterPiece = 5;

constexpr std::string_view Conventions =
    "Chip addresses are 7-bit, 0x03 to 0x77, in hexadecimal (0x50) or decimal (80);\n"
    "the tool shifts them into the address byte the adapter sends. Registers and\n"
    "values are 0x00 to 0xff, counts 1 to 255, in either spelling as well.\n"
    "\n"
    "This adapter has no repeated start: a register read is a write of the\n"
    "register byte, then a separate read. The library cuts every transfer into\n"
    "pieces of at most 6 bytes, and each piece is a bus transaction of its own.\n"
    "\n"
    "Exit status: 0 success, 1 adapter missing or a transfer failed, 2 bad usage\n"
    "(nothing is sent).\n";

// A failure after the adapter was reached: exit status 1 with this text.
struct Failure {
    std::string text;
};

std::string HexList(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += Hex(byte);
    }
    return text;
}

std::string Bytes(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The connection for one run of the tool, closed when it ends.
class Connection {
public:
    Connection() {
        if (I2C_USB_Open()) return;
        if (I2C_USB_Present()) throw Failure{"the adapter 0451:3411 was found but could not be opened"};
        throw Failure{"no adapter 0451:3411 found, or no read and write access to its /dev/hidraw node"};
    }
    ~Connection() { I2C_USB_Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Write(std::uint8_t chipAddress, std::span<const std::uint8_t> data) {
        return I2C_USB_Write(AddressByte(chipAddress), static_cast<unsigned char>(data.size()), data.data(),
                             static_cast<std::int32_t>(data.size()) - 1);
    }
    bool Read(std::uint8_t chipAddress, std::span<std::uint8_t> data) {
        return I2C_USB_Read(AddressByte(chipAddress), static_cast<unsigned char>(data.size()), data.data(),
                            static_cast<std::int32_t>(data.size()) - 1);
    }
};

using Words = std::span<const std::string_view>;

struct Subcommand {
    std::string_view name;
    struct Form {
        std::string_view words;  // what follows "i2c-usb NAME"
        std::string_view summary;
    };
    std::vector<Form> forms;
    std::string_view help;
    int (*run)(Words arguments, std::ostream& out);
};

// Checks the number of words against the subcommand's forms.
void ExpectWords(const Subcommand& command, Words arguments, std::size_t least, std::size_t most) {
    std::string forms;
    for (const Subcommand::Form& form : command.forms) {
        forms += (forms.empty() ? "usage: i2c-usb " : " or i2c-usb ") + std::string(command.name) + " " +
                 std::string(form.words);
    }
    if (arguments.size() < least) throw UsageError("missing arguments; " + forms);
    if (arguments.size() > most) {
        throw UsageError("unexpected \"" + std::string(arguments[most]) + "\"; " + forms);
    }
}

extern const Subcommand Detect, Get, Set, Dump, Transfer;

int RunDetect(Words arguments, std::ostream& out) {
    ExpectWords(Detect, arguments, 0, 2);
    const std::uint8_t first = arguments.size() > 0 ? ParseChipAddress(arguments[0]) : FirstChipAddress;
    const std::uint8_t last = arguments.size() > 1 ? ParseChipAddress(arguments[1]) : LastChipAddress;
    if (first > last) throw UsageError("FIRST " + Hex(first) + " is above LAST " + Hex(last));

    Connection connection;
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    for (unsigned row = 0; row <= LastChipAddress; row += 16) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ":";
        for (unsigned address = row; address < row + 16; ++address) {
            if (address < first || address > last) {
                line += "   ";
                continue;
            }
            // A zero-byte write makes no exchange, so the probe is a one-byte read.
            std::uint8_t byte = 0;
            const bool answered = connection.Read(static_cast<std::uint8_t>(address), {&byte, 1});
            line += ' ';
            line += answered ? Hex(static_cast<std::uint8_t>(address)).substr(2) : "--";
        }
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    out << grid;
    return ExitSuccess;
}

int RunGet(Words arguments, std::ostream& out) {
    ExpectWords(Get, arguments, 1, 3);
    const std::uint8_t address = ParseChipAddress(arguments[0]);
    const std::optional<std::uint8_t> reg =
        arguments.size() > 1 ? std::optional(ParseByte(arguments[1], "register")) : std::nullopt;
    const std::uint8_t count = arguments.size() > 2 ? ParseCount(arguments[2]) : 1;

    Connection connection;
    if (reg && !connection.Write(address, {&*reg, 1})) {
        throw Failure{"write of register " + Hex(*reg) + " to " + Hex(address) + " failed"};
    }
    std::vector<std::uint8_t> bytes(count);
    if (!connection.Read(address, bytes)) {
        throw Failure{"read of " + Bytes(count) + " from " + Hex(address) + " failed" +
                      (reg ? " after the write of register " + Hex(*reg) : "")};
    }
    out << HexList(bytes) << "\n";
    return ExitSuccess;
}

int RunSet(Words arguments, std::ostream& /*out*/) {
    ExpectWords(Set, arguments, 2, 2 + 256);
    const std::uint8_t address = ParseChipAddress(arguments[0]);
    if (arguments.size() == 2) {
        const std::uint8_t value = ParseByte(arguments[1], "value");
        Connection connection;
        if (!connection.Write(address, {&value, 1})) {
            throw Failure{"write of " + Hex(value) + " to " + Hex(address) + " failed"};
        }
        return ExitSuccess;
    }
    const std::uint8_t reg = ParseByte(arguments[1], "register");
    std::vector<std::uint8_t> values;
    for (const std::string_view word : arguments.subspan(2)) values.push_back(ParseByte(word, "value"));
    if (reg + values.size() - 1 > 0xff) {
        throw UsageError(std::to_string(values.size()) + " values from register " + Hex(reg) +
                         " run past register 0xff");
    }

    Connection connection;
    for (std::size_t done = 0; done < values.size(); done += ValuesPerRegisterPiece) {
        const std::size_t take = std::min(ValuesPerRegisterPiece, values.size() - done);
        const auto start = static_cast<std::uint8_t>(reg + done);
        std::vector<std::uint8_t> piece{start};
        piece.insert(piece.end(), values.begin() + done, values.begin() + done + take);
        if (!connection.Write(address, piece)) {
            const auto end = static_cast<std::uint8_t>(start + take - 1);
            std::string text = "write of " + (take == 1 ? "register " + Hex(start)
                                                        : "registers " + Hex(start) + " to " + Hex(end)) +
                               " to " + Hex(address) + " failed";
            if (done > 0) text += "; registers " + Hex(reg) + " to " + Hex(static_cast<std::uint8_t>(start - 1)) + " were written";
            throw Failure{text};
        }
    }
    return ExitSuccess;
}

char Printable(std::optional<std::uint8_t> byte) {
    if (!byte) return 'X';
    if (*byte == 0x00 || *byte == 0xff) return '.';
    if (*byte < 0x20 || *byte >= 0x7f) return '?';
    return static_cast<char>(*byte);
}

int RunDump(Words arguments, std::ostream& out) {
    ExpectWords(Dump, arguments, 1, 1);
    const std::uint8_t address = ParseChipAddress(arguments[0]);

    Connection connection;
    std::array<std::optional<std::uint8_t>, 256> registers;
    bool anyAnswered = false;
    for (unsigned reg = 0; reg < registers.size(); ++reg) {
        const auto pointer = static_cast<std::uint8_t>(reg);
        std::uint8_t byte = 0;
        if (connection.Write(address, {&pointer, 1}) && connection.Read(address, {&byte, 1})) {
            registers[reg] = byte;
            anyAnswered = true;
        }
    }
    if (!anyAnswered) throw Failure{"no register of " + Hex(address) + " answered"};

    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    for (unsigned row = 0; row < registers.size(); row += 16) {
        std::string cells = Hex(static_cast<std::uint8_t>(row)).substr(2) + ": ";
        std::string text;
        for (unsigned reg = row; reg < row + 16; ++reg) {
            cells += registers[reg] ? Hex(*registers[reg]).substr(2) + " " : "XX ";
            text += Printable(registers[reg]);
        }
        grid += cells + "   " + text + "\n";
    }
    out << grid;
    return ExitSuccess;
}

int RunTransfer(Words arguments, std::ostream& out) {
    const std::vector<Message> messages = ParseMessages(arguments);

    Connection connection;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Message& message = messages[index];
        std::vector<std::uint8_t> bytes = message.read ? std::vector<std::uint8_t>(message.length) : message.data;
        const bool done =
            message.read ? connection.Read(message.chipAddress, bytes) : connection.Write(message.chipAddress, bytes);
        if (!done) {
            std::string text = "message " + std::to_string(index + 1) + " of " + std::to_string(messages.size()) +
                               " (" + message.spelling + ") failed";
            if (index > 0) {
                text += " after message " + std::to_string(index) + " (" + messages[index - 1].spelling + ")";
            }
            throw Failure{text};
        }
        if (message.read) out << HexList(bytes) << "\n";
    }
    return ExitSuccess;
}

const Subcommand Detect{
    "detect",
    {{"[FIRST [LAST]]", "probe the addresses; print a grid of the chips that answer"}},
    "Probes every chip address from FIRST to LAST (default 0x03 to 0x77) and\n"
    "prints a grid with the address of each chip that answered, -- elsewhere.\n"
    "A zero-byte write makes no exchange with this adapter, so each probe is a\n"
    "one-byte read; a read can change a chip's state (an EEPROM's pointer moves\n"
    "on by one).\n",
    RunDetect};

const Subcommand Get{
    "get",
    {{"ADDR [REG [COUNT]]", "read bytes, from register REG on when given"}},
    "Reads COUNT bytes (default 1) from the chip at ADDR and prints them in\n"
    "hexadecimal on one line. With REG, first writes the register byte, then\n"
    "reads in a separate transaction: this adapter has no repeated start.\n"
    "A read of more than 6 bytes is several read transactions; a chip with an\n"
    "auto-incrementing pointer, such as an EEPROM, reads on from where the\n"
    "last one ended.\n",
    RunGet};

const Subcommand Set{
    "set",
    {{"ADDR VALUE", "write one byte"},
     {"ADDR REG VALUE...", "write values to the registers from REG on"}},
    "With one VALUE, writes that byte to the chip at ADDR. With REG and one or\n"
    "more values, writes the values to the registers from REG on: in pieces of\n"
    "at most 5 values, each a transaction of its own that starts with its\n"
    "register (REG, then REG+5, ...), so that a register-pointer chip stores\n"
    "every value at its register although the adapter sends at most 6 bytes\n"
    "per transaction. For a raw write of several bytes, use transfer.\n"
    "Prints nothing on success.\n",
    RunSet};

const Subcommand Dump{
    "dump",
    {{"ADDR", "print the 256 registers of a register-pointer chip"}},
    "Prints the 256 registers of a register-pointer chip at ADDR as a 16 x 16\n"
    "grid with an ASCII column (. for 0x00 and 0xff, ? for other unprintable\n"
    "bytes). Each register is a write of its register byte, then a separate\n"
    "one-byte read (no repeated start); XX marks a register that did not\n"
    "answer. Fails when none answered.\n",
    RunDump};

const Subcommand Transfer{
    "transfer",
    {{"MESSAGE...", "run messages such as w2@0x50 0x00 0x10 r4@0x50"}},
    "Runs the messages in order, each a separate transfer (this adapter has\n"
    "no repeated start), and prints the bytes of each read on a line of its own.\n"
    "A message is rLENGTH[@ADDR] for a read, or wLENGTH[@ADDR] followed by\n"
    "LENGTH bytes for a write, LENGTH 1 to 255. ADDR may be left out after the\n"
    "first message to use the one before. The last byte of a write may end in\n"
    "= (repeat it), + (count up) or - (count down) to fill the message.\n"
    "Example: i2c-usb transfer w3@0x50 0x00 0x12 0x34 w1@0x50 0x00 r2@0x50\n"
    "A write is sent as it is, cut into pieces of 6 bytes, each a transaction\n"
    "of its own: for a register-pointer chip keep a write to 6 bytes, or use\n"
    "set.\n",
    RunTransfer};

const std::array<const Subcommand*, 5> Subcommands{&Detect, &Get, &Set, &Dump, &Transfer};

bool AsksForHelp(std::string_view word) { return word == "--help" || word == "-h"; }

void PrintToolHelp(std::ostream& out) {
    out << "usage: i2c-usb COMMAND [ARGUMENTS]\n"
           "       i2c-usb COMMAND --help\n"
           "       i2c-usb --version\n"
           "I2C through the USB HID adapter 0451:3411.\n"
           "\n"
           "Commands:\n";
    for (const Subcommand* command : Subcommands) {
        for (const Subcommand::Form& form : command->forms) {
            std::string line = "  " + std::string(command->name) + " " + std::string(form.words);
            line.resize(std::max<std::size_t>(line.size() + 2, 28), ' ');
            out << line << form.summary << "\n";
        }
    }
    out << "\n" << Conventions;
}

void PrintHelp(const Subcommand& command, std::ostream& out) {
    std::string_view lead = "usage: ";
    for (const Subcommand::Form& form : command.forms) {
        out << lead << "i2c-usb " << command.name << " " << form.words << "\n";
        lead = "       ";
    }
    out << command.help << "\n" << Conventions;
}

}  // namespace

int Run(Words words, std::ostream& out, std::ostream& err) {
    if (words.empty()) {
        err << Tool << ": missing command: detect, get, set, dump or transfer (see i2c-usb --help)\n";
        return ExitUsage;
    }
    if (AsksForHelp(words[0])) {
        PrintToolHelp(out);
        return ExitSuccess;
    }
    if (words[0] == "--version") {
        out << Tool << " " << I2C_USB_VERSION << "\n";
        return ExitSuccess;
    }
    const Subcommand* command = nullptr;
    for (const Subcommand* candidate : Subcommands) {
        if (candidate->name == words[0]) command = candidate;
    }
    if (!command) {
        err << Tool << ": unknown command \"" << words[0] << "\": detect, get, set, dump or transfer\n";
        return ExitUsage;
    }
    const Words arguments = words.subspan(1);
    for (const std::string_view word : arguments) {
        if (AsksForHelp(word)) {
            PrintHelp(*command, out);
            return ExitSuccess;
        }
    }
    try {
        return command->run(arguments, out);
    } catch (const UsageError& error) {
        err << Tool << " " << command->name << ": " << error.what() << "\n";
        return ExitUsage;
    } catch (const Failure& failure) {
        out.flush();
        err << Tool << " " << command->name << ": " << failure.text << "\n";
        return ExitFailed;
    }
}

}  // namespace i2c_usb_tool
