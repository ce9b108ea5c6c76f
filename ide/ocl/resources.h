// Resources of the program's own module: named blocks of bytes built into the binary (forms in the binary component
// format, pictures). The program defines `program_resources`; the table is made at build time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ocl {

struct Resource {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

std::span<const Resource> program_resources();
// The resource of that name (compared without case); empty when the module has none.
std::span<const std::uint8_t> find_resource(std::string_view name);

} // namespace ocl
