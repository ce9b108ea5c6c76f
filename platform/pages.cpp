#include "platform/pages.h"

#include <sys/mman.h>

namespace qz::platform {
namespace {

void* map_pages(size_t size, int flags)
{
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

} // namespace

void* reserve_pages(size_t size)
{
    return map_pages(size, MAP_NORESERVE);
}
void* allocate_pages(size_t size)
{
    return map_pages(size, MAP_POPULATE);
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
    ::munmap(start, size);
}

bool protect_pages(void* start, size_t size, PageAccess access)
{
    constexpr int protections[] = {PROT_NONE, PROT_READ, PROT_READ | PROT_WRITE};
    return ::mprotect(start, size, protections[static_cast<int>(access)]) == 0;
}

} // namespace qz::platform
