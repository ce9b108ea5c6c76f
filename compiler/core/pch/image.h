// The SAVE region and its roots in the form that a file holds: every pointer is an offset into the region.
#pragma once

#include "platform/bytes.h"

#include <optional>

namespace qz {

// Without what ties the records to the unit that is being compiled.
platform::Bytes capture_image();

// Turns the offsets into pointers to where the image now lies. False when a block or a pointer is out of bounds.
bool relocate_pch_blocks(std::span<std::byte> image);

// No value when some component holds state that cannot be kept.
std::optional<platform::Bytes> capture_roots();
void restore_roots(platform::ByteSpan roots, std::span<std::byte> image);

} // namespace qz
