// The shared memory manager: three entry points through which every allocation of the program passes, which a
// monitor may replace and chain to. It keeps its own count of live blocks and bytes.
//
// A block carries a 32-bit size word just before it: the size rounded up to 8 with bit 0 marking a block in use, or 0
// for a large block, whose size the system's allocator reports for the start of its header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ide::packages {

struct TMemoryManager {
    void* (*get_mem)(std::size_t size);
    int (*free_mem)(void* block);
    void* (*realloc_mem)(void* block, std::size_t size);
};

void GetMemoryManager(TMemoryManager& manager);
void SetMemoryManager(const TMemoryManager& manager);
// The entry points in force.
void* shared_get_mem(std::size_t size);
int shared_free_mem(void* block);
void* shared_realloc_mem(void* block, std::size_t size);

// Live blocks and bytes of the shared memory manager itself.
int GetAllocMemCount();
int GetAllocMemSize();

// Blocks of this size and more are large blocks.
inline constexpr std::size_t large_block = 256 * 1024;
// The size of the system's allocation that holds a large block, given the start of its header.
std::size_t system_block_size(const void* header);
inline constexpr std::size_t block_header = 16;

} // namespace ide::packages
