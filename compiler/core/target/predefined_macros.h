// The macros that describe the compiler, its options and the target.
#pragma once

namespace qz {

// Those of -D and of the host's list.
void define_option_macros();

// A name that is a macro already keeps its value.
void define_predefined_macros();

} // namespace qz
