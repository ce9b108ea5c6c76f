// The constructors, destructor and assignment operator that a class gets without declaring them.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

// For the class being defined, whose traits are final.
void declare_implicit_members();

enum class CopyConstructorChoice : uint8_t { first, only_one_not_private };

SymbolRecord* find_copy_constructor(CopyConstructorChoice choice, TypeRecord* class_type);

} // namespace qz
