// The three places where a declaration may stand outside a class.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// Reads a function definition whole; any other declaration up to its `;`, which is left to the caller.
void parse_top_level_declaration();

// Stops on the `;`.
void parse_block_declaration();

struct ConditionDeclaration {
    SymbolRecord* variable = nullptr; // null after an error
    ExprNode* initializer = nullptr;  // to be evaluated before the variable is tested; null after an error
};

ConditionDeclaration parse_condition_declaration();

// A private type may open the definition of a member or friend, so its access is checked when the declared entity is
// known. `mark` is an earlier size of the list of deferred checks; the other two may be null.
void run_pending_access_checks(size_t mark, SymbolRecord* declared, TypeRecord* qualifying_class);
void drop_pending_access_checks(size_t mark);

} // namespace qz
