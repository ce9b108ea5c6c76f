// Spelling out an update names its target twice, so whatever the target's address depends on is first put into a
// temporary. Narrowing rests on the fact that the low bits of a sum, a difference or a bitwise operation depend only
// on the low bits of its operands.
#include "compiler/expr/tree/rewrite.h"

#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

namespace qz {
namespace {

// Changes the target of `update` so that it can be copied. Returns what must run once before it, or null.
ExprNode* save_lvalue_address(ExprNode* update)
{
    ExprNode* target = update->left->kind == O_FLD ? update->left->left : update->left;
    if (target->is_leaf())
        return nullptr;

    // The right operand may change what the address is computed from, between the read and the store.
    bool value_has_effects = has_side_effects(update->right);
    ExprNode* setup = nullptr;
    auto save = [&](ExprNode*& part) {
        bool is_fixed = part->is_constant() || (part->kind == O_ADR && part->left->is_leaf());
        if (!is_fixed && (value_has_effects || has_side_effects(part)))
            setup = make_sequence(setup, store_in_temporary(part));
    };
    save(target->left);
    if (target->kind == O_PROPERTY)
        for (ExprNode*& index : arguments_of(target->right))
            save(index);
    return setup;
}

// Whether the 32 bits of the node's value are always an extension of a value of the narrower `type`.
bool always_fits(const ExprNode* node, const TypeRecord* type)
{
    check_stack_depth();
    switch (node->kind) {
    case O_ICON: return static_cast<int32_t>(node->value) == wrap_to_type(node->value, type);
    case O_CAST: return node->left->type->is_integral() && holds_all_values_of(type, node->left->type);
    case O_AND:
    case O_OR:
    case O_XOR: return always_fits(node->right, type) && always_fits(node->left, type);
    default: return false;
    }
}

// A cast between integers changes no bit that is kept.
ExprNode* retype_cast(TypeRecord* type, ExprNode* cast)
{
    ExprNode* operand = cast->left;
    if (!operand->type->is_integral() || cast->type->is_bool())
        return make_expr_node(O_CAST, type, cast);
    if (operand->type == type)
        return operand;
    if (value_size(operand->type) > value_size(type) && !operand->is_leaf())
        return retype_integer_tree(type->kind, operand);
    cast->type = type;
    return cast;
}

} // namespace

ExprNode* expand_compound_assignment(ExprNode* node)
{
    ExprNode* setup = save_lvalue_address(node);
    node->kind = plain_operator_of(node->kind);
    return make_sequence(setup, make_expr_node(O_ASG, node->type, copy_expr_tree(node->left), node));
}

ExprNode* expand_increment(ExprNode* node)
{
    ExprNode* setup = save_lvalue_address(node);
    node->kind = compound_assignment_of(node->kind);
    return make_sequence(setup, make_expr_node(O_LSEQ, node->type, copy_expr_tree(node->left), node));
}

ExprNode* narrow_integer_expression(ExprNode* tree)
{
    using enum TypeKind;
    if (!tree->type->is_integral() || value_size(tree->type) != target_int_size)
        return tree;
    for (TypeKind kind : {signed_char, unsigned_char, short_type, unsigned_short})
        if (always_fits(tree, basic_type(kind)))
            return retype_integer_tree(kind, tree);
    return tree;
}

ExprNode* retype_integer_tree(TypeKind kind, ExprNode* tree)
{
    check_stack_depth();
    TypeRecord* type = basic_type(kind);
    if (tree->is_error() || tree->type == type)
        return tree;

    switch (tree->kind) {
    case O_ICON:
    case O_LCON: return cast_constant(type, tree);
    case O_CAST: return retype_cast(type, tree);
    case O_ADD:
    case O_SUB:
    case O_AND:
    case O_OR:
    case O_XOR:
    case O_CO:
        tree->left = retype_integer_tree(kind, tree->left);
        tree->right = retype_integer_tree(kind, tree->right);
        break;
    case O_LSH:
        // A count of 32 or more means something only to a 64-bit shift.
        if (tree->type->is_int64())
            return make_expr_node(O_CAST, type, tree);
        [[fallthrough]];
    case O_NEG:
    case O_COM:
    case O_LSEQ: tree->left = retype_integer_tree(kind, tree->left); break;
    case O_QUES:
    case O_SEQ: tree->right = retype_integer_tree(kind, tree->right); break;
    default: return make_expr_node(O_CAST, type, tree);
    }
    tree->type = type;
    return tree;
}

} // namespace qz
