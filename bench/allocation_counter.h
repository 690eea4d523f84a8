// SPDX-License-Identifier: MIT
// Counts the heap allocations made through the replaced global operator new.
#pragma once

#include <cstdint>

namespace mozavin::bench {

std::uint64_t AllocationsSoFar();

}  // namespace mozavin::bench
