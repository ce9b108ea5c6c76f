// Segments are known outside the back end by number.
#pragma once

#include <cstdint>

namespace qz {

// Named segments count from 1 in the order of their definition; virtual ones lie from `virtual_segment_base` up.
using SegmentId = int32_t;

constexpr SegmentId no_segment_id = 0;
constexpr SegmentId virtual_segment_base = 0x4000;
constexpr SegmentId last_virtual_segment = 0x7FFF;

} // namespace qz
