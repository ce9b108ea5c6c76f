// Function definitions, from the end of the declarator to the end of the body.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// Both end on the token after the body. A C `inline` function that may be expanded takes the road of C++.
void define_c_function(Declarator& declarator, SymbolKind storage_class, SymbolFlags flags);
void define_function(const DeclSpecifiers& specifiers, Declarator& declarator, SymbolFlags flags);

// For a function whose declaration has failed.
void skip_function_body();

// Opens the block that holds a function's parameters and outermost locals, and its labels.
void open_function_scope();

// Compiles the body that begin_function_body() has set up, from its `:` or `{` to the token after its `}`.
void compile_function_body();

// `main`, spelled as the options say.
bool is_main_name(const NameRecord* name);

// `main`, or the entry point of a DLL.
bool is_entry_point_name(const NameRecord* name);

// The entry points have the convention that the start-up code calls them with, whatever was written.
void apply_entry_point_convention(Declarator& declarator);

} // namespace qz
