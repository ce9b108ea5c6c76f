// What code completion needs to know about the expression around the completion point: a stack with a record for
// each open argument list or initializer. The compile is abandoned at that point and the host reads the stack
// afterwards, so records are popped by plain calls, never by destructors.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

enum class ExprContextKind : uint8_t { member_access = 2, call = 3, initializer = 6 };

struct ExprContext {
    ExprContext* next;
    int32_t arg_index; // from 0
    TypeRecord* prev_arg_type;
    bool prev_arg_null;        // the previous argument is a null pointer constant
    uint32_t list_offset;      // the source offset of the argument list's first token
    SymbolRecord* function;    // filled in at the completion point
    TypeRecord* expected_type; // the class being constructed, or the type being initialized, assigned or selected from
    ExprNode* function_expr;
    ExprContextKind kind;
};

// The innermost record, or null.
ExprContext* top_expr_context();

ExprContext* push_expr_context(ExprContextKind kind, TypeRecord* expected_type = nullptr);

// Pops every record above `mark`, an earlier result of `top_expr_context`.
void pop_expr_context(ExprContext* mark);

// The function that a call of `function_expr` would reach, or null. Called after the completion point was met.
SymbolRecord* probe_kibitz_expression(ExprNode* function_expr);

// Leaves the compile at the completion point: with an identifier to complete, or with nothing to offer.
[[noreturn]] void abort_parse_at_kibitz_point(bool found);

// At the completion token directly after `T(`: offers the constructors of a class that has some.
[[noreturn]] void complete_constructor_arguments(TypeRecord* type);

} // namespace qz
