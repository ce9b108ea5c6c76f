// The bytes that the threads' debug registers watch, as the processor checks them. Every access to a page that holds
// some, and that the watches may catch, is looked at as it happens; one of the running thread that touches its own
// watched bytes ends the run before its instruction, which then runs alone with the accesses let through, so that the
// watch is reported behind it. Other accesses to the page go ahead at once, and pages that nobody watches are not
// looked at.
#pragma once

#include "support/win32/address_space.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace qz::win32 {

// A data watch of a debug register: its number, the range that it covers, and whether reads count too.
struct DataWatch {
    uint32_t number;
    Address start;
    uint32_t size;
    bool reads_too;
};

struct WatchedBytes {
    std::vector<Address> pages;      // sorted: those that any thread's watches touch
    std::vector<Address> read_pages; // sorted: those of them that a watch of reads touches
    std::vector<DataWatch> watches;  // the running thread's
    bool letting_through = false;    // while the instruction that touched watched bytes runs alone
    uint32_t touched = 0;            // meanwhile, the bit of each watch, by number, that its accesses touched
    std::optional<AccessFault> hit;  // the access that ended the run
    std::optional<Address> lifted;   // the page whose entry was cleared to make that fault

    bool watches_page(Address page) const { return std::ranges::binary_search(pages, page); }
    bool watches_reads_of(Address page) const { return std::ranges::binary_search(read_pages, page); }

    // The bits of the running thread's watches that an access touches.
    uint32_t touched_by(uint64_t address, uint32_t size, Access access) const
    {
        uint32_t bits = 0;
        for (const DataWatch& watch : watches)
            if ((watch.reads_too || access == Access::write) && address < uint64_t{watch.start} + watch.size &&
                watch.start < address + size)
                bits |= 1u << watch.number;
        return bits;
    }
};

} // namespace qz::win32
