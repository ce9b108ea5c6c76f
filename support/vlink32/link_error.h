// Whatever stops a link. The text names the file or symbol at fault and is shown as it is.
#pragma once

#include <stdexcept>

namespace qz::vlink32 {

struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qz::vlink32
