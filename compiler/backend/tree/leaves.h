// The leaves that stand for the front end's symbols. Each is made on first use and kept in its symbol.
#pragma once

#include "compiler/backend/tree/statement.h"

namespace qz::backend {

// The leaf of a parameter or automatic variable; it joins the current function's locals.
Leaf* frame_leaf(SymbolRecord* symbol);

// A fresh leaf for the parameter object in which a class argument is built. It lasts for the compile, because
// exception tables refer to its offset.
Leaf* new_argument_temporary(SymbolRecord* symbol);

// The record of a code-label symbol.
LabelRecord* persistent_label_of(SymbolRecord* symbol);

// `key` is the front end's number of the register.
Leaf* make_pseudo_register_leaf(int key, const BackendType* type);

// That number for a general register.
int register_key(Register reg);

} // namespace qz::backend
