#include "compiler/core/memory/memory.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/memory/save_region.h"
#include "platform/pages.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qz {

MemoryState memory;
const StateRegion memory_region{memory, StateRegion::Lifetime::context};

namespace {

// Chunks double in size, so a small unit touches little memory and a large one seldom asks the system.
constexpr size_t smallest_chunk = 16 << 10;
constexpr size_t largest_chunk = 256 << 10;

// Sizes go up in steps of 16 bytes at first, and by powers of two from there.
constexpr size_t size_step = 16;
constexpr size_t largest_stepped_size = 256;
constexpr size_t stepped_classes = largest_stepped_size / size_step;

// The chunks of all pools are cut from one range after another, so that they share huge pages. Each goes back to the
// system by itself.
class ChunkSupply {
public:
    ChunkSupply() = default;
    ~ChunkSupply() { platform::release_pages(unused_.data(), unused_.size()); }

    ChunkSupply& operator=(ChunkSupply&& other) noexcept
    {
        std::swap(unused_, other.unused_);
        return *this;
    }

    // Null on failure.
    void* take(size_t size)
    {
        size = platform::in_whole_pages(size);
        if (size > unused_.size() && !reserve_range())
            return nullptr;
        std::byte* pages = std::exchange(unused_, unused_.subspan(size)).data();
        platform::populate_pages(pages, size);
        return pages;
    }

private:
    static constexpr size_t range_size = 32 << 20;

    bool reserve_range()
    {
        auto* range = static_cast<std::byte*>(platform::reserve_growing_pages(range_size));
        if (range) {
            platform::release_pages(unused_.data(), unused_.size());
            unused_ = {range, range_size};
        }
        return range != nullptr;
    }

    std::span<std::byte> unused_;
} chunk_supply;

const StateRegion chunk_supply_region{chunk_supply, StateRegion::Lifetime::context};

size_t size_class_of(size_t size)
{
    if (size <= largest_stepped_size)
        return (size + size_step - 1) / size_step;
    return stepped_classes + std::bit_width((size - 1) / largest_stepped_size);
}

size_t size_of_class(size_t size_class)
{
    return size_class <= stepped_classes ? size_class * size_step
                                         : largest_stepped_size << (size_class - stepped_classes);
}

} // namespace

void* low_level_get(size_t size)
{
    void* pages = size <= largest_chunk ? chunk_supply.take(size) : platform::reserve_pages(size);
    if (!pages)
        fatal_out_of_memory();
    return pages;
}

void low_level_rls(void* pages, size_t size)
{
    platform::release_pages(pages, size);
}

struct alignas(std::max_align_t) NodePool::Chunk {
    Chunk* next;
    size_t size; // with this header
    size_t used; // without it; up to date only once the pool has left the chunk

    uintptr_t start() const { return reinterpret_cast<uintptr_t>(this + 1); }
    size_t capacity() const { return size - sizeof(Chunk); }
};

NodePool& NodePool::operator=(NodePool&& other) noexcept
{
    release();
    swap(other);
    return *this;
}

void NodePool::swap(NodePool& other) noexcept
{
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    std::swap(used_, other.used_);
    std::swap(spare_, other.spare_);
}

void* NodePool::allocate_from_next_chunk(size_t size)
{
    Chunk* chunk = spare_;
    if (chunk && size <= chunk->capacity()) {
        spare_ = chunk->next;
    } else {
        size_t regular = used_ ? std::min(2 * used_->size, largest_chunk) : smallest_chunk;
        size_t chunk_size = std::max(regular, size + sizeof(Chunk));
        chunk = new (low_level_get(chunk_size)) Chunk{nullptr, chunk_size, 0};
    }
    if (used_)
        used_->used = next_ - used_->start();
    chunk->next = std::exchange(used_, chunk);
    next_ = chunk->start() + size;
    end_ = chunk->start() + chunk->capacity();
    return chunk + 1;
}

const char* NodePool::copy_text(std::string_view text)
{
    char* copy = static_cast<char*>(allocate(text.size() + 1, 1));
    text.copy(copy, text.size());
    return copy;
}

void NodePool::reset()
{
    if (used_)
        used_->used = next_ - used_->start();
    while (Chunk* chunk = used_) {
        used_ = chunk->next;
        if (chunk->size > largest_chunk) {
            low_level_rls(chunk, chunk->size);
        } else {
            std::memset(static_cast<void*>(chunk + 1), 0, chunk->used);
            chunk->next = std::exchange(spare_, chunk);
        }
    }
    next_ = end_ = 0;
}

void NodePool::release()
{
    for (Chunk* chunk : {used_, spare_})
        while (chunk) {
            Chunk* next = chunk->next;
            low_level_rls(chunk, chunk->size);
            chunk = next;
        }
    used_ = spare_ = nullptr;
    next_ = end_ = 0;
}

struct alignas(std::max_align_t) BlockHeap::Header {
    Header* next_free;
    size_t size_class;
};

void* BlockHeap::allocate(size_t size)
{
    size_t size_class = size_class_of(size);
    Header* header = free_lists_[size_class];
    if (header)
        free_lists_[size_class] = header->next_free;
    else
        header = static_cast<Header*>(pool_.allocate(sizeof(Header) + size_of_class(size_class), alignof(Header)));
    header->size_class = size_class;
    return header + 1;
}

void BlockHeap::free(void* block)
{
    if (!block)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    header->next_free = std::exchange(free_lists_[header->size_class], header);
}

void* alloc_zeroed(size_t size)
{
    return std::memset(alloc_block(size), 0, size);
}

void release_unit_memory()
{
    memory.blocks = {};
    memory.temp.release();
    release_save_region();
}

} // namespace qz
