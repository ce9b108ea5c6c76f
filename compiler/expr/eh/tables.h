// The static tables that describe a function's exception handling.
#pragma once

#include "compiler/expr/eh/frame.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"

#include <string_view>

namespace qz {

// A table of the current function, which the linker merges if it merges the function. One that is named after
// something else stays private to the module.
SymbolRecord* declare_eh_table(std::string_view prefix, SymbolRecord* named_after = nullptr);

// Writes the throw list, the destructor table and the context table, and returns the last.
SymbolRecord* emit_function_eh_tables();

// How the run-time library copies an exception object. The function is null where it copies bytes.
struct CopyConstructor {
    SymbolRecord* function = nullptr;
    HelperFlags flags;
};

CopyConstructor copy_constructor_for_eh(TypeRecord* type);

} // namespace qz
