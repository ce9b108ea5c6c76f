// Which expressions stand for objects, and how their addresses are taken.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

bool is_lvalue(const ExprNode* expr);

// A variable or an indirection.
bool is_object_designator(const ExprNode* expr);

// An object whose address cannot be taken. In C++ `register` is only a hint, which this question withdraws.
bool is_register_object(ExprNode* expr);

// An object that `&` can take as it stands.
bool is_addressable_object(const ExprNode* expr);

// An lvalue, or an assignment, conditional or comma expression that ends in one.
bool yields_lvalue(const ExprNode* expr);

// Turns an expression for which `yields_lvalue` holds into the dereference of an address.
ExprNode* make_lvalue_of(ExprNode* expr);

// The leaf of the local variable or parameter that such an expression ends in, or null.
ExprNode* find_local_object(ExprNode* expr);

// An unchecked O_ADR of type pointer to `target`, with the operand's qualifiers.
ExprNode* make_address_node(ExprNode* operand, TypeRecord* target);

// Unary & with all its checks.
ExprNode* apply_address_of(ExprNode* expr);

// The address of a class object for a member selection; a value that is no object is put into a temporary.
ExprNode* address_of_object(ExprNode* expr);

ExprNode* decay_array_and_function(ExprNode* expr);

// The array or function that `expr` is the decay of; any other expression as it is.
ExprNode* undo_decay(ExprNode* expr);

// What a reference refers to; any other expression as it is.
ExprNode* dereference_if_reference(ExprNode* expr);

// The object that holds a named constant, for `&`.
ExprNode* resolve_alias_for_address(ExprNode* leaf);

} // namespace qz
