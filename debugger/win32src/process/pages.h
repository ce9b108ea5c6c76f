// The page of the debuggee's memory: the unit in which the kernel protects code and stack and reads source pages.
#pragma once

#include <cstdint>

namespace qz::dbk {

constexpr uint32_t page_size = 4096;

// The start of the page that holds the address.
constexpr uint32_t page_of(uint32_t address)
{
    return address & ~(page_size - 1);
}

} // namespace qz::dbk
