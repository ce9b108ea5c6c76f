// The compiler's allocators, one for each lifetime. None returns null: exhaustion is F1008. No destructor is ever run
// on what they hand out. (What a precompiled header must keep comes from save_region.h instead.)
//
//   new_in_arena   until the end of the compile
//   new_block      until free_block, or the end of the unit
//   new_temp       until reset_temp_pool, which follows each function body
//   NodePool       until its owner resets it
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qz {

// Zeroed pages from the system.
void* low_level_get(size_t size);
void low_level_rls(void* pages, size_t size);

// Hands out zeroed memory by moving a pointer, and takes it back as a whole. It may be a member of a state struct.
class NodePool {
public:
    constexpr NodePool() = default;
    NodePool(NodePool&& other) noexcept { swap(other); }
    NodePool& operator=(NodePool&& other) noexcept;
    ~NodePool() { release(); }

    void* allocate(size_t size, size_t alignment = alignof(void*))
    {
        uintptr_t start = (next_ + alignment - 1) & -alignment;
        if (start + size >= end_) [[unlikely]]
            return allocate_from_next_chunk(size);
        next_ = start + size;
        return reinterpret_cast<void*>(start);
    }

    template <class T, class... Arguments>
    T* make(Arguments&&... arguments)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        return new (allocate(sizeof(T), alignof(T))) T{std::forward<Arguments>(arguments)...};
    }

    // The elements are all-zero bytes.
    template <class T>
    std::span<T> make_array(size_t count)
    {
        static_assert(std::is_trivially_destructible_v<T>);
        return {static_cast<T*>(allocate(count * sizeof(T), alignof(T))), count};
    }

    const char* copy_text(std::string_view text); // with a zero behind it

    void reset();   // ends the life of everything in the pool, and keeps the memory for what comes next
    void release(); // gives the memory back as well

private:
    struct Chunk;

    void* allocate_from_next_chunk(size_t size);
    void swap(NodePool& other) noexcept;

    uintptr_t next_ = 0;
    uintptr_t end_ = 0;
    Chunk* used_ = nullptr; // the newest first
    Chunk* spare_ = nullptr;
};

// Blocks that are freed one by one, each to the list of its size class. They are aligned for any record.
class BlockHeap {
public:
    void* allocate(size_t size); // a recycled block holds old data
    void free(void* block);      // null is ignored

private:
    struct Header;

    NodePool pool_;
    Header* free_lists_[64] = {};
};

struct MemoryState {
    NodePool arena;
    NodePool temp;
    BlockHeap blocks;
    BlockHeap chunk_heap;
};

extern MemoryState memory;

inline void* arena_alloc(size_t size)
{
    return memory.arena.allocate(size, alignof(std::max_align_t));
}
inline const char* arena_text(std::string_view text)
{
    return memory.arena.copy_text(text);
}

template <class T, class... Arguments>
T* new_in_arena(Arguments&&... arguments)
{
    return memory.arena.make<T>(std::forward<Arguments>(arguments)...);
}

inline void* alloc_temp(size_t size)
{
    return memory.temp.allocate(size);
}
inline void reset_temp_pool()
{
    memory.temp.reset();
}

template <class T, class... Arguments>
T* new_temp(Arguments&&... arguments)
{
    return memory.temp.make<T>(std::forward<Arguments>(arguments)...);
}

inline void* alloc_block(size_t size)
{
    return memory.blocks.allocate(size);
}
inline void free_block(void* block)
{
    memory.blocks.free(block);
}
void* alloc_zeroed(size_t size);

template <class T, class... Arguments>
T* new_block(Arguments&&... arguments)
{
    static_assert(std::is_trivially_destructible_v<T>);
    return new (alloc_block(sizeof(T))) T{std::forward<Arguments>(arguments)...};
}

// The evaluator's heap, which lasts for its session.
inline void* chunk_heap_alloc(size_t size)
{
    return memory.chunk_heap.allocate(size);
}
inline void chunk_heap_free(void* block)
{
    memory.chunk_heap.free(block);
}
inline void free_chunk_heap()
{
    memory.chunk_heap = {};
}

// Ends the life of all blocks, temporaries and saved records.
void release_unit_memory();
inline void free_compile_arena()
{
    memory.arena.release();
}

} // namespace qz
