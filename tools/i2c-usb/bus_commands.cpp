// The subcommands that work on the bus: detect, get, set, dump, transfer
// and watch, each over the library's exports.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/i2c-usb/arguments.h"
#include "tools/i2c-usb/subcommand.h"

namespace i2c_usb_tool {

namespace {

// The largest piece the library sends in one exchange.
constexpr std::size_t PieceLength = 6;
// Values per piece of a register write: each piece repeats its register in
// front.
constexpr std::size_t ValuesPerRegisterPiece = PieceLength - 1;
// What i2c-tools reads in an I2C block (mode i) unless told.
constexpr std::uint8_t BlockLength = 32;
// One cell for each value a register byte can take, 0x00 to 0xff. It also serves as the block size
// of dump's mode c: a block as large as the widest range makes that read a single block.
constexpr std::size_t RegisterCount = 256;

// The modes of i2c-tools' get, set and dump: b byte, w word (low byte
// first on the bus), c consecutive bytes or the byte alone, i I2C block.
enum class Mode { Byte, Word, Consecutive, Block };

// Plain ASCII comparisons, so the answer does not depend on the locale and a byte past ASCII is
// simply no letter.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A word that is a mode letter, or none when it is not one at all.
std::optional<Mode> ParseMode(std::string_view word, std::string_view command, std::string_view accepted) {
    // Tested before the length check below, which would return none for "bp" and let a caller go
    // on to read it as a number, hiding the real reason for the refusal.
    if (word.size() == 2 && IsLetter(word[0]) && word[1] == 'p') {
        throw UsageError("mode " + Quote(word) + ": PEC (the suffix p) is not available: a packet error code covers "
                         "a whole SMBus transaction, and this adapter has no repeated start and cuts transfers into "
                         "pieces of 6 bytes");
    }
    // None tells the caller that the word may be something else: in "get 0x50 0x00 4" the 4 ends
    // here and RunGet then takes it as COUNT. A single letter past this point either names an
    // accepted mode or throws.
    if (word.size() != 1 || !IsLetter(word[0])) return std::nullopt;
    const char letter = word[0];
    if (letter == 's') {
        throw UsageError("mode s (SMBus block) is not available: its length byte travels in the same transaction as "
                         "the data, which this adapter cuts into pieces of 6 bytes; use i (I2C block)");
    }
    // The letters accepted differ by subcommand: watch passes "bw", the others b, w, c and i. The
    // list also gives the order in which the message names them.
    if (accepted.find(letter) == std::string_view::npos) {
        if (letter == 'W' && command == "dump") {
            throw UsageError("mode W (words at even registers) is not available: use w, which reads a word at every "
                             "register");
        }
        std::string modes;
        // Joins the letters as prose: "bw" becomes "b or w", and "bwci" becomes "b, w, c or i".
        // The last letter is recognised by i + 1 reaching the size.
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            modes += (i == 0 ? "" : i + 1 == accepted.size() ? " or " : ", ") + std::string(1, accepted[i]);
        }
        throw UsageError("mode " + Quote(word) + " is not a mode of " + std::string(command) + ": " + modes);
    }
    // Letters outside accepted have thrown by now, so default stands for b. A new letter added to
    // a caller's list needs a case here, or it would silently act as b.
    switch (letter) {
        case 'w': return Mode::Word;
        case 'c': return Mode::Consecutive;
        case 'i': return Mode::Block;
        default: return Mode::Byte;
    }
}

// Puts single spaces between the bytes, as in "0x00 0x12", with none at either end; no bytes give
// an empty text.
std::string HexList(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        text += Hex(byte);
    }
    return text;
}

// i2c-tools' words: the first byte on the bus is the low one.
std::uint16_t WordOf(std::span<const std::uint8_t, 2> bytes) {
    // The shift binds tighter than the or, so 0x34 followed by 0x12 gives 0x34 | 0x1200 = 0x1234.
    // The fixed extent of the span makes the caller vouch for exactly two bytes.
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// i2c-tools' -a: the reserved addresses too.
const OptionRule AnyAddress{'a', "", "", "allow the reserved addresses 0x00 to 0x07 and 0x78 to 0x7f"};

std::uint8_t ParseAddress(const Invocation& invocation, std::string_view word) {
    // Reads -a from the invocation, so a subcommand that uses this must list AnyAddress among its
    // options.
    return ParseChipAddress(word, invocation.Has("a"));
}

std::string RegisterSpan(std::uint8_t first, std::size_t count) {
    // The count includes first: 0x10 with a count of 5 reads "registers 0x10 to 0x14". It must be
    // at least 1, since a count of 0 would name an end below the start; the callers here pass no
    // zero.
    if (count == 1) return "register " + Hex(first);
    return "registers " + Hex(first) + " to " + Hex(static_cast<std::uint8_t>(first + count - 1));
}

// ---------------------------------------------------------------- detect

int RunDetect(const Invocation& invocation) {
    // With no words the range comes from the defaults, one word moves FIRST, and two set both
    // ends. The probes then fill a text grid that is printed once at the end.
    ExpectArguments(Detect, invocation, 0, 2);
    const bool any = invocation.Has("a");
    const auto& words = invocation.arguments;
    // -a widens both the defaults and what ParseChipAddress accepts, so "detect -a" covers 0x00 to
    // 0x7f, while plain "detect 0x50" runs from 0x50 to 0x77.
    const std::uint8_t first = words.size() > 0 ? ParseChipAddress(words[0], any) : any ? 0x00 : FirstChipAddress;
    const std::uint8_t last = words.size() > 1 ? ParseChipAddress(words[1], any) : any ? LastAnyAddress : LastChipAddress;
    // Can be reached just when both ends are given: a FIRST that parsed lies at or below the
    // default LAST of the same -a setting.
    if (first > last) throw UsageError("FIRST " + Hex(first) + " is above LAST " + Hex(last));

    // Built after every argument has been checked, so that a bad command line is refused before
    // anything goes to the bus. The other subcommands keep the same order.
    Connection connection(invocation.context);
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    // Goes through all eight rows, 0x00 to 0x70, whatever the range; a row with nothing to probe
    // keeps just its label. The counters are unsigned rather than bytes and the row end is
    // excluded, so the last row stops cleanly at 0x80.
    for (unsigned row = 0; row <= LastAnyAddress; row += 16) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ":";
        for (unsigned address = row; address < row + 16; ++address) {
            if (address < first || address > last) {
                line += "   ";
                continue;
            }
            // A zero-byte write makes no exchange, so the probe is a one-byte read.
            std::uint8_t byte = 0;
            const auto chip = static_cast<std::uint8_t>(address);
            // The byte read is thrown away; what matters is whether the read was acknowledged.
            const Outcome outcome = connection.Read(chip, {&byte, 1});
            // A missing chip is an ordinary result here and becomes "--". Any other cause would
            // make the remaining cells meaningless, so it ends the command before the grid is
            // printed.
            if (!outcome && !outcome.ChipAbsent()) connection.Fail("probe of " + Hex(chip), outcome);
            line += ' ';
            line += outcome ? Hex(chip).substr(2) : "--";
        }
        // Drops the blanks left by addresses above LAST. The row label is not blank, so there is a
        // character to find on each line.
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    invocation.context.out << grid;
    return 0;
}

// ---------------------------------------------------------------- get

int RunGet(const Invocation& invocation) {
    ExpectArguments(Get, invocation, 1, 4);
    const auto& words = invocation.arguments;
    const std::uint8_t address = ParseAddress(invocation, words[0]);
    // Kept optional because register 0x00 is a real register and cannot stand for "no register
    // given".
    const std::optional<std::uint8_t> reg = words.size() > 1 ? std::optional(ParseByte(words[1], "register")) : std::nullopt;
    Mode mode = Mode::Byte;
    std::uint8_t count = 1;
    if (words.size() > 2) {
        // The third word is tried as a mode first and as COUNT second. "get 0x50 0x00 i 16" reads
        // 16 bytes, the same without the 16 reads 32, w reads 2, and b or c leaves the count at 1.
        if (const auto named = ParseMode(words[2], "get", "bwci")) {
            mode = *named;
            if (mode == Mode::Block) count = words.size() > 3 ? ParseCount(words[3], "length") : BlockLength;
            if (mode == Mode::Word) count = 2;
            if (words.size() > 3 && mode != Mode::Block) {
                throw UsageError("unexpected " + Quote(words[3]) + ": only mode i takes a LENGTH");
            }
        } else {
            count = ParseCount(words[2]);
            // A COUNT ends the command line: a fourth word has a meaning after mode i alone, where
            // it is LENGTH.
            if (words.size() > 3) throw UsageError("unexpected " + Quote(words[3]) + " after COUNT");
        }
    }

    Connection connection(invocation.context);
    // The register byte goes out in a write of its own and sets the chip's pointer for the read
    // below. Without REG the read starts wherever the chip's pointer stands.
    if (reg) {
        if (const Outcome outcome = connection.Write(address, {&*reg, 1}); !outcome) {
            connection.Fail("write of register " + Hex(*reg) + " to " + Hex(address), outcome);
        }
    }
    // The size of this buffer is what tells Read how many bytes to fetch.
    std::vector<std::uint8_t> bytes(count);
    if (const Outcome outcome = connection.Read(address, bytes); !outcome) {
        // The failure text mentions the register write that went before, since a chip that took
        // the write but not the read is a different case from one that answered neither.
        connection.Fail("read of " + Counted(count, "byte", "bytes") + " from " + Hex(address), outcome,
                        reg ? " after the write of register " + Hex(*reg) : "");
    }
    // The two-byte span holds because mode w set the count to 2 above. The other modes print the
    // bytes in the order they were read.
    invocation.context.out << (mode == Mode::Word ? HexWord(WordOf(std::span<const std::uint8_t, 2>(bytes.data(), 2)))
                                                  : HexList(bytes))
                           << "\n";
    return 0;
}

// ---------------------------------------------------------------- set

struct SetRequest {
    std::uint8_t address = 0;
    std::optional<std::uint8_t> reg;  // none: the byte alone (mode c)
    // Consecutive goes together with an empty reg, and every other mode with a register: ParseSet
    // sets both on the same path.
    Mode mode = Mode::Byte;
    // ParseSet leaves at least one value here: exactly one in mode c, two in mode w with the low
    // byte first, and 1 to 256 in b and i. WriteValues and ReadCurrent rely on this and do not
    // check for an empty list.
    std::vector<std::uint8_t> values;  // as they go on the bus after the register
};

SetRequest ParseSet(const Invocation& invocation) {
    // Two words at least, so words[0] and words[1] exist below. The upper end is left open because
    // the limit on values is checked later with a clearer message.
    ExpectArguments(Set, invocation, 2, SIZE_MAX);
    std::vector<std::string_view> words = invocation.arguments;
    SetRequest request;
    request.address = ParseAddress(invocation, words[0]);
    std::optional<Mode> mode;
    // The mode comes last, because the number of values varies. It is looked for from the third
    // word on, so the address and the word after it are not taken for a mode: "set 0x27 0x5a c"
    // gives mode c and leaves two words.
    if (words.size() > 2) mode = ParseMode(words.back(), "set", "bwic");
    if (mode) words.pop_back();
    // Cannot go below zero: a mode is taken off just when there were three words or more.
    const std::size_t valueWords = words.size() - 2;
    // Two words without a mode mean the byte alone, so "set 0x27 0x5a" and "set 0x27 0x5a c" give
    // the same request. An explicit b, w or i makes words[1] a register instead and then requires
    // a VALUE.
    if (mode == Mode::Consecutive || (!mode && valueWords == 0)) {
        if (valueWords > 0) throw UsageError("mode c writes one byte alone, as in i2c-usb set 0x27 0x5a c");
        request.mode = Mode::Consecutive;
        request.values = {ParseByte(words[1], "value")};
        return request;
    }
    request.mode = mode.value_or(Mode::Byte);
    request.reg = ParseByte(words[1], "register");
    if (valueWords == 0) throw UsageError("missing VALUE after register " + Hex(*request.reg));
    if (request.mode == Mode::Word) {
        if (valueWords > 1) throw UsageError("mode w writes one word: unexpected " + Quote(words[3]));
        const std::uint16_t word = ParseWord(words[2], "value");
        // Splits the word into bus order, low byte first: 0x1234 becomes 0x34, 0x12. WordOf puts
        // such a pair back together.
        request.values = {static_cast<std::uint8_t>(word & 0xff), static_cast<std::uint8_t>(word >> 8)};
        return request;
    }
    // Refused on the number of words, before any value is parsed, so a command line that is far
    // too long gets this message and not a complaint about one of its words.
    if (valueWords > RegisterCount) {
        throw UsageError("too many values: " + std::to_string(valueWords) + " given, at most 256 (registers 0x00 to 0xff)");
    }
    for (std::size_t i = 2; i < words.size(); ++i) request.values.push_back(ParseByte(words[i], "value"));
    // The last value must land at or below 0xff: from 0xfe two values end at 0xff and pass, while
    // three would end at 0x100. The sum is made in size_t, so it does not wrap as a byte would.
    if (*request.reg + request.values.size() - 1 > 0xff) {
        throw UsageError(Counted(request.values.size(), "value", "values") + " from register " + Hex(*request.reg) +
                         " run past register 0xff");
    }
    return request;
}

// Reads what the registers (or the byte alone) hold now.
std::vector<std::uint8_t> ReadCurrent(Connection& connection, const SetRequest& request, std::string_view why) {
    // Reads as many bytes as the request writes, so that RunSet can merge or compare the two lists
    // index by index.
    std::vector<std::uint8_t> bytes(request.values.size());
    const std::string what = std::string(why) + " of " +
                             (request.reg ? RegisterSpan(*request.reg, bytes.size()) : std::string("the byte")) + " of " +
                             Hex(request.address);
    // Sets the chip's pointer to the first register; the read then counts on the chip stepping
    // through the following registers by itself. In mode c there is no register, and the byte is
    // read directly.
    if (request.reg) {
        if (const Outcome outcome = connection.Write(request.address, {&*request.reg, 1}); !outcome) {
            connection.Fail(what, outcome);
        }
    }
    // ReadLong and not Read, as a request can hold 256 values, one more than the 255 bytes of a
    // single transfer.
    if (const Outcome outcome = connection.ReadLong(request.address, bytes); !outcome) connection.Fail(what, outcome);
    return bytes;
}

void WriteValues(Connection& connection, const SetRequest& request) {
    // Without a register there is exactly one value, so no cutting is needed and values[0] can be
    // named in the message.
    if (!request.reg) {
        if (const Outcome outcome = connection.Write(request.address, request.values); !outcome) {
            connection.Fail("write of " + Hex(request.values[0]) + " to " + Hex(request.address), outcome);
        }
        return;
    }
    // A word is two values, so the loop makes one pass and register, low byte and high byte travel
    // in one transaction. Bytes go five at a time, which with the register fills a piece of 6.
    const std::size_t perPiece = request.mode == Mode::Word ? 2 : ValuesPerRegisterPiece;
    const auto& values = request.values;
    // Each piece names its own first register. Twelve values from 0x10 go as 0x10 with 5 values,
    // 0x15 with 5 and 0x1a with 2.
    for (std::size_t done = 0; done < values.size(); done += perPiece) {
        const std::size_t take = std::min(perPiece, values.size() - done);
        const auto start = static_cast<std::uint8_t>(*request.reg + done);
        std::vector<std::uint8_t> piece{start};
        // The piece must not grow past PieceLength: the library would cut it, and the chip would
        // take the first byte of the rest as a register.
        piece.insert(piece.end(), values.begin() + done, values.begin() + done + take);
        if (const Outcome outcome = connection.Write(request.address, piece); !outcome) {
            std::string what = "write of " + (request.mode == Mode::Word ? "a word to register " + Hex(start)
                                                                         : RegisterSpan(start, take)) +
                               " to " + Hex(request.address);
            // Here done counts just the values of pieces that went through. If the second of the
            // pieces from 0x10 fails, the message adds that registers 0x10 to 0x14 were written,
            // so the user knows the chip is partly changed.
            connection.Fail(what, outcome, "", done > 0 ? "; " + RegisterSpan(*request.reg, done) + " were written" : "");
        }
    }
}

int RunSet(const Invocation& invocation) {
    // The order is parse, check the mask, read and merge for -m, write, then read back for -r. The
    // merge changes request.values in place, so the write and the comparison both work on the
    // merged values.
    SetRequest request = ParseSet(invocation);
    std::optional<std::uint16_t> mask;
    if (invocation.Has("mask")) {
        // Mode i is refused even with one value. Two values pass in mode w alone, where they are
        // the two bytes of a single word.
        if (request.mode == Mode::Block || request.values.size() > 2 ||
            (request.values.size() == 2 && request.mode != Mode::Word)) {
            throw UsageError("-m takes one value (modes b, w and c)");
        }
        const std::string& word = invocation.options.find("mask")->second;
        // The mask is as wide as the value: up to 0xffff in mode w, up to 0xff in b and c.
        mask = request.mode == Mode::Word ? ParseWord(word, "mask") : ParseByte(word, "mask");
    }

    Connection connection(invocation.context);
    if (mask) {
        // The bits outside the mask keep what the chip holds now.
        const std::vector<std::uint8_t> now = ReadCurrent(connection, request, "read for -m");
        for (std::size_t i = 0; i < now.size(); ++i) {
            // Picks the mask byte that belongs to values[i], low byte first: a word mask of 0x0ff0
            // gives 0xf0 for i = 0 and 0x0f for i = 1.
            const auto bits = static_cast<std::uint8_t>(*mask >> (8 * i));
            // Old bits where the mask is 0, new bits where it is 1. With 0xa5 in the chip, the
            // value 0x3c and the mask 0x0f: 0xa0 | 0x0c = 0xac.
            request.values[i] = static_cast<std::uint8_t>((now[i] & ~bits) | (request.values[i] & bits));
        }
    }
    WriteValues(connection, request);
    if (invocation.Has("r")) {
        // Sends the register again before reading, because the write has moved the pointer of a
        // chip that counts on by itself.
        const std::vector<std::uint8_t> back = ReadCurrent(connection, request, "read back");
        if (back != request.values) {
            // Both lists have the same length and are known to differ, so the index found is
            // valid. In mode w a wrong high byte is index 1 and is reported at REG + 1.
            const auto differs = std::mismatch(back.begin(), back.end(), request.values.begin()).first - back.begin();
            const std::string where = request.reg ? "register " + Hex(static_cast<std::uint8_t>(*request.reg + differs))
                                                  : std::string("the byte");
            throw Failure{"read back: " + where + " of " + Hex(request.address) + " holds " + Hex(back[differs]) +
                          ", not the " + Hex(request.values[differs]) + " written"};
        }
        // As i2cset -r says it.
        const std::string written = request.mode == Mode::Word
                                        ? "Value " + HexWord(WordOf(std::span<const std::uint8_t, 2>(back.data(), 2)))
                                        : (back.size() == 1 ? "Value " : "Values ") + HexList(back);
        invocation.context.out << written << " written, readback matched\n";
    }
    return 0;
}

// ---------------------------------------------------------------- dump

// Reads registers first to last of a register-pointer chip; a register that
// did not answer stays empty.
class DumpReader {
public:
    DumpReader(Connection& connection, std::uint8_t address, RegisterRange range)
        : connection_(connection), address_(address), range_(range) {}

    // b and w: a write of each register, then a separate read of 1 or 2.
    std::vector<std::optional<std::uint16_t>> EachRegister(std::size_t width) {
        // Indexed by register number and sized for all 256, whatever the range. Cells outside the
        // range stay empty, and the grids do not look at them.
        std::vector<std::optional<std::uint16_t>> cells(RegisterCount);
        // The counter is wider than a byte on purpose: a uint8_t would wrap from 0xff to 0x00 and
        // a range ending at 0xff would not finish.
        for (unsigned reg = range_.first; reg <= range_.last; ++reg) {
            const auto pointer = static_cast<std::uint8_t>(reg);
            std::array<std::uint8_t, 2> bytes{};
            // When the pointer write is not acknowledged the read is skipped: it would return some
            // other register's contents under this number.
            if (!Step(connection_.Write(address_, {&pointer, 1}), "write of register " + Hex(pointer) + " to ")) continue;
            // Width must be 1 or 2, the size of the bytes array. Each register is addressed anew,
            // so this does not depend on the chip stepping its pointer between cells.
            if (!Step(connection_.Read(address_, {bytes.data(), width}), "read of register " + Hex(pointer) + " from ")) {
                continue;
            }
            cells[reg] = width == 2 ? WordOf(bytes) : bytes[0];
        }
        return cells;
    }

    // c and i: one register write, then reads on from it; c reads the whole
    // range at once, i in blocks of 32 each led by its register.
    std::vector<std::optional<std::uint16_t>> Consecutive(std::size_t block) {
        std::vector<std::optional<std::uint16_t>> cells(RegisterCount);
        // Blocks are counted from the first register, not from multiples of 32: 0x10-0x4f in
        // blocks of 32 starts at 0x10 and 0x30. With a block of 256 the loop runs once.
        for (unsigned start = range_.first; start <= range_.last; start += block) {
            const auto pointer = static_cast<std::uint8_t>(start);
            // The last block is cut to the range: for 0x00-0x2f the second block starts at 0x20
            // and takes 0x2f - 0x20 + 1 = 16 bytes.
            std::vector<std::uint8_t> bytes(std::min<std::size_t>(block, range_.last - start + 1));
            if (!Step(connection_.Write(address_, {&pointer, 1}), "write of register " + Hex(pointer) + " to ")) continue;
            // An unanswered read leaves the whole block empty. In mode c that block is the whole
            // range, and RunDump then reports that no register answered.
            if (!Step(connection_.ReadLong(address_, bytes), "read of " + RegisterSpan(pointer, bytes.size()) + " from ")) {
                continue;
            }
            for (std::size_t i = 0; i < bytes.size(); ++i) cells[start + i] = bytes[i];
        }
        return cells;
    }

private:
    // False when the chip did not answer; stops the dump on any other cause.
    bool Step(const Outcome& outcome, const std::string& what) {
        // The caller gives the text up to the address, ending in "to " or "from ", and the address
        // is added here. A chip that does not acknowledge costs one cell or block; any other cause
        // ends the dump.
        if (!outcome && !outcome.ChipAbsent()) connection_.Fail(what + Hex(address_), outcome);
        return outcome.done;
    }

    // Held by reference, so the connection must outlive the reader; RunDump creates it just
    // before.
    Connection& connection_;
    std::uint8_t address_;
    RegisterRange range_;
};

char Printable(std::optional<std::uint16_t> byte) {
    if (!byte) return 'X';
    // Must come before the range test, which would turn 0x00 and 0xff into '?' and lose the
    // distinction from other unprintable bytes.
    if (*byte == 0x00 || *byte == 0xff) return '.';
    // Space (0x20) counts as printable and is shown as itself; 0x7f and above do not.
    if (*byte < 0x20 || *byte >= 0x7f) return '?';
    return static_cast<char>(*byte);
}

std::string ByteGrid(const std::vector<std::optional<std::uint16_t>>& cells, RegisterRange range) {
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n";
    // Rounds down to the start of a row of 16, so each register keeps its column: a range from
    // 0x13 starts at row 0x10 with three blank cells.
    for (unsigned row = range.first & 0xf0; row <= range.last; row += 16) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ": ";
        std::string text;
        for (unsigned reg = row; reg < row + 16; ++reg) {
            const bool shown = reg >= range.first && reg <= range.last;
            // Three outcomes of equal width: blank outside the range, two digits, or XX for no
            // answer. The equal width keeps the text column under its heading. The cast loses
            // nothing, as the modes printed here store single bytes.
            line += !shown ? "   " : cells[reg] ? Hex(static_cast<std::uint8_t>(*cells[reg])).substr(2) + " " : "XX ";
            text += shown ? Printable(cells[reg]) : ' ';
        }
        line += "   " + text;
        // Also removes trailing spaces that stand for real 0x20 bytes in the text column; the
        // hexadecimal part still shows them.
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    return grid;
}

// As i2c-tools prints words: 8 a row, the word read at each register.
std::string WordGrid(const std::vector<std::optional<std::uint16_t>>& cells, RegisterRange range) {
    std::string grid = "     0,8  1,9  2,a  3,b  4,c  5,d  6,e  7,f\n";
    // Rounds down to a multiple of 8, as a row holds 8 words: a range from 0x0d starts at row
    // 0x08. Neighbouring words share a byte on a register-pointer chip, since each is read at its
    // own register.
    for (unsigned row = range.first & 0xf8; row <= range.last; row += 8) {
        std::string line = Hex(static_cast<std::uint8_t>(row)).substr(2) + ":";
        for (unsigned reg = row; reg < row + 8; ++reg) {
            const bool shown = reg >= range.first && reg <= range.last;
            if (!shown) {
                line += "     ";
            } else if (cells[reg]) {
                // The 2 is a start position, not a length: it skips the 0x, so 0x1234 is appended
                // as 1234. With the space in front the cell is five characters, like the blank and
                // XXXX cells.
                line.append(" ").append(HexWord(*cells[reg]), 2);
            } else {
                line += " XXXX";
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        grid += line + "\n";
    }
    return grid;
}

int RunDump(const Invocation& invocation) {
    // Comes before ExpectArguments so that a third word gets the advice about banks and not a
    // general message about the number of arguments.
    if (invocation.arguments.size() > 2) {
        throw UsageError("unexpected " + Quote(invocation.arguments[2]) +
                         ": dump takes no BANK; write the chip's bank register with i2c-usb set first, then dump");
    }
    ExpectArguments(Dump, invocation, 1, 2);
    const std::uint8_t address = ParseAddress(invocation, invocation.arguments[0]);
    Mode mode = Mode::Byte;
    if (invocation.arguments.size() > 1) {
        const auto named = ParseMode(invocation.arguments[1], "dump", "bwci");
        // Unlike get, dump has no other use for this word, so "no mode letter" is an error here.
        if (!named) throw UsageError("unexpected " + Quote(invocation.arguments[1]) + ": the mode is b, w, c or i");
        mode = *named;
    }
    // Without -r the defaults of RegisterRange give 0x00 to 0xff.
    const auto range = invocation.Has("r") ? ParseRegisterRange(invocation.options.find("r")->second) : RegisterRange{};

    Connection connection(invocation.context);
    DumpReader reader(connection, address, range);
    // The four modes come down to two ways of reading: b and w address each register separately,
    // while c and i set the pointer once per block and rely on the chip to count on.
    const auto cells = mode == Mode::Byte          ? reader.EachRegister(1)
                       : mode == Mode::Word        ? reader.EachRegister(2)
                       : mode == Mode::Consecutive ? reader.Consecutive(RegisterCount)
                                                   : reader.Consecutive(BlockLength);
    // Some missing registers are shown as XX and the dump still succeeds; it fails when not one
    // cell was filled.
    if (std::none_of(cells.begin(), cells.end(), [](const auto& cell) { return cell.has_value(); })) {
        throw Failure{"no register of " + Hex(address) + " answered"};
    }
    invocation.context.out << (mode == Mode::Word ? WordGrid(cells, range) : ByteGrid(cells, range));
    return 0;
}

// ---------------------------------------------------------------- transfer

std::string Ordinal(std::size_t index, std::size_t count, const Message& message) {
    // The index counts from 0 and the text from 1: index 0 of 3 messages is "message 1 of 3".
    return "message " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" + message.spelling + ")";
}

// A write longer than a piece reaches the chip as several transactions.
void WarnOfLongWrites(const std::vector<Message>& messages, std::ostream& err) {
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Message& message = messages[index];
        // Reads pass without a warning, since no byte of theirs can be mistaken for a register. A
        // write of up to 6 bytes fits one transaction.
        if (message.read || message.length <= PieceLength) continue;
        // Rounds up: 13 bytes give (13 + 5) / 6 = 3 pieces, of 6, 6 and 1.
        const std::size_t pieces = (message.length + PieceLength - 1) / PieceLength;
        // Goes to err, so that the output holds nothing but the bytes read. It does not stop the
        // transfer, because a raw write may be just what the chip needs.
        err << "i2c-usb transfer: warning: " << Ordinal(index, messages.size(), message) << " goes as "
            << pieces << " separate bus transactions of at most 6 bytes, and a chip takes the first byte of each as "
            << "a new register; to write registers use i2c-usb set " << Hex(message.chipAddress)
            << " REG VALUE..., which puts the register ahead of each piece\n";
    }
}

int RunTransfer(const Invocation& invocation) {
    // The whole list is parsed before the first message is sent, so a mistake in the last one
    // cannot leave the chip halfway through the sequence.
    const std::vector<Message> messages = ParseMessages(invocation.arguments, invocation.Has("a"));
    WarnOfLongWrites(messages, invocation.context.err);

    Connection connection(invocation.context);
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const Message& message = messages[index];
        // For a read this is a buffer of LENGTH bytes to fill; for a write it is a copy of the
        // data, with any fill already expanded by the parser.
        std::vector<std::uint8_t> bytes = message.read ? std::vector<std::uint8_t>(message.length) : message.data;
        const Outcome outcome =
            message.read ? connection.Read(message.chipAddress, bytes) : connection.Write(message.chipAddress, bytes);
        if (!outcome) {
            // Names the message before as well, as it may have set the chip's state. The index
            // serves as its number: at index 2, message 3 failed after message 2.
            connection.Fail(Ordinal(index, messages.size(), message), outcome,
                            index > 0 ? " after message " + std::to_string(index) + " (" +
                                            messages[index - 1].spelling + ")"
                                      : "");
        }
        // Printed straight away, so the results of earlier reads are already out if a later
        // message fails.
        if (message.read) invocation.context.out << HexList(bytes) << "\n";
    }
    return 0;
}

// ---------------------------------------------------------------- watch

// 2026-05-04T12:34:56.789Z
std::string Timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounds down, so the stamp is not later than the time given. Taking off the whole days then
    // leaves a time of day below 24 hours for hh_mm_ss.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds - day};
    char text[40];
    // The casts fix the argument types that the format names, because the count types of chrono
    // differ between platforms. A four-digit year makes 24 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                  static_cast<long>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
    return text;
}

int RunWatch(const Invocation& invocation) {
    ExpectArguments(Watch, invocation, 2, 4);
    std::vector<std::string_view> words = invocation.arguments;
    const std::uint8_t address = ParseAddress(invocation, words[0]);
    const std::uint8_t reg = ParseByte(words[1], "register");
    // An i2c-tools mode after the register: b a byte (the default), w a word.
    const std::optional<Mode> mode = words.size() > 2 ? ParseMode(words[2], "watch", "bw") : std::nullopt;
    // Taking the mode out puts COUNT at words[2] in both forms: "watch 0x48 0x00 w 10" and "watch
    // 0x48 0x00 10" are read alike from here on.
    if (mode) words.erase(words.begin() + 2);
    if (words.size() > 3) throw UsageError("unexpected " + Quote(words[3]) + " after COUNT");
    const std::size_t width = mode == Mode::Word ? 2 : 1;
    const std::uint32_t count = words.size() > 2 ? ParseReadings(words[2]) : 0;  // 0: until stopped
    const auto interval = invocation.Has("interval") ? ParseSeconds(invocation.options.find("interval")->second, "interval")
                                                     : std::chrono::milliseconds(1000);
    const bool csv = invocation.Has("csv");

    const Context& context = invocation.context;
    Connection connection(context);
    // Written before the first reading and flushed, so a program that follows the output has the
    // header even when that reading fails.
    if (csv) context.out << "time,value" << std::endl;
    const auto start = context.system.now();
    for (std::uint32_t reading = 0; count == 0 || reading < count; ++reading) {
        // Counted from the start and not from the last reading, so time spent on the bus does not
        // add up: with 1000 ms, reading 3 is due at start + 3000 ms. When a reading runs late the
        // next ones follow without a pause until they have caught up.
        const auto due = start + interval * reading;
        if (const auto now = context.system.now(); now < due) {
            // Rounds up to whole milliseconds, so a sleep of the length asked for does not end
            // just short of the due time.
            context.system.sleep(std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
        // Taken after the wait and before the exchange, so the stamp is the moment the reading
        // began.
        const auto time = context.system.now();
        std::array<std::uint8_t, 2> bytes{};
        if (const Outcome outcome = connection.Write(address, {&reg, 1}); !outcome) {
            connection.Fail("write of register " + Hex(reg) + " to " + Hex(address), outcome);
        }
        if (const Outcome outcome = connection.Read(address, {bytes.data(), width}); !outcome) {
            // The two forms read "read of register 0x00 from 0x48" and "read of a word from
            // register 0x00 of 0x48".
            connection.Fail("read of " + std::string(width == 2 ? "a word" : "register " + Hex(reg)) + " from " +
                                (width == 2 ? "register " + Hex(reg) + " of " : "") + Hex(address),
                            outcome);
        }
        // With --csv this value is printed in decimal, a word already put together low byte first:
        // 0x19 becomes 25.
        const std::uint16_t value = width == 2 ? WordOf(bytes) : bytes[0];
        const std::string shown = width == 2 ? HexWord(value) : Hex(bytes[0]);
        // Each line as soon as it is read, for a log or a plot that follows.
        context.out << Timestamp(time) << (csv ? ',' : ' ') << (csv ? std::to_string(value) : shown) << std::endl;
    }
    return 0;
}

}  // namespace

// RunDetect does not ask for -r: it is accepted and changes nothing. The entries for -q, -F and -l
// carry a text that says why this adapter cannot do what they ask.
const Subcommand Detect{
    "detect",
    {{"[FIRST [LAST]]", "probe the addresses; print a grid of the chips that answer"}},
    {{'a', "", "", "probe every address, 0x00 to 0x7f"},
     {'r', "", "", "probe by reading (the only way this adapter probes)"},
     {'q', "", "", "", "detect -q: this adapter cannot send the quick command (a zero-byte write); it probes with a "
                       "one-byte read, as -r"},
     {'F', "", "", "", "detect -F: this adapter does plain I2C reads and writes of 1 to 255 bytes, cut into pieces of "
                       "6, with no repeated start and no quick command"},
     {'l', "", "", "", BusListRefusal}},
    "Probes every chip address from FIRST to LAST (default 0x08 to 0x77, with\n"
    "-a 0x00 to 0x7f) and prints a grid with the address of each chip that\n"
    "answered, -- elsewhere. A zero-byte write makes no exchange with this\n"
    "adapter, so each probe is a one-byte read (-r is accepted and is what\n"
    "always happens); a read can change a chip's state (an EEPROM's pointer\n"
    "moves on by one). Stops with exit status 1 when the adapter fails for\n"
    "another reason than a chip that does not acknowledge.\n",
    RunDetect};

// The help repeats numbers the code holds elsewhere, such as the default LENGTH of 32
// (BlockLength) and the pieces of 6 bytes (PieceLength). They are plain text, so a change there
// has to be made here too.
const Subcommand Get{
    "get",
    {{"ADDR [REG [COUNT]]", "read bytes, from register REG on when given"},
     {"ADDR REG MODE [LENGTH]", "read in an i2c-tools mode: b, w, c or i"}},
    {AnyAddress},
    "Reads COUNT bytes (default 1) from the chip at ADDR and prints them in\n"
    "hexadecimal on one line. With REG, first writes the register byte, then\n"
    "reads in a separate transaction: this adapter has no repeated start.\n"
    "A read of more than 6 bytes is several read transactions; a chip with an\n"
    "auto-incrementing pointer, such as an EEPROM, reads on from where the\n"
    "last one ended.\n"
    "Modes: b a byte (the default); w a word, printed as 0x1234 with the\n"
    "first byte read as its low byte, as i2c-tools prints words; c a byte\n"
    "(i2c-tools' write byte, then read byte, which is what b does here too);\n"
    "i an I2C block of LENGTH bytes (default 32).\n",
    RunGet};

// RunSet looks the mask up under its long name "mask", but the read back under "r", which has no
// long name. The steps of 5 registers in the text are ValuesPerRegisterPiece.
const Subcommand Set{
    "set",
    {{"ADDR VALUE [c]", "write one byte"},
     {"ADDR REG VALUE... [MODE]", "write values to the registers from REG on"}},
    {AnyAddress,
     {'r', "", "", "read back what was written and fail on a difference"},
     {'m', "mask", "MASK", "change only the bits set in MASK: the others keep what the chip holds"}},
    "With one VALUE, writes that byte to the chip at ADDR. With REG and one or\n"
    "more values, writes the values to the registers from REG on: in pieces of\n"
    "at most 5 values, each a transaction of its own that starts with its\n"
    "register (REG, then REG+5, ...), so that a register-pointer chip stores\n"
    "every value at its register although the adapter sends at most 6 bytes\n"
    "per transaction. For a raw write of several bytes, use transfer.\n"
    "Modes: b bytes (the default), i the same as an I2C block, w one word\n"
    "VALUE 0x0000 to 0xffff sent low byte first (as i2c-tools does), c the\n"
    "byte alone (the first form). -m reads the register first (one value of\n"
    "mode b, w or c); -r reads the registers back after the write.\n"
    "Prints nothing on success; with -r, \"Value 0x11 written, readback matched\",\n"
    "as i2cset does, or fails naming what the register holds.\n",
    RunSet};

// Here -r takes a value, the range, while in set it is a plain switch. The 44 exchanges for mode c
// are one register write and 43 reads of at most 6 bytes: 42 * 6 = 252, then the last 4.
const Subcommand Dump{
    "dump",
    {{"ADDR [MODE]", "print the registers of a register-pointer chip"}},
    {AnyAddress, {'r', "", "FIRST-LAST", "only the registers FIRST to LAST, as in 0x00-0x0f"}},
    "Prints the 256 registers (or FIRST to LAST) of a register-pointer chip at\n"
    "ADDR as a 16 x 16 grid with an ASCII column (. for 0x00 and 0xff, ? for\n"
    "other unprintable bytes); XX marks a register that did not answer.\n"
    "Modes: b (the default) writes each register byte, then reads one byte in\n"
    "a separate transaction (no repeated start): 512 exchanges for all 256;\n"
    "w reads a word at each register, printed 8 a row; c writes the first\n"
    "register once and reads on, one exchange per 6 bytes (44 for all 256);\n"
    "i reads blocks of 32, each after a write of its register.\n"
    "Fails when no register answered, and stops with exit status 1 when the\n"
    "adapter fails for another reason than a chip that does not acknowledge.\n",
    RunDump};

// In the example the first write stores 0x12 and 0x34 from register 0x00 on, the second sets the
// pointer back to 0x00, and the read then fetches both bytes again.
const Subcommand Transfer{
    "transfer",
    {{"MESSAGE...", "run messages such as w2@0x50 0x00 0x10 r4@0x50"}},
    {AnyAddress},
    "Runs the messages in order, each a separate transfer (this adapter has\n"
    "no repeated start), and prints the bytes of each read on a line of its own.\n"
    "A message is rLENGTH[@ADDR] for a read, or wLENGTH[@ADDR] followed by\n"
    "LENGTH bytes for a write, LENGTH 1 to 255. ADDR may be left out after the\n"
    "first message to use the one before. The last byte of a write may end in\n"
    "= (repeat it), + (count up) or - (count down) to fill the message; a fill\n"
    "that would count past 0xff or below 0x00 is refused.\n"
    "Example: i2c-usb transfer w3@0x50 0x00 0x12 0x34 w1@0x50 0x00 r2@0x50\n"
    "A write is sent as it is, cut into pieces of 6 bytes, each a transaction\n"
    "of its own, and a write longer than 6 bytes is warned of: for a\n"
    "register-pointer chip keep a write to 6 bytes, or use set.\n",
    RunTransfer};

// The two options with '\0' have no short letter, and RunWatch finds them by their long names.
// COUNT left out becomes 0 there, which means no end.
const Subcommand Watch{
    "watch",
    {{"ADDR REG [MODE] [COUNT]", "read a register again and again, with the time"}},
    {AnyAddress,
     {'\0', "interval", "S", "seconds between readings, up to 3 decimals (default 1)"},
     {'\0', "csv", "", "print \"time,value\" lines with the value in decimal"}},
    "Reads register REG of the chip at ADDR every S seconds (default 1),\n"
    "COUNT times or until stopped (Ctrl-C), and prints each reading at once\n"
    "on a line of its own: the time in UTC, then the value\n"
    "(2026-05-04T12:34:56.789Z 0x19). Modes: b a byte (the default); w a word,\n"
    "printed as 0x1234 with the first byte read as its low byte, as i2c-tools\n"
    "prints words. With --csv, a \"time,value\" header,\n"
    "then the time and the value in decimal, for a spreadsheet or a plot.\n"
    "Each reading is a write of the register byte, then a separate read.\n"
    "Stops with exit status 1 at the first failure.\n",
    RunWatch};

}  // namespace i2c_usb_tool
