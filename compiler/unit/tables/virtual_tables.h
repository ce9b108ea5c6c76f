// Virtual tables. A class has one table, made of one part for each subobject with a table pointer of its own; the
// constructor's stores and the writer of the table take the parts from the same list.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

// The class's table symbol. It is made on first need, and queued unless another module defines the table.
SymbolRecord* make_vtable_symbol(TypeRecord* class_type);

// What stands for a Pascal-family class at run time: the table pointer of its objects, which its record starts with.
ExprNode* make_class_reference(TypeRecord* class_type, TypeRecord* pointer_type);

// Stores all table pointers into the object that `this` points to; null when there is nothing to store.
ExprNode* vptr_init_expression(TypeRecord* class_type);

// Where an object of the class keeps its table pointer, and how far behind that pointer's target a method's slot lies.
int32_t table_pointer_offset(TypeRecord* class_type);
int32_t virtual_slot_offset(const SymbolRecord* method);

// The table pointer of the object, as a `type`.
ExprNode* load_table_pointer(ExprNode* object, TypeRecord* class_type, TypeRecord* type);

// Writes the tables that are queued. False when there were none.
bool emit_pending_virtual_tables();

} // namespace qz
