// The shared memory manager over the C library's allocator. The counters are atomic, as every thread allocates.
#include "ide/packages/shared_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace ide::packages {

namespace {

std::atomic<int> live_blocks{0};
std::atomic<int> live_bytes{0};

// The bits of a block's size word that hold its size.
constexpr std::uint32_t size_bits = 0x7FFFFFFE;

std::uint32_t& size_word(void* block)
{
    return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(block) - 4);
}

std::size_t block_size(void* block)
{
    std::uint32_t word = size_word(block) & size_bits;
    if (word != 0)
        return word;
    return system_block_size(static_cast<char*>(block) - block_header);
}

// The bytes of a block that belong to its owner.
std::size_t data_size(void* block)
{
    std::uint32_t word = size_word(block) & size_bits;
    return word != 0 ? word : system_block_size(static_cast<char*>(block) - block_header) - block_header;
}

void* base_get(std::size_t size)
{
    std::size_t rounded = (size + 7) & ~std::size_t(7);
    char* raw = static_cast<char*>(std::malloc(rounded + block_header));
    if (!raw)
        return nullptr;
    void* block = raw + block_header;
    size_word(block) = size >= large_block ? 0 : std::uint32_t(rounded | 1);
    live_blocks.fetch_add(1, std::memory_order_relaxed);
    live_bytes.fetch_add(int(block_size(block)), std::memory_order_relaxed);
    return block;
}

int base_free(void* block)
{
    if (!block)
        return 0;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    live_bytes.fetch_sub(int(block_size(block)), std::memory_order_relaxed);
    std::free(static_cast<char*>(block) - block_header);
    return 0;
}

void* base_realloc(void* block, std::size_t size)
{
    if (!block)
        return base_get(size);
    void* moved = base_get(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, std::min(data_size(moved), data_size(block)));
    base_free(block);
    return moved;
}

constinit TMemoryManager current{base_get, base_free, base_realloc};

} // namespace

std::size_t system_block_size(const void* header)
{
    return malloc_usable_size(const_cast<void*>(header));
}

void GetMemoryManager(TMemoryManager& manager)
{
    manager = current;
}

void SetMemoryManager(const TMemoryManager& manager)
{
    current = manager;
}

void* shared_get_mem(std::size_t size)
{
    return current.get_mem(size);
}

int shared_free_mem(void* block)
{
    return current.free_mem(block);
}

void* shared_realloc_mem(void* block, std::size_t size)
{
    return current.realloc_mem(block, size);
}

int GetAllocMemCount()
{
    return live_blocks.load(std::memory_order_relaxed);
}

int GetAllocMemSize()
{
    return live_bytes.load(std::memory_order_relaxed);
}

} // namespace ide::packages
