// From source text to an object module.
#pragma once

#include "platform/bytes.h"

#include <string>
#include <vector>

namespace qz::zasm32 {

// The definitions are `name` or `name=number`. Throws SourceError at the first fault.
platform::Bytes assemble(std::string_view source, std::string_view file_name,
                         const std::vector<std::string>& definitions = {});

} // namespace qz::zasm32
