// Looking up the program's resources by name.
#include "ide/ocl/resources.h"

#include "ide/ocl/classes.h"

namespace ocl {

std::span<const std::uint8_t> find_resource(std::string_view name)
{
    for (const Resource& resource : program_resources())
        if (same_text(resource.name, name))
            return resource.bytes;
    return {};
}

} // namespace ocl
