#include "platform/pages.h"

#include <cstdint>
#include <sys/mman.h>

namespace qz::platform {
namespace {

constexpr size_t huge_page_size = 2 << 20;
constexpr size_t small_page_prefix = 512 << 10;

} // namespace

void* reserve_pages(size_t size)
{
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

// Reserves too much, and trims it so that the prefix ends where a huge page can begin.
void* reserve_growing_pages(size_t size)
{
    auto* whole = static_cast<std::byte*>(reserve_pages(size + huge_page_size));
    if (!whole)
        return nullptr;
    size_t skipped = -(reinterpret_cast<uintptr_t>(whole) + small_page_prefix) % huge_page_size;
    std::byte* start = whole + skipped;
    release_pages(whole, skipped);
    release_pages(start + size, huge_page_size - skipped);
    ::madvise(start, size, MADV_HUGEPAGE);
    return start;
}

void populate_pages(void* start, size_t size)
{
    ::madvise(start, size, MADV_POPULATE_WRITE);
}
void discard_pages(void* start, size_t size)
{
    ::madvise(start, size, MADV_DONTNEED);
}
void release_pages(void* start, size_t size)
{
    if (size != 0)
        ::munmap(start, size);
}

bool protect_pages(void* start, size_t size, PageAccess access)
{
    constexpr int protections[] = {PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE};
    return ::mprotect(start, size, protections[static_cast<int>(access)]) == 0;
}

} // namespace qz::platform
