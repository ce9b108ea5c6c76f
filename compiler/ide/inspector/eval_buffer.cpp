// Pages past the committed ones stay inaccessible, so a write past the block's end faults instead of reaching into
// memory that is not the block's. Shrinking gives the surplus pages back, and they read as zero when committed again.
#include "compiler/ide/inspector/eval_buffer.h"

#include "platform/pages.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace qz::ide {

namespace {

constexpr uint32_t header_size = sizeof(EvalContextBuffer);
static_assert(header_size == 12);

EvalContextBuffer* header_of(const void* data)
{
    return reinterpret_cast<EvalContextBuffer*>(static_cast<std::byte*>(const_cast<void*>(data)) - header_size);
}

// The bytes from the header's start that `size` bytes of data take up, in whole pages.
uint64_t pages_for(uint64_t size)
{
    return platform::in_whole_pages(size + header_size);
}

} // namespace

void* create_eval_buffer(uint32_t maximum, uint32_t initial)
{
    const uint64_t reserved = pages_for(maximum);
    if (reserved > UINT32_MAX)
        return nullptr;
    void* start = platform::reserve_pages(reserved);
    if (!start)
        return nullptr;
    if (reserved > platform::page_size &&
        !platform::protect_pages(static_cast<std::byte*>(start) + platform::page_size, reserved - platform::page_size,
                                 platform::PageAccess::none)) {
        platform::release_pages(start, reserved);
        return nullptr;
    }
    auto* header = new (start) EvalContextBuffer{uint32_t(reserved), 0, uint32_t(platform::page_size)};
    void* data = static_cast<std::byte*>(start) + header_size;
    if (resize_eval_buffer(initial, data) != initial) {
        platform::release_pages(header, reserved);
        return nullptr;
    }
    return data;
}

uint32_t eval_buffer_size(const void* data)
{
    return header_of(data)->used;
}

uint32_t resize_eval_buffer(uint32_t size, void* data)
{
    EvalContextBuffer* header = header_of(data);
    if (size == header->used)
        return size;
    const uint64_t needed = std::max<uint64_t>(pages_for(size), platform::page_size);
    if (needed > header->reserved)
        return header->used;
    auto* start = reinterpret_cast<std::byte*>(header);
    if (needed > header->committed && !platform::protect_pages(start + header->committed, needed - header->committed,
                                                               platform::PageAccess::read_write))
        return header->used;
    if (needed < header->committed) {
        if (!platform::protect_pages(start + needed, header->committed - needed, platform::PageAccess::none))
            return header->used;
        platform::discard_pages(start + needed, header->committed - needed);
    }
    header->committed = uint32_t(needed);
    header->used = size;
    return size;
}

void free_eval_buffer(void* data)
{
    if (!data)
        return;
    EvalContextBuffer* header = header_of(data);
    platform::release_pages(header, header->reserved);
}

} // namespace qz::ide
