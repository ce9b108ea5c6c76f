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

// Unpacks an image into zeroed memory, with its pointers leading there. It is fed piece by piece, so that the packed
// bytes never leave the processor's cache.
class ImageUnpacker {
public:
    explicit ImageUnpacker(std::span<std::byte> room) : room_(room) {}

    // Takes the whole runs that the bytes begin with, and gives the rest, which must come again.
    platform::ByteSpan relocate_pch_blocks(platform::ByteSpan packed);

    // The part of the room that is filled. No value when something is missing, or a size or pointer is out of bounds.
    std::optional<std::span<std::byte>> image() const;

private:
    std::span<std::byte> room_;
    size_t size_ = 0;
    size_t filled_ = 0;
    uint32_t highest_offset_ = 0;
};

// No value when some component holds state that cannot be kept.
std::optional<platform::Bytes> capture_roots();
void restore_roots(platform::ByteSpan roots, std::span<std::byte> image);

} // namespace qz
