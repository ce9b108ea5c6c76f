// Expressions whose value is not used. What has no effect is dropped, and updates of simple variables that sit inside
// the expression move to its start or end, where the back end can do them in place: `*p++ = c` becomes
// `*p = c, p += 1`.
#include "compiler/expr/fold/fold.h"

#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {
namespace {

int count_mentions(const ExprNode* tree, const SymbolRecord* variable)
{
    check_stack_depth();
    int count = 0;
    for (; tree; tree = tree->left)
        count += (tree->symbol == variable) + count_mentions(tree->right, variable);
    return count;
}

// No sequence point lies between such a node and its operands.
bool is_unsequenced(ExprKind kind)
{
    return (kind >= O_ADD && kind <= O_DEA) || is_unary_kind(kind) || kind == O_SBP || kind == O_CAST || kind == O_FLD;
}

class EffectSplitter {
public:
    explicit EffectSplitter(ExprNode* statement) : statement_{statement} {}

    ExprNode* split()
    {
        visit_operands(statement_);
        return make_sequence(before_, make_left_sequence(statement_, after_));
    }

private:
    // Nothing else in the statement may be able to see when the variable changes.
    bool can_move(const ExprNode* update) const
    {
        const ExprNode* variable = update->left;
        if (!is_variable_kind(variable->kind) || variable->is_volatile() || !update->right->is_constant())
            return false;
        const SymbolRecord* symbol = variable->symbol;
        if (symbol->has(SymbolFlag::compiler_made) || symbol->has(SymbolFlag::address_taken))
            return false;
        return count_mentions(statement_, symbol) == 1 && (variable->kind != O_ID || !contains_call(statement_));
    }

    void visit_operands(ExprNode* node)
    {
        check_stack_depth();
        if (!is_unsequenced(node->kind))
            return;
        visit(node->left);
        if (node->right)
            visit(node->right);
    }

    void visit(ExprNode*& place)
    {
        ExprNode* node = place;
        bool is_postfix = is_increment_kind(node->kind);
        if (!(is_postfix || node->kind == O_ADA || node->kind == O_SBA) || !can_move(node)) {
            visit_operands(node);
            return;
        }
        place = copy_expr_node(node->left);
        place->type = node->type;
        node->type = node->left->type;
        if (is_postfix)
            node->kind = compound_assignment_of(node->kind);
        ExprNode*& moved = is_postfix ? after_ : before_;
        moved = make_sequence(moved, node);
    }

    ExprNode* statement_;
    ExprNode* before_ = nullptr;
    ExprNode* after_ = nullptr;
};

// Each element of a comma expression is a statement of its own.
ExprNode* split_side_effects(ExprNode* statement)
{
    check_stack_depth();
    if (statement->kind != O_SEQ)
        return EffectSplitter{statement}.split();
    statement->left = split_side_effects(statement->left);
    statement->right = split_side_effects(statement->right);
    return statement;
}

ExprNode* effects_as_void(ExprNode* expr)
{
    return has_side_effects(expr) ? make_void_expr(discard_expr_value(expr)) : make_void_constant();
}

ExprNode* discard_conditional(ExprNode* conditional)
{
    ExprNode* branches = conditional->right;
    branches->left = effects_as_void(branches->left);
    branches->right = effects_as_void(branches->right);
    conditional->type = branches->type = void_type();
    return conditional;
}

ExprNode* discard_sequence(ExprNode* sequence)
{
    if (sequence->flags.has(NodeFlag::register_class_value) && sequence->left->kind == O_ASG)
        return sequence->left->right;
    if (!has_side_effects(sequence->left))
        return discard_expr_value(sequence->right);
    if (!has_side_effects(sequence->right))
        return discard_expr_value(sequence->left);

    // A long chain is reduced link by link as it is folded.
    if (sequence->left->kind != O_SEQ)
        sequence->left = discard_expr_value(sequence->left);
    return make_sequence(sequence->left, discard_expr_value(sequence->right));
}

} // namespace

ExprNode* discard_expr_value(ExprNode* expr)
{
    check_stack_depth();
    switch (expr->kind) {
    case O_IND: {
        // A volatile scalar is still read, and lowering still has to report a misplaced construction.
        bool must_stay =
            (expr->is_volatile() && !expr->type->is_class()) || expr->flags.has(NodeFlag::pascal_construction);
        return must_stay ? expr : discard_expr_value(expr->left);
    }
    case O_EQ:
    case O_NE:
        if (has_side_effects(expr->left) && has_side_effects(expr->right))
            return expr;
        return effects_as_void(has_side_effects(expr->left) ? expr->left : expr->right);
    case O_QUES: return discard_conditional(expr);
    case O_SEQ: return discard_sequence(expr);
    default: return expr;
    }
}

ExprNode* prepare_expr_for_codegen(ExprNode* tree)
{
    if (!tree || tree->is_error())
        return tree;
    tree = split_side_effects(tree);
    if (cplusplus_mode)
        tree = lowering_hooks.lower_tree(discard_expr_value(tree));
    return fold_tree(tree);
}

} // namespace qz
