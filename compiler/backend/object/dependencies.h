// The files that a unit has read. The host hears of each at once, and the output lists them for make tools.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz {

struct DependencyEntry {
    std::string name;
    uint32_t age; // the date in the high half, the time in the low
};

// A name that differs only in case from an earlier one is the same file.
void add_dependency_file(std::string_view name);

// In the order in which they were added.
std::span<const DependencyEntry> dependency_list();

} // namespace qz
