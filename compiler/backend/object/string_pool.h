// The unit's string literals. They are gathered in one block, addressed by their offset from the symbol "s@", and
// written out at the end of the unit.
#pragma once

#include <cstdint>
#include <span>

namespace qz {

void append_string_pool_byte(uint8_t byte);
void append_string_pool_bytes(std::span<const uint8_t> bytes);
uint32_t string_pool_size();
std::span<const uint8_t> string_pool_bytes();

// Looks for an earlier occurrence of the literal that runs from `start` to the end of the pool, drops what that makes
// needless, and returns the literal's offset.
uint32_t merge_pooled_string(uint32_t start);

namespace backend {
void flush_string_pool();
}

} // namespace qz
