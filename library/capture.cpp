// SPDX-License-Identifier: MIT
#include "library/capture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

namespace mozavin {

namespace {

// In the order of Failure.
constexpr std::array<const char*, 12> FailureNames{
    "None",           "NotAcknowledged",  "TimedOut",        "AdapterGone", "AdapterBusy",     "NotOpen",
    "InvalidArguments", "ReportsDoNotFit", "NoAdapter", "ServicesUnbound", "ExchangeFailed", "SystemError",
};

constexpr std::string_view Skipped = "skipped";
constexpr std::string_view Done = "ok";

// Pads with zeros to at least the given number of digits, in lower case: 0x50 with 3 digits gives
// "050", and 0xa with 2 gives "0a". The 8-byte array has room for 7 digits, more than the 2 or 3
// asked for here.
std::string Hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Reads "name=" then a number in base from the front of text.
template <typename Number>
bool TakeField(std::string_view& text, std::string_view name, int base, Number& value) {
    // The names passed in carry their own separators, such as " pid=" or ": i2c-", so a missing or
    // doubled blank already fails here.
    if (!text.starts_with(name)) return false;
    text.remove_prefix(name.size());
    // The number ends at the first character that is no digit of the base, and what follows stays
    // in text for the next field. No digits at all, or a value too large for Number, is a failure.
    // By then the name has been removed from text, so a caller gives up on the line instead of
    // trying another field.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool TakeWord(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

// "[de-ad]" or "[]".
bool TakeBytes(std::string_view& text, std::vector<std::uint8_t>& bytes) {
    if (!TakeWord(text, "[")) return false;
    while (!TakeWord(text, "]")) {
        // A dash is required before each byte but the first. In "[de-ad]" the first round takes
        // "de", the second takes "-" and "ad", and then "]" ends the loop. "[dead]" fails here at
        // its third digit.
        if (!bytes.empty() && !TakeWord(text, "-")) return false;
        unsigned byte = 0;
        // Limits the number to two characters without reaching past the end of text. Together with
        // the test of end below, this demands exactly two hex digits: "[d]" fails, and so does a
        // list cut off before its "]".
        const char* const last = text.data() + std::min<std::size_t>(2, text.size());
        const auto [end, error] = std::from_chars(text.data(), last, byte, 16);
        if (error != std::errc{} || end != text.data() + 2) return false;
        bytes.push_back(static_cast<std::uint8_t>(byte));
        text.remove_prefix(2);
    }
    return true;
}

std::string_view NextWord(std::string_view& text) {
    // Without a blank, find gives npos and the whole rest becomes the word. The blank itself stays
    // in text, which is why the fields read next begin with one.
    const std::size_t end = std::min(text.find(' '), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// The result and what follows it, the end of a line.
bool TakeResult(std::string_view text, CapturedMessage& message) {
    const std::string_view result = NextWord(text);
    // Only reads have their byte count checked here: a read that succeeded must show all its
    // bytes. For writes ParseCaptureLine has already compared the count with the length.
    if (result == Done) return text.empty() && (message.read ? message.bytes.size() == message.length : true);
    if (result == Skipped) {
        message.skipped = true;
        return text.empty() && (message.read ? message.bytes.empty() : true);
    }
    const auto cause = FailureNamed(result);
    // "None" is a name in the table but no valid result, because success is written as "ok". A
    // failure must also say how far it came, and nothing may follow that number.
    if (!cause || *cause == Failure::None || !TakeField(text, " done=", 10, message.done) || !text.empty()) {
        return false;
    }
    message.cause = *cause;
    // A message that failed cannot have all its bytes done. A read of 10 bytes with "TimedOut
    // done=6" must therefore show exactly 6 bytes.
    return message.done < message.length && (message.read ? message.bytes.size() == message.done : true);
}

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// Seconds.microseconds since 1970.
std::string TimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    char text[32];
    // The fraction is padded to six digits, so 5000042 microseconds become "5.000042" and not
    // "5.42".
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micro / 1000000),
                  static_cast<long long>(micro % 1000000));
    return text;
}

// An adapter's number: the order in which this process first captured it.
unsigned AdapterNumber(const std::string& path) {
    static std::mutex mutex;
    static auto* numbers = new std::map<std::string, unsigned>;  // never destroyed: a static destructor may capture
    const std::lock_guard lock(mutex);
    // The size is taken before the insertion, so the first path gets 0 and the next new one 1. For
    // a path already in the map try_emplace changes nothing, and its old number is returned.
    // Numbers hold within one process only.
    return numbers->try_emplace(path, static_cast<unsigned>(numbers->size())).first->second;
}

}  // namespace

// The cause is used directly as the index, so a new enumerator of Failure needs its name at the
// same position in the table.
const char* FailureName(Failure cause) { return FailureNames[static_cast<std::size_t>(cause)]; }

// The inverse of FailureName, matching the exact spelling. "ok" and "skipped" are not in the table
// and give nullopt, so TakeResult tests for them first.
std::optional<Failure> FailureNamed(std::string_view name) {
    for (std::size_t index = 0; index < FailureNames.size(); ++index) {
        if (name == FailureNames[index]) return static_cast<Failure>(index);
    }
    return std::nullopt;
}

// Gives one line with its newline, for example "5.000042 pid=7: i2c-0 #0 a=050 f=0001 l=2 [de-ad]
// ok". ParseCaptureLine reads the same layout field by field, without the newline, so a change
// here needs the same change there.
std::string CaptureLine(const CapturedMessage& message) {
    std::string line = message.time + " pid=" + std::to_string(message.process) + ": i2c-" +
                       std::to_string(message.adapter) + " #" + std::to_string(message.index) + " a=" +
                       Hex(message.address, 3) + " f=" + (message.read ? "0001" : "0000") +
                       " l=" + std::to_string(message.length) + " [";
    for (std::size_t i = 0; i < message.bytes.size(); ++i) {
        if (i > 0) line += '-';
        line += Hex(message.bytes[i], 2);
    }
    line += "] ";
    // Tested before the cause, since TurnMessages sets no cause on a skipped message.
    if (message.skipped) {
        line += Skipped;
    } else if (message.cause == Failure::None) {
        line += Done;
    } else {
        line += FailureName(message.cause) + std::string(" done=") + std::to_string(message.done);
    }
    return line + "\n";
}

std::optional<CapturedMessage> ParseCaptureLine(std::string_view line, std::string& refusal) {
    CapturedMessage message;
    std::string_view text = line;
    message.time = std::string(NextWord(text));
    // Read into wider variables than the message needs, so that the range checks see the number as
    // written. Narrowed first, an address of 150 would pass as 50.
    unsigned address = 0;
    unsigned flags = 0;
    const bool fields = !message.time.empty() && TakeField(text, " pid=", 10, message.process) &&
                        TakeField(text, ": i2c-", 10, message.adapter) && TakeField(text, " #", 10, message.index) &&
                        TakeField(text, " a=", 16, address) && TakeField(text, " f=", 16, flags) &&
                        TakeField(text, " l=", 10, message.length) && TakeWord(text, " ") &&
                        TakeBytes(text, message.bytes) && TakeWord(text, " ");
    if (!fields) {
        refusal = "not a capture line: " + std::string(line);
        return std::nullopt;
    }
    message.address = static_cast<std::uint8_t>(address);
    message.read = flags == 1;
    // TakeResult comes last because it judges the result against the read flag, length and bytes
    // already stored in message.
    const bool sound = address <= 0x7f && flags <= 1 && message.length >= 1 && message.length <= MaxMessageLength &&
                       message.index < MaxTransactionMessages &&
                       (message.read || message.bytes.size() == message.length) && TakeResult(text, message);
    if (!sound) {
        refusal = "a capture line that does not hold together: " + std::string(line);
        return std::nullopt;
    }
    return message;
}

std::optional<std::vector<CapturedMessage>> ReadCapture(const std::string& text, std::string& refusal) {
    std::vector<CapturedMessage> messages;
    std::size_t start = 0;
    // Counts every line, including the blank and "#" lines passed over below, so the number in a
    // refusal is the line's place in the text. The first bad line discards the whole capture; an
    // empty text gives an empty list, not a refusal.
    for (std::size_t number = 1; start < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        // Steps over the newline. After a last line without one, start lies beyond the size and
        // the loop ends.
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        auto message = ParseCaptureLine(line, refusal);
        if (!message) {
            refusal = "line " + std::to_string(number) + ": " + refusal;
            return std::nullopt;
        }
        message->line = number;
        messages.push_back(std::move(*message));
    }
    return messages;
}

// Builds one entry per message of a finished turn, all with the same time and process. It must run
// after the exchange, as the bytes of a read are copied from the caller's array.
std::vector<CapturedMessage> TurnMessages(unsigned adapter, std::span<const I2cMessage> messages,
                                          const TransactionOutcome& outcome) {
    const std::string time = TimeNow();
    const long process = ProcessId();
    const bool failed = outcome.cause != Failure::None;
    std::vector<CapturedMessage> lines;
    for (std::size_t index = 0; index < messages.size(); ++index) {
        const I2cMessage& message = messages[index];
        CapturedMessage line;
        line.time = time;
        line.process = process;
        line.adapter = adapter;
        line.index = index;
        // The message holds the address as it travels on the bus, the chip address in bits 7 to 1:
        // 0xa0 becomes 0x50.
        line.address = static_cast<std::uint8_t>(message.address >> 1);
        line.read = message.read;
        line.length = message.count;
        // The first failure ends a turn. If message 1 of three failed, message 0 is shown as done,
        // 1 carries the cause and 2 is skipped.
        line.skipped = failed && index > outcome.failedMessage;
        const bool failedHere = failed && index == outcome.failedMessage;
        if (failedHere) {
            line.cause = outcome.cause;
            line.done = outcome.done;
        }
        std::size_t shown = message.count;
        // A write shows all its bytes even when it failed or was skipped, since the caller
        // supplied them. A read shows only what arrived: 10 bytes asked for with 6 done gives 6.
        // TakeResult insists on the same counts.
        if (message.read) shown = line.skipped ? 0 : failedHere ? outcome.done : message.count;
        line.bytes.assign(message.data, message.data + shown);
        lines.push_back(std::move(line));
    }
    return lines;
}

// The file, opened to append: each write lands whole at its end, whoever
// else appends to it (O_APPEND on Linux; on Windows, under a lock).
class Capture::File {
public:
#ifdef _WIN32
    explicit File(const std::string& path)
        : handle_(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~File() {
        if (Opened()) CloseHandle(handle_);
    }
    bool Opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Appends from other processes are not atomic everywhere (Wine loses
    // some), so the writers take turns on a lock of one byte far beyond any
    // capture's end, which keeps readers of the lines free to read.
    void Append(const std::string& text) const {
        OVERLAPPED turn{};
        turn.OffsetHigh = 0xFFFFFFFF;
        // Waits until the current holder releases the byte. The offset of the locked byte is
        // passed in the OVERLAPPED structure, and unlocking must name the same range.
        const bool locked = LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != 0;
        LARGE_INTEGER end{};
        DWORD written = 0;
        // The end is looked up only once the lock is requested, because another writer may have
        // moved it while this one waited.
        if (SetFilePointerEx(handle_, end, nullptr, FILE_END)) {
            WriteFile(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        if (locked) UnlockFileEx(handle_, 0, 1, 0, &turn);
    }

private:
    HANDLE handle_;
#else
    explicit File(const std::string& path)
        : descriptor_(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
    ~File() {
        if (Opened()) close(descriptor_);
    }
    bool Opened() const { return descriptor_ >= 0; }
    // A write that a signal cuts short is taken up again: only the rest
    // is written.
    void Append(const std::string& text) const {
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t count = write(descriptor_, text.data() + written, text.size() - written);
            if (count < 0 && errno == EINTR) continue;
            // Any other error drops the rest of the text silently, and a count of 0 must end the
            // loop too, or it could run forever.
            if (count <= 0) return;
            written += static_cast<std::size_t>(count);
        }
    }

private:
    int descriptor_;
#endif
};

// Defined here, where File is a complete type, because destroying the owned file needs its
// destructor.
Capture::Capture() = default;
Capture::~Capture() = default;

void Capture::Follow(const std::optional<std::string>& setting) {
    // An unchanged setting keeps the open file. Comparing On() as well tells an unset setting from
    // an empty one, and lets a file that could not be opened be tried again at the next call.
    if (setting.value_or("") == setting_ && On() == setting.has_value()) return;
    file_.reset();
    setting_.clear();
    if (!setting) return;
    setting_ = *setting;
    auto file = std::make_unique<File>(*setting);
    // A capture that cannot be written is not worth failing a transfer for.
    if (!file->Opened()) {
        std::fprintf(stderr, "MOZAVIN_I2C_USB: cannot append the capture to %s\n", setting->c_str());
        return;
    }
    file_ = std::move(file);
}

void Capture::Record(const std::string& adapterPath, std::span<const I2cMessage> messages,
                     const TransactionOutcome& outcome) {
    if (!On()) return;
    std::string text;
    // The lines of a turn are joined and appended in one call, so that those of other writers do
    // not come between them.
    for (const CapturedMessage& line : TurnMessages(AdapterNumber(adapterPath), messages, outcome)) {
        text += CaptureLine(line);
    }
    file_->Append(text);
}

}  // namespace mozavin
