// The stack of open argument lists and initializers, and the ways out of the compile at the completion point.
#include "compiler/expr/parse/expr_context.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/sema/lvalues.h"

namespace qz {
namespace {

struct ExprContextStack {
    ExprContext* top = nullptr;
};

ExprContextStack contexts;
const StateRegion contexts_region{contexts};

} // namespace

ExprContext* top_expr_context()
{
    return contexts.top;
}

ExprContext* push_expr_context(ExprContextKind kind, TypeRecord* expected_type)
{
    ExprContext* context = new_block<ExprContext>();
    context->next = contexts.top;
    context->kind = kind;
    context->expected_type = expected_type;
    return contexts.top = context;
}

void pop_expr_context(ExprContext* mark)
{
    while (contexts.top && contexts.top != mark)
        free_block(std::exchange(contexts.top, contexts.top->next));
}

SymbolRecord* probe_kibitz_expression(ExprNode* function_expr)
{
    if (!function_expr || function_expr->is_error())
        return nullptr;
    if (function_expr->type->is_class())
        return lookup_member(Report::no, function_expr->type, NameSpace::ordinary, keyword_name(TokenCode::left_paren));
    // A function, the first of an overload set, or a variable that points to a function.
    return undo_decay(function_expr->kind == O_SEQ ? function_expr->right : function_expr)->symbol;
}

void abort_parse_at_kibitz_point(bool found)
{
    if (found)
        stop_at_completion_point(KibitzKind::identifier);
    leave_compilation(RecoveryCode::fatal);
}

void complete_constructor_arguments(TypeRecord* type)
{
    leave_compilation(type->has_constructors() ? RecoveryCode::completion_point : RecoveryCode::fatal);
}

} // namespace qz
