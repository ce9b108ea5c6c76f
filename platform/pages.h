// Memory straight from the system, in whole pages that read as zero.
#pragma once

#include <cstddef>

namespace qz::platform {

constexpr size_t page_size = 4096;

constexpr size_t in_whole_pages(size_t size)
{
    return (size + page_size - 1) / page_size * page_size;
}

// Address space that costs nothing until it is touched. Null on failure.
void* reserve_pages(size_t size);

// The same for a range that is filled from its start. Past its first half megabyte it gets huge pages where the system
// has them, which spares a large compile thousands of faults and costs a small one nothing.
void* reserve_growing_pages(size_t size);

// Pages that are about to be used: backing them in one call is much cheaper than a fault for each.
void populate_pages(void* start, size_t size);

// The pages stay reserved, and read as zero again.
void discard_pages(void* start, size_t size);
void release_pages(void* start, size_t size);

enum class PageAccess { none, read, read_write };
bool protect_pages(void* start, size_t size, PageAccess access);

} // namespace qz::platform
