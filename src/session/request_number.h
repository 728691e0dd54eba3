#pragma once

#include <cstdint>

namespace velto {

// Every listen and every stop is numbered in the order the page asked for
// it, when its call arrives; the newest one decides what the session holds.
// The work behind a call (decoding, the task pool, BlueZ) may finish in any
// order: the numbers, not the finishing order, decide.
using RequestNumber = std::uint64_t;

}  // namespace velto
