// Turns the initializer of a variable with static storage into initialized data, and into start-up code for what is not
// constant.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

enum class DataPlace : uint8_t {
    segment,
    string_pool, // a constant character array that may share its bytes with an equal one
};

// From the token after `=`.
void parse_static_initializer(DataPlace place, SymbolRecord* variable);

// Reserves the storage of a variable that has no initializer.
void emit_uninitialized_storage(SymbolRecord* variable);

// Whether the initializer at the current token makes the variable a named constant if its value is constant.
bool may_be_named_constant(const SymbolRecord* variable);

// The initializer of such a variable, converted and folded.
ExprNode* parse_constant_member_initializer(const SymbolRecord* variable);

// Turns a `const` integral variable into a named constant, whose `target` is a copy of it that owns the storage.
void make_named_constant(SymbolRecord* variable, int32_t value);

// The code address in a constant pointer to a member function; 0 for the null pointer.
ExprNode* member_function_address_node(ExprNode* constant);

// Emits the words of a constant member pointer into the current segment.
void emit_member_pointer_initializer(ExprNode* constant);

} // namespace qz
