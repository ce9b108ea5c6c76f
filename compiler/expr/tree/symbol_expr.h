// The expression that a name stands for, by the kind of its symbol.
#pragma once

#include "compiler/core/base/source_position.h"
#include "compiler/expr/tree/node.h"

namespace qz {

// Arrays and functions do not decay, and references are not followed. A member that needs an object gives O_FIELD.
ExprNode* make_symbol_expr(SymbolRecord* symbol);

// The same, but a static member gives its storage.
ExprNode* make_storage_expr(SymbolRecord* symbol);

// An imported variable, which is reached through a pointer.
ExprNode* make_reference_symbol_node(SymbolRecord* symbol);

// A thread-local variable's address is its offset in the thread's block.
ExprNode* make_thread_local_expr(SymbolRecord* symbol);
ExprNode* make_thread_local_access(ExprNode* leaf);

// An lvalue of `type` that lies `offset` bytes into the variable.
ExprNode* make_symbol_field_access(TypeRecord* type, int32_t offset, SymbolRecord* symbol);

// Records a reference to the symbol, if the browser is on.
void note_use_for_browser(SymbolRecord* symbol);

// The position of the current token, a name that is about to be passed over, kept as the last name's position.
SourcePosition keep_name_position();

// Replaces `value` by a new temporary, and returns the assignment that must run before the temporary is read.
ExprNode* store_in_temporary(ExprNode*& value);

} // namespace qz
