// SPDX-License-Identifier: MIT
#include "tools/i2c-usb/sigrok_session.h"

#include <algorithm>
#include <array>

#include "library/report_format.h"

namespace i2c_usb_tool {

namespace {

constexpr std::uint8_t Idle = SclBit | SdaBit;
constexpr unsigned HalfBit = SamplesPerBit / 2;
// Between two pieces, and before the first.
constexpr unsigned PieceGap = 4 * SamplesPerBit;

class BusDrawing {
public:
    void Hold(std::uint8_t level, unsigned count) { samples_.insert(samples_.end(), count, level); }

    // SDA falls while SCL is high, then SCL falls.
    void Start() {
        Hold(Idle, PieceGap);
        Hold(SclBit, HalfBit);
        sda_ = false;
    }

    // SDA changes a sample after SCL fell, and holds while SCL is high.
    void Bit(bool high) {
        Hold(Level(false, sda_), 1);
        sda_ = high;
        Hold(Level(false, sda_), HalfBit - 1);
        Hold(Level(true, sda_), HalfBit);
    }

    // Eight bits, first the highest, then the acknowledge bit (low).
    void Byte(std::uint8_t value, bool acknowledged) {
        for (int bit = 7; bit >= 0; --bit) Bit(((value >> bit) & 1) != 0);
        Bit(!acknowledged);
    }

    // SDA rises while SCL is high.
    void Stop() {
        Hold(Level(false, sda_), 1);
        sda_ = false;
        Hold(Level(false, false), HalfBit - 1);
        Hold(Level(true, false), HalfBit);
        sda_ = true;
        Hold(Idle, HalfBit);
    }

    std::vector<std::uint8_t> Take() {
        Hold(Idle, PieceGap);
        return std::move(samples_);
    }

private:
    static std::uint8_t Level(bool scl, bool sda) {
        return static_cast<std::uint8_t>((scl ? SclBit : 0) | (sda ? SdaBit : 0));
    }
    std::vector<std::uint8_t> samples_;
    bool sda_ = true;
};

// A piece: its address, then its bytes, each acknowledged by the receiver
// but a read's last, which the adapter does not acknowledge.
void DrawPiece(BusDrawing& bus, const mozavin::CapturedMessage& message, std::span<const std::uint8_t> bytes,
               bool refused) {
    bus.Start();
    bus.Byte(static_cast<std::uint8_t>(message.address << 1 | (message.read ? 1 : 0)), !refused);
    if (!refused) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bus.Byte(bytes[i], !message.read || i + 1 < bytes.size());
    }
    bus.Stop();
}

void DrawMessage(BusDrawing& bus, const mozavin::CapturedMessage& message) {
    if (message.skipped) return;
    const bool failed = message.cause != mozavin::Failure::None;
    const std::size_t drawn = failed ? message.done : message.length;
    const std::span<const std::uint8_t> bytes(message.bytes);
    for (std::size_t offset = 0; offset < drawn; offset += mozavin::PieceSize) {
        const std::size_t length = std::min<std::size_t>(mozavin::PieceSize, drawn - offset);
        DrawPiece(bus, message, bytes.subspan(offset, length), false);
    }
    if (message.cause == mozavin::Failure::NotAcknowledged) DrawPiece(bus, message, {}, true);
}

// The zip's checksum (CRC-32, as zip computes it).
std::uint32_t Crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data) crc = table[(crc ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A zip of stored (uncompressed) entries, dated 1980-01-01.
class Zip {
public:
    void Add(const std::string& name, std::string_view data) {
        const std::uint32_t crc = Crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto offset = static_cast<std::uint32_t>(out_.size());
        Put32(out_, 0x04034b50);
        Common(out_, crc, size, name);
        Put16(out_, 0);  // no extra field
        out_ += name;
        out_.append(data);

        Put32(directory_, 0x02014b50);
        Put16(directory_, 20);  // made by: version 2.0
        Common(directory_, crc, size, name);
        for (int field = 0; field < 4; ++field) Put16(directory_, 0);  // extra, comment, disk, internal attributes
        Put32(directory_, 0);                                          // external attributes
        Put32(directory_, offset);
        directory_ += name;
        ++entries_;
    }

    std::string Finish() {
        const auto offset = static_cast<std::uint32_t>(out_.size());
        out_ += directory_;
        Put32(out_, 0x06054b50);
        Put16(out_, 0);
        Put16(out_, 0);
        Put16(out_, entries_);
        Put16(out_, entries_);
        Put32(out_, static_cast<std::uint32_t>(directory_.size()));
        Put32(out_, offset);
        Put16(out_, 0);
        return std::move(out_);
    }

private:
    // What the local header and the directory's entry share, up to the
    // name's length.
    static void Common(std::string& out, std::uint32_t crc, std::uint32_t size, const std::string& name) {
        Put16(out, 20);    // needs version 2.0
        Put16(out, 0);     // flags
        Put16(out, 0);     // stored
        Put16(out, 0);     // time
        Put16(out, 0x21);  // date: 1980-01-01
        Put32(out, crc);
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<std::uint32_t>(name.size()));
    }

    std::string out_;
    std::string directory_;
    std::uint16_t entries_ = 0;
};

}  // namespace

std::vector<std::uint8_t> BusSamples(std::span<const mozavin::CapturedMessage> messages) {
    BusDrawing bus;
    for (const mozavin::CapturedMessage& message : messages) DrawMessage(bus, message);
    return bus.Take();
}

std::string SigrokSession(std::span<const std::uint8_t> samples) {
    const std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=2\n"
                                 "samplerate=" + std::to_string(SampleRate / 1'000'000) +
                                 " MHz\ntotal analog=0\nprobe1=SCL\nprobe2=SDA\nunitsize=1\n";
    Zip zip;
    zip.Add("version", "2");
    zip.Add("metadata", metadata);
    zip.Add("logic-1-1", std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size()));
    return zip.Finish();
}

}  // namespace i2c_usb_tool
