// The SAVE region and its roots in the form that a file holds: every pointer is a 32-bit offset into the region.
//
// Most words of the records are zero, and loading is bound by the speed of memory. So the image is its size and then,
// for each run of 64 words, a mask of the pointers, a mask of the other words that are not zero, and just those values.
#pragma once

#include "platform/bytes.h"

#include <optional>

namespace qz {

// Without what ties the records to the unit that is being compiled.
platform::Bytes capture_image();

// Unpacks the image into zeroed memory, with its pointers leading there, and gives the part that it fills. No value
// when a size or a pointer is out of bounds.
std::optional<std::span<std::byte>> relocate_pch_blocks(platform::ByteSpan packed, std::span<std::byte> room);

// No value when some component holds state that cannot be kept.
std::optional<platform::Bytes> capture_roots();
void restore_roots(platform::ByteSpan roots, std::span<std::byte> image);

} // namespace qz
