// There are four size classes for each doubling, so a block wastes a fifth of itself at most.
#include "support/win32/crt/heap.h"

#include "support/win32/exceptions.h"

#include <algorithm>
#include <bit>

namespace qz::win32 {
namespace {

constexpr uint32_t block_alignment = 16;
constexpr uint32_t largest_shared_block = 0x40000;
constexpr uint32_t shared_region_size = 0x200000;

uint32_t capacity_for(uint32_t size)
{
    return round_up(std::max(size, 1u), std::max(std::bit_floor(size) / 4, block_alignment));
}

} // namespace

Address Heap::allocate(uint32_t size)
{
    if (size >= user_space_end)
        return 0;
    const uint32_t capacity = capacity_for(size);
    const Address block = capacity > largest_shared_block ? memory_.allocate(capacity) : cut(capacity);
    if (block)
        capacities_[block] = capacity;
    return block;
}

Address Heap::cut(uint32_t capacity)
{
    if (std::vector<Address>& reusable = free_blocks_[capacity]; !reusable.empty()) {
        const Address block = reusable.back();
        reusable.pop_back();
        return block;
    }
    if (uncut_.size < capacity) {
        const Address region = memory_.allocate(shared_region_size);
        if (!region)
            return 0;
        uncut_ = {region, shared_region_size};
    }
    uncut_.size -= capacity;
    return std::exchange(uncut_.start, uncut_.start + capacity);
}

Address Heap::copy_string(std::string_view text)
{
    const Address copy = allocate(text.size() + 1);
    if (copy)
        memory_.store_string(copy, text);
    return copy;
}

Heap::Blocks::iterator Heap::find_live(Address block)
{
    const auto found = capacities_.find(block);
    if (found == capacities_.end())
        throw Exception{ExceptionCode::heap_corruption, Exception::noncontinuable};
    return found;
}

Address Heap::resize(Address block, uint32_t size)
{
    const uint32_t capacity = find_live(block)->second;
    if (size <= capacity && capacity_for(size) > capacity / 2)
        return block;
    const Address moved = allocate(size);
    if (!moved)
        return 0;
    const uint32_t kept = std::min(size, capacity);
    std::ranges::copy(memory_.readable(block, kept), memory_.writable(moved, kept).begin());
    free(block);
    return moved;
}

void Heap::free(Address block)
{
    const auto live = find_live(block);
    if (live->second > largest_shared_block)
        memory_.release(block);
    else
        free_blocks_[live->second].push_back(block);
    capacities_.erase(live);
}

} // namespace qz::win32
