// The guest's `malloc`. Small blocks are cut from shared regions and reused by size class; a large block is a region
// of its own. The bookkeeping is on the host, so freeing what is not a block is always noticed.
#pragma once

#include "support/win32/address_space.h"

#include <unordered_map>
#include <vector>

namespace qz::win32 {

class Heap {
public:
    explicit Heap(AddressSpace& memory) : memory_(memory) {}

    // A block aligned to 16 bytes, or 0 when there is no room.
    Address allocate(uint32_t size);
    Address copy_string(std::string_view text);

    // These throw a heap-corruption Exception unless the address is a live block.
    Address resize(Address block, uint32_t size);
    void free(Address block);

private:
    using Blocks = std::unordered_map<Address, uint32_t>;

    Address cut(uint32_t capacity);
    Blocks::iterator find_live(Address block);

    AddressSpace& memory_;
    Blocks capacities_;
    std::unordered_map<uint32_t, std::vector<Address>> free_blocks_; // by capacity
    AddressRange uncut_;
};

} // namespace qz::win32
