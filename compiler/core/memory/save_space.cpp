#include "compiler/core/memory/save_space.h"

#include "compiler/core/base/compilation.h"
#include "platform/pages.h"

#include <cstring>

namespace qz {

using platform::page_size;
using platform::PageAccess;

namespace {

std::byte* checked(void* pages)
{
    if (!pages)
        fatal_out_of_memory();
    return static_cast<std::byte*>(pages);
}

} // namespace

SaveSpace::SaveSpace() : base_(checked(platform::reserve_growing_pages(capacity))) {}

SaveSpace::~SaveSpace()
{
    platform::release_pages(base_, capacity);
    if (shadow_)
        platform::release_pages(shadow_, protected_size_);
}

void SaveSpace::protect_image(size_t size)
{
    protected_size_ = platform::in_whole_pages(size);
    shadow_ = checked(platform::reserve_pages(protected_size_));
    is_copied_.assign(protected_size_ / page_size, false);
    platform::protect_pages(base_, protected_size_, PageAccess::read);
}

bool SaveSpace::unprotect_page(const void* address)
{
    size_t page = (reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(base_)) / page_size;
    if (page >= is_copied_.size() || is_copied_[page])
        return false;
    std::memcpy(shadow_ + page * page_size, base_ + page * page_size, page_size);
    is_copied_[page] = true;
    return platform::protect_pages(base_ + page * page_size, page_size, PageAccess::read_write);
}

void SaveSpace::restore_protected_pages()
{
    if (!shadow_)
        return;
    for (size_t page = 0; page < is_copied_.size(); ++page)
        if (is_copied_[page])
            std::memcpy(base_ + page * page_size, shadow_ + page * page_size, page_size);
    is_copied_.assign(is_copied_.size(), false);
    platform::protect_pages(base_, protected_size_, PageAccess::read);
    platform::discard_pages(shadow_, protected_size_);
    platform::discard_pages(base_ + protected_size_, capacity - protected_size_);
}

} // namespace qz
