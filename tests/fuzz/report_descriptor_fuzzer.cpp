// SPDX-License-Identifier: MIT
// The report descriptor parser on arbitrary bytes. libFuzzer hands over a
// heap copy of exactly `size` bytes, so AddressSanitizer stops any read past
// the descriptor. Besides not crashing, the lengths it gives must be ones the
// descriptor can describe: checked against bounds from a scan of the items
// that knows only their framing, not how the parser keeps its state.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "hid/report_descriptor.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// What a descriptor could describe at most, from its items alone.
struct ItemScan {
    bool complete = true;           // false: the last item runs past the end
    bool hasReportId = false;
    std::uint64_t inputItems = 0;
    std::uint64_t outputItems = 0;
    std::uint64_t largestSize = 0;  // largest Report Size ever given
    std::uint64_t largestCount = 0; // largest Report Count ever given
};

ItemScan Scan(const std::uint8_t* data, std::size_t size) {
    ItemScan scan;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t prefix = data[at++];
        std::size_t dataSize;
        if (prefix == 0xFE) {  // long item: size byte, tag byte, data
            if (size - at < 2) {
                scan.complete = false;
                return scan;
            }
            dataSize = data[at] + 2u;
        } else {
            dataSize = prefix & 0x3 ? 1u << ((prefix & 0x3) - 1) : 0;
        }
        if (size - at < dataSize) {
            scan.complete = false;
            return scan;
        }
        if (prefix != 0xFE) {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < dataSize; ++i) value |= std::uint64_t{data[at + i]} << (8 * i);
            switch (prefix & 0xFC) {
                case 0x80: ++scan.inputItems; break;
                case 0x90: ++scan.outputItems; break;
                case 0x74: scan.largestSize = std::max(scan.largestSize, value); break;
                case 0x84: scan.hasReportId = true; break;
                case 0x94: scan.largestCount = std::max(scan.largestCount, value); break;
                default: break;
            }
        }
        at += dataSize;
    }
    return scan;
}

// A length is 0 for no reports of that kind, else one id byte and at least
// one data byte, and never more bytes than all the fields of that kind could
// fill at their largest.
void CheckLength(std::uint16_t length, std::uint64_t items, const ItemScan& scan) {
    const unsigned __int128 mostBits =
        static_cast<unsigned __int128>(items) * scan.largestSize * scan.largestCount;
    if (mostBits == 0) {
        FUZZ_CHECK(length == 0);
        return;
    }
    FUZZ_CHECK(length == 0 || length >= 2);
    FUZZ_CHECK(length <= (mostBits + 7) / 8 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<mozavin::ReportLayout> layout = mozavin::ParseReportDescriptor(data, size);
    const ItemScan scan = Scan(data, size);
    if (!scan.complete) FUZZ_CHECK(!layout);
    if (!layout) return 0;

    CheckLength(layout->InputReportLength, scan.inputItems, scan);
    CheckLength(layout->OutputReportLength, scan.outputItems, scan);
    if (layout->NumberedReports) FUZZ_CHECK(scan.hasReportId);

    // Local items (here a Usage) carry nothing the lengths depend on.
    std::vector<std::uint8_t> withUsage(data, data + size);
    withUsage.insert(withUsage.end(), {0x09, 0x01});
    const auto again = mozavin::ParseReportDescriptor(withUsage.data(), withUsage.size());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->InputReportLength == layout->InputReportLength);
    FUZZ_CHECK(again->OutputReportLength == layout->OutputReportLength);
    FUZZ_CHECK(again->NumberedReports == layout->NumberedReports);
    return 0;
}
