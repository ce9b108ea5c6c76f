// The marks feed the warnings about unused variables, the register allocator, and the choice of what the object file
// must define or import. They are set here and not while parsing, so that what folding drops leaves no trace.
#include "compiler/expr/sema/use_marking.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/templates/instances.h"

namespace qz {
namespace {

constexpr SymbolFlags escaped = SymbolFlag::assigned | SymbolFlag::used | SymbolFlag::address_taken;

// On a variable or parameter this flag says that it is modified.
constexpr SymbolFlag modified = SymbolFlag::defined;

void walk(ExprNode* tree);

bool is_local_leaf(const ExprNode* node)
{
    return node->kind == O_AUTO || node->kind == O_PARAM || node->kind == O_TEMPLATE;
}

ExprNode* storage_of(ExprNode* target)
{
    return target->kind == O_FLD ? target->left : target;
}

void mark_static(ExprNode* leaf, SymbolFlags marks)
{
    if (inlining.precompiling)
        return;
    if (cplusplus_mode) {
        leaf->symbol = resolve_using_declaration(leaf->symbol);
        queue_pending_instance(leaf->symbol);
    }
    leaf->symbol->flags.set(marks);
}

void mark_local_read(SymbolRecord* symbol)
{
    bool is_users_variable =
        symbol->kind == SymbolKind::automatic && !symbol->is_temporary() && !symbol->has(SymbolFlag::compiler_made);
    if (!symbol->has(SymbolFlag::assigned) && is_users_variable)
        report_warning_name(Message::use_before_definition, symbol->name);
    symbol->flags.set(SymbolFlag::assigned | SymbolFlag::used);
}

void mark_store(ExprNode* target)
{
    if (target->kind == O_ID)
        mark_static(target, SymbolFlag::used | SymbolFlag::assigned);
    else if (is_local_leaf(target))
        target->symbol->flags.set(SymbolFlag::assigned | modified);
    else
        walk(target);
}

// The library function that an intrinsic such as `__strcpy__` stands in for.
SymbolRecord* find_intrinsic_twin(const SymbolRecord* intrinsic)
{
    constexpr std::string_view frame = "__";
    std::string_view name = intrinsic->name->view();
    if (name.size() <= 2 * frame.size() || !name.starts_with(frame) || !name.ends_with(frame))
        return nullptr;
    NameRecord* inner = intern_name(name.substr(frame.size(), name.size() - 2 * frame.size()));
    SymbolRecord* twin = lookup_in_scope(symbol_table.file_scope, inner);
    return twin && twin->type && same_type(twin->type, intrinsic->type) ? twin : nullptr;
}

void mark_static_address(ExprNode* leaf)
{
    if (leaf->symbol->kind == SymbolKind::intrinsic) {
        SymbolRecord* twin = find_intrinsic_twin(leaf->symbol);
        if (!twin) {
            report_error(Message::address_of_non_lvalue);
            return;
        }
        leaf->symbol = twin;
    }
    mark_static(leaf, escaped);
    SymbolRecord* symbol = leaf->symbol;
    if (!symbol->is_function() || inlining.precompiling)
        return;
    if (cplusplus_mode && is_main_function(symbol))
        report_error(Message::address_of_main);
    require_function_code(symbol);
}

void mark_address(ExprNode* object)
{
    if (object->kind == O_ID) {
        mark_static_address(object);
    } else if (is_local_leaf(object)) {
        if (object->kind == O_TEMPLATE && !object->type->is_reference())
            report_error_name(Message::address_of_template_parameter, object->symbol->name);
        object->symbol->flags.set(escaped);
    } else {
        walk(object);
    }
}

// Static symbols are marked only in the finished expansion, where the parts that the arguments rule out are gone.
void expand_and_mark(ExprNode* call, const SymbolRecord* function)
{
    {
        ScopedValue depth{expr_state.inline_expansion_depth, expr_state.inline_expansion_depth + 1};
        walk(call->right);
        expand_inline_call_node(call);
    }
    if (call->kind == O_CALL && call->left->symbol == function)
        call->flags.set(NodeFlag::not_expanded);
    if (expr_state.inline_expansion_depth == 0) {
        ScopedValue depth{expr_state.generated_code_depth, expr_state.generated_code_depth + 1};
        walk(call);
    }
}

void mark_call(ExprNode* call)
{
    ExprNode* callee = call->left;
    if (callee->kind == O_ID && callee->type->is_function() && !inlining.precompiling) {
        SymbolRecord* function = callee->symbol = resolve_using_declaration(callee->symbol);
        if (function->has(MemberFlag::inline_candidate) && !call->flags.has(NodeFlag::not_expanded)) {
            // A call inside a body that is being turned into an expression is expanded when that is done.
            if (inlining.as_expression)
                walk(call->right);
            else
                expand_and_mark(call, function);
            return;
        }
        if (expr_state.inline_expansion_depth == 0)
            require_function_code(function);
    }
    walk(callee);
    walk(call->right);
}

void walk(ExprNode* tree)
{
    check_stack_depth();
    for (; tree && !tree->is_error(); tree = tree->right) {
        switch (tree->kind) {
        case O_ID:
            if (expr_state.inline_expansion_depth == 0)
                mark_static(tree, SymbolFlag::used);
            return;
        case O_AUTO:
        case O_PARAM:
        case O_TEMPLATE: mark_local_read(tree->symbol); return;
        case O_ASG:
            walk(tree->right);
            mark_store(storage_of(tree->left));
            return;
        case O_ADR: mark_address(tree->left); return;
        case O_CALL: mark_call(tree); return;
        case O_DTC_EXPR: walk(tree->left); return;
        case O_PROPERTY:
            if (property_is_being_lowered(tree->symbol))
                tree->flags.set(NodeFlag::not_expanded);
            break;
        default: break;
        }

        walk(tree->left);
        if (is_compound_assignment_kind(tree->kind) || is_increment_kind(tree->kind))
            if (ExprNode* target = storage_of(tree->left); target->kind == O_PARAM)
                target->symbol->flags.set(modified);
    }
}

bool has_effect_of_its_own(ExprKind kind)
{
    return is_assignment_kind(kind) || is_call_kind(kind) || kind == O_LAND || kind == O_LOR || kind == O_LSEQ ||
           kind == O_SEQ || kind == O_COPY;
}

void report_missing_effect(ExprNode* tree)
{
    check_stack_depth();
    for (; tree->kind == O_SEQ && !tree->flags.has(NodeFlag::memory_class); tree = tree->right)
        report_missing_effect(tree->left);
    if (tree->kind == O_CAST && is_condition_kind(tree->left->kind) && tree->type->is_bool())
        tree = tree->left;

    bool is_idle = false;
    if (is_increment_kind(tree->kind))
        tree->kind = compound_assignment_of(tree->kind);
    else if (tree->kind == O_QUES)
        is_idle = !has_side_effects(tree->right);
    else if (!tree->type->is_void() && !tree->is_error() && !has_effect_of_its_own(tree->kind))
        is_idle = !cplusplus_mode || is_comparison_kind(tree->kind);
    if (is_idle)
        report_warning(Message::code_has_no_effect);
}

} // namespace

void mark_expr_uses(ExprNode* tree)
{
    if (compile_mode == CompileMode::compile)
        walk(tree);
}

void check_expression_effect(ExprNode* tree)
{
    report_missing_effect(tree);
    mark_expr_uses(tree);
}

} // namespace qz
