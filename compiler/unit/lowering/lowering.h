// Lowering rewrites a finished C++ tree into one that a C program could have produced: `bool`, enumerations, member
// pointers and closures become integers and structures, virtual calls and properties become plain calls, and lifetime
// markers become stores into the exception frame. Trees must be lowered once, and in the order in which they run.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

struct LoweringHooks {
    ExprNode* (*lower_tree)(ExprNode* tree) = nullptr;
    ExprNode* (*lower_struct_operand)(ExprNode* operand) = nullptr; // makes a class value usable as a condition
};

// The compile driver installs one of the constant pairs, and lower_to_error_node when it generates no code.
extern LoweringHooks lowering_hooks;
extern const LoweringHooks lowering_hooks_c;
extern const LoweringHooks lowering_hooks_cxx;

ExprNode* lower_cxx_tree(ExprNode* tree);

// What stands for the type in a lowered tree.
TypeRecord* lowered_type(TypeRecord* type);

ExprNode* lower_struct_operand(ExprNode* operand);
ExprNode* lower_to_error_node(ExprNode* tree);

// An expression that may be copied and evaluated repeatedly, and what must run once before it.
struct Materialized {
    ExprNode* value;
    ExprNode* initializer = nullptr;

    ExprNode* use() const;                    // a fresh copy of `value`
    ExprNode* prefix(ExprNode* result) const; // (initializer, result)
};

// The first uses a temporary only for an expression with side effects; the second for all but a variable.
Materialized materialize_class_temporary(ExprNode* expression);
Materialized materialize_in_variable(ExprNode* value);

// The call or field access that reads a `__property`, or writes `value` to it.
ExprNode* lower_property_reference(ExprNode* property, ExprNode* value = nullptr);
bool property_is_being_lowered(const SymbolRecord* property);
void reset_property_lowering();

// Turns an O_CALL whose callee is a closure value into a plain call.
ExprNode* lower_closure_call(ExprNode* call);

// The closure for an O_MEM_FUNC.
ExprNode* member_closure_node(ExprNode* member_function);

} // namespace qz
