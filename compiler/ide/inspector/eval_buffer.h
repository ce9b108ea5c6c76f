// The block of memory in which the debugger keeps an inspected value: address space reserved once for its largest
// size and committed page by page as it grows, so that its data never move and pointers into them stay valid.
#pragma once

#include <cstdint>

namespace qz::ide {

// The header in front of a block's data. The handle handed out is the address of the data, just behind it.
struct EvalContextBuffer {
    uint32_t reserved = 0;  // bytes of address space: (maximum + header) in whole pages
    uint32_t used = 0;      // bytes of data in use, as last set
    uint32_t committed = 0; // bytes usable from the header's start, in whole pages, at least one page
};

// A block for up to `maximum` bytes of data, `initial` of them in use. Null, with nothing kept, when the space cannot
// be had or the initial size does not fit.
void* create_eval_buffer(uint32_t maximum, uint32_t initial);
// The bytes in use.
uint32_t eval_buffer_size(const void* data);
// Sets the bytes in use, committing or giving back whole pages; the used size afterwards, which is the old one when
// the new size passes the reservation or the pages cannot be had. The caller compares it with the size it asked for.
uint32_t resize_eval_buffer(uint32_t size, void* data);
// Gives back the whole block.
void free_eval_buffer(void* data);

} // namespace qz::ide
