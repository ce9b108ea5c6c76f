#include "compiler/core/memory/save_region.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/memory/save_space.h"
#include "platform/pages.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qz {
namespace {

constexpr size_t smallest_commit = 32 << 10;
constexpr size_t largest_commit = 256 << 10;

struct SaveRegion {
    std::byte* base = nullptr;
    size_t used = 0;
    size_t committed = 0;
    std::shared_ptr<SaveSpace> space;
    std::shared_ptr<SaveSpace> replaced_space; // by a precompiled header
} region;

const StateRegion save_state_region{region, StateRegion::Lifetime::context};

constinit SaveBlobType blob_types[static_cast<size_t>(SaveBlobKind::count)];

constexpr size_t round_up(size_t size, size_t multiple)
{
    return (size + multiple - 1) & -multiple;
}

void commit_save_top(size_t needed)
{
    if (needed > SaveSpace::capacity)
        fatal_out_of_memory();
    if (!region.space)
        adopt_save_image(std::make_shared<SaveSpace>(), 0);
    size_t step = std::clamp(region.committed / 2, smallest_commit, largest_commit);
    size_t end = std::min(platform::in_whole_pages(needed + step), SaveSpace::capacity);
    platform::populate_pages(region.base + region.committed, end - region.committed);
    region.committed = end;
}

void* append_block(SaveBlobKind kind, size_t size)
{
    size_t end = region.used + sizeof(SaveBlobHeader) + size;
    if (end > region.committed) [[unlikely]]
        commit_save_top(end);
    auto* header = new (region.base + region.used) SaveBlobHeader{static_cast<uint32_t>(size), kind, {}};
    region.used = end;
    return header + 1;
}

} // namespace

const SaveBlobType& save_blob_type(SaveBlobKind kind)
{
    return blob_types[static_cast<size_t>(kind)];
}

bool register_save_blob_type(SaveBlobKind kind, SaveBlobType type)
{
    SaveBlobType& entry = blob_types[static_cast<size_t>(kind)];
    if (entry.visit_pointers)
        std::abort(); // two record types claim one kind
    entry = type;
    return true;
}

void* allocateSAVEblob(SaveBlobKind kind, size_t size, size_t alignment)
{
    if ((region.used + sizeof(SaveBlobHeader)) & (alignment - 1))
        append_block(SaveBlobKind::filler, 0);
    return append_block(kind, round_up(size, sizeof(SaveBlobHeader)));
}

const char* save_text(std::string_view text)
{
    char* copy = static_cast<char*>(allocateSAVEblob(SaveBlobKind::text, text.size() + 1));
    text.copy(copy, text.size());
    return copy;
}

bool in_save_region(const void* address)
{
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(region.base) < region.used;
}

std::span<std::byte> save_image()
{
    return {region.base, region.used};
}

void adopt_save_image(std::shared_ptr<SaveSpace> space, size_t size)
{
    region.base = space->base();
    region.used = region.committed = platform::in_whole_pages(size);
    region.replaced_space = std::exchange(region.space, std::move(space));
}

bool unprotect_save_page(const void* address)
{
    return region.space && region.space->unprotect_page(address);
}

void release_save_region()
{
    if (region.space)
        region.space->restore_protected_pages();
    region = {};
}

} // namespace qz
