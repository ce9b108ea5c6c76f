// What the Pascal-family class library asks of the classes that work with it.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// Whether the class may be a second or later base of a Pascal-family class.
bool is_interface_like_class(const TypeRecord* class_type);

// Checks the members in the `__published` and `__automated` sections of the class being defined.
void check_section_members();

// Withdraws `__declspec(ostrelreturn)`, with a message, from a complete class that may not have it.
void check_ostrelreturn_class(TypeRecord* class_type);

} // namespace qz
