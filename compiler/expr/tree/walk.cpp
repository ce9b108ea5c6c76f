// Operator chains lean to the left, so the walkers recurse on the right operand and loop on the left one.
#include "compiler/expr/tree/walk.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"

namespace qz {
namespace {

template <class Predicate>
bool any_node(const ExprNode* tree, Predicate matches)
{
    check_stack_depth();
    for (; tree; tree = tree->left)
        if (matches(tree) || (tree->right && any_node(tree->right, matches)))
            return true;
    return false;
}

bool is_effect_kind(ExprKind kind)
{
    return is_assignment_kind(kind) || is_increment_kind(kind) || is_call_kind(kind) || kind == O_COPY ||
           kind == O_PROPERTY || kind == O_DTC_EXPR || kind == O_DEST_LST;
}

bool is_volatile_access(const ExprNode* node)
{
    return node->is_volatile() && (is_variable_kind(node->kind) || node->kind == O_IND) && !node->type->is_function();
}

const ParameterNode* parameter_of_template_leaf(const ExprNode* leaf)
{
    return leaf->flags.has(NodeFlag::saved_leaf) ? leaf->template_parameter : leaf->symbol->parameter;
}

} // namespace

bool contains_call(const ExprNode* tree)
{
    return any_node(tree, [](const ExprNode* node) { return is_call_kind(node->kind); });
}

size_t count_expr_nodes(const ExprNode* tree, size_t limit)
{
    size_t count = 0;
    any_node(tree, [&](const ExprNode*) { return ++count >= limit; });
    return count;
}

bool has_side_effects(const ExprNode* tree)
{
    check_stack_depth();
    for (bool only_addressed = false; tree; tree = tree->left) {
        if (is_effect_kind(tree->kind) || (!only_addressed && is_volatile_access(tree)))
            return true;
        if (tree->right && has_side_effects(tree->right))
            return true;
        only_addressed = tree->kind == O_ADR;
    }
    return false;
}

bool passes_memory_class(ExprNode* arguments)
{
    for (const ExprNode* argument : arguments_of(arguments))
        if (class_needs_memory_return(argument->type))
            return true;
    return false;
}

bool expr_trees_equal(const ExprNode* a, const ExprNode* b)
{
    check_stack_depth();
    for (; a && b; a = a->left, b = b->left) {
        if (a->kind != b->kind || a->type_kind() != b->type_kind())
            return false;
        if (is_variable_kind(a->kind))
            return a->symbol == b->symbol && a->offset == b->offset && a->temp_index == b->temp_index;
        if (a->is_integer_constant())
            return a->value == b->value;
        if (a->kind == O_TEMPLATE)
            return parameter_of_template_leaf(a)->index == parameter_of_template_leaf(b)->index;
        if (a->kind == O_NON_ZERO && !a->left)
            return !b->left && same_type(a->type, b->type);
        if (a->is_leaf() || a->kind >= O_CALL_MFUN || !expr_trees_equal(a->right, b->right))
            return false;
    }
    return a == b;
}

ExprNode* copy_expr_tree(const ExprNode* tree)
{
    check_stack_depth();
    ExprNode* root = nullptr;
    for (ExprNode** place = &root; tree; tree = tree->left) {
        ExprNode* copy = *place = copy_expr_node(tree);
        copy->right = copy_expr_tree(tree->right);
        place = &copy->left;
    }
    return root;
}

bool is_this_parameter(const ExprNode* expr)
{
    return expr->kind == O_PARAM && expr->symbol && expr->symbol->name == this_name() && cplusplus_mode;
}

bool is_known_non_null(const ExprNode* expr)
{
    if (expr->is_integer_constant())
        return expr->value != 0;
    return expr->kind == O_ADR || expr->kind == O_NON_ZERO || expr->type->is_reference() || is_this_parameter(expr);
}

bool is_null_pointer_constant(const ExprNode* expr)
{
    while (expr->kind == O_CAST && expr->type->is_pointer_or_reference())
        expr = expr->left;
    return expr->kind == O_ICON && expr->value == 0;
}

bool is_link_time_constant(const ExprNode* expr)
{
    while (expr->kind == O_CAST && expr->left)
        expr = expr->left;
    return expr->is_constant() || (expr->kind == O_ADR && expr->left->kind == O_ID);
}

bool is_zero_literal(const ExprNode* expr)
{
    return expr->kind == O_ICON && expr->value == 0 && expr->type->is_integral() && !expr->type->is_bool();
}

} // namespace qz
