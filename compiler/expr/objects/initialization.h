// Copy-initialization in C++: of a variable, a parameter, a function's result or a member. It binds references, copies
// class values through their constructors, and builds a class value in its target in place of a temporary.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/type.h"

#include <cstdint>

namespace qz {

enum class InitializationMode : uint8_t { declaration = 0, argument = 1, return_value = 2, member = 3 };

struct InitializationTarget {
    TypeRecord* type;
    Qualifiers qualifiers = {}; // for messages only
    InitializationMode mode = InitializationMode::declaration;
    SymbolRecord* variable = nullptr; // the declared variable, or the hidden result parameter
    ExprNode* object = nullptr;       // a member, or the part of `variable` that is meant
};

struct Initialization {
    ExprNode* tree;
    bool stored = false; // the tree builds the value in the target; otherwise the caller assigns it
};

Initialization initialize_object(const InitializationTarget& target, ExprNode* initializer);

// Whether an argument of the class is passed as a copy of its bits, not built by a copy constructor.
bool is_argument_copied_bytewise(const TypeRecord* class_type);

// Makes a constructed temporary be built in the target, and withdraws the temporary's cleanup.
ExprNode* elide_temporary_into_target(const InitializationTarget& target, ExprNode* construction);

void replace_symbol_in_expr(ExprNode* tree, const SymbolRecord* old_symbol, SymbolRecord* new_symbol);

// The object that an expression of reference type refers to.
ExprNode* make_reference_deref(ExprNode* reference);

} // namespace qz
