// The body of a structure or union in C.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// From the `{` to the token after the `}`. The type is complete afterwards.
void parse_c_struct_body(TypeRecord* type);

} // namespace qz
