// The base list of the class being defined.
#pragma once

#include "compiler/decl/symbols/type.h"

namespace qz {

// `__published` and `__automated` are public.
Access access_of_keyword(TokenCode keyword);

// From the `:` to the `{`. False if the input ends first.
bool parse_base_list();

// Checks the base and appends it. `flags` is empty or `is_virtual`.
void add_base_class(TypeRecord* base, Access access, BaseFlags flags);

} // namespace qz
