// SPDX-License-Identifier: MIT
#include "hid/report_descriptor.h"

#include <array>

namespace mozavin {

namespace {

// Item prefix: bits 0-1 size code, bits 2-3 type, bits 4-7 tag.
enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

namespace main_tag {
constexpr std::uint8_t Input = 0x8;
constexpr std::uint8_t Output = 0x9;
}  // namespace main_tag

namespace global_tag {
constexpr std::uint8_t ReportSize = 0x7;
constexpr std::uint8_t ReportId = 0x8;
constexpr std::uint8_t ReportCount = 0x9;
constexpr std::uint8_t Push = 0xA;
constexpr std::uint8_t Pop = 0xB;
}  // namespace global_tag

// Matched before the prefix is split into size, type and tag, since a long item carries its data
// size in the byte after the prefix.
constexpr std::uint8_t LongItemPrefix = 0xFE;
constexpr std::size_t MaxPushDepth = 16;
constexpr std::size_t ReportIds = 256;
// The longest report, in bits, whose byte length with its id still fits the
// 16-bit lengths the system gives.
constexpr std::uint64_t MaxReportBits = (0xFFFFull - 1) * 8;

// Values that stay in force from item to item until replaced, so one Report Size can serve several
// fields. Push and Pop save and restore the three together; reportId 0 means that no id has been
// given.
struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// Bit totals indexed by report id, with unnumbered reports at index 0. Fields of one id add up
// even when fields of other ids stand between them.
struct ReportBits {
    std::array<std::uint64_t, ReportIds> input{};
    std::array<std::uint64_t, ReportIds> output{};
    bool usesIds = false;
    bool usesUnnumbered = false;
};

// Little-endian; an item without data gives 0. The caller passes at most 4 bytes, so the shift
// stays within 24.
std::uint32_t ItemData(const std::uint8_t* data, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

// Rounds up to whole bytes, then adds the id byte: 12 bits give 2 + 1 = 3. The cast loses nothing,
// because AddField stops totals at MaxReportBits, which gives 65535.
std::uint16_t ByteLength(const std::array<std::uint64_t, ReportIds>& bits) {
    std::uint64_t longest = 0;
    for (const std::uint64_t b : bits) longest = b > longest ? b : longest;
    if (longest == 0) return 0;
    return static_cast<std::uint16_t>((longest + 7) / 8 + 1);
}

bool AddField(ReportBits& reports, std::uint8_t tag, const GlobalState& global) {
    auto& bits = tag == main_tag::Input ? reports.input : reports.output;
    // Widened before multiplying, as both factors can be any 32-bit value. Adding the product to a
    // total within MaxReportBits still fits 64 bits, so the check below sees the true sum.
    const std::uint64_t fieldBits = static_cast<std::uint64_t>(global.reportSize) * global.reportCount;
    // An empty field leaves both id flags alone, so it cannot make a descriptor count as mixed.
    if (fieldBits == 0) return true;
    std::uint64_t& total = bits[global.reportId];
    total += fieldBits;
    if (total > MaxReportBits) return false;
    (global.reportId == 0 ? reports.usesUnnumbered : reports.usesIds) = true;
    return true;
}

}  // namespace

// Walks the items once, with at never beyond length, so that length - at cannot wrap. Example: 75
// 08, 95 40, 81 02 set size 8 and count 64, then add 512 input bits, for an input length of 65.
std::optional<ReportLayout> ParseReportDescriptor(const std::uint8_t* descriptor, std::size_t length) {
    if (descriptor == nullptr && length != 0) return std::nullopt;
    ReportBits reports;
    GlobalState global;
    std::array<GlobalState, MaxPushDepth> stack{};
    std::size_t depth = 0;

    std::size_t at = 0;
    while (at < length) {
        const std::uint8_t prefix = descriptor[at++];
        if (prefix == LongItemPrefix) {
            if (length - at < 2) return std::nullopt;
            const std::size_t dataSize = descriptor[at];
            at += 2;
            if (length - at < dataSize) return std::nullopt;
            at += dataSize;
            continue;
        }
        // Size code 3 stands for 4 bytes, not 3.
        static constexpr std::size_t SizeOfCode[4] = {0, 1, 2, 4};
        const std::size_t size = SizeOfCode[prefix & 0x3];
        if (length - at < size) return std::nullopt;
        const std::uint32_t value = ItemData(descriptor + at, size);
        at += size;

        const auto type = static_cast<ItemType>((prefix >> 2) & 0x3);
        const std::uint8_t tag = prefix >> 4;
        if (type == ItemType::Main && (tag == main_tag::Input || tag == main_tag::Output)) {
            if (!AddField(reports, tag, global)) return std::nullopt;
        } else if (type == ItemType::Global) {
            switch (tag) {
                case global_tag::ReportSize: global.reportSize = value; break;
                case global_tag::ReportCount: global.reportCount = value; break;
                case global_tag::ReportId:
                    // Index 0 is kept for unnumbered reports, and a value above 255 would be cut
                    // by the cast to another id.
                    if (value == 0 || value >= ReportIds) return std::nullopt;
                    global.reportId = static_cast<std::uint8_t>(value);
                    break;
                case global_tag::Push:
                    if (depth == MaxPushDepth) return std::nullopt;
                    stack[depth++] = global;
                    break;
                case global_tag::Pop:
                    if (depth == 0) return std::nullopt;
                    // Brings back the report id too, so later fields count towards the id in force
                    // at the Push.
                    global = stack[--depth];
                    break;
                default: break;
            }
        }
    }
    // Reports with and without ids on one device cannot be told apart.
    if (reports.usesIds && reports.usesUnnumbered) return std::nullopt;

    ReportLayout layout;
    layout.InputReportLength = ByteLength(reports.input);
    layout.OutputReportLength = ByteLength(reports.output);
    layout.NumberedReports = reports.usesIds;
    return layout;
}

}  // namespace mozavin
