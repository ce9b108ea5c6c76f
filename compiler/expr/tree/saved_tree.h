// Trees that are parsed once and used many times: default arguments, and expressions inside templates.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Copies the tree into the saved region. The cleanups registered since `cleanup_mark` are withdrawn.
ExprNode* save_expr_tree(CleanupNode* cleanup_mark, ExprNode* tree);

// The same for a tree that registered no cleanups.
ExprNode* copy_expr_to_permanent(ExprNode* tree);

// A working copy with temporaries of its own, in which dependent types, names and calls are resolved anew.
ExprNode* instantiate_saved_expr(const ExprNode* saved);

} // namespace qz
