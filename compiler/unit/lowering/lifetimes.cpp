// Lowering lifetime markers. See destructor_counts.h for what they mean.
#include "compiler/unit/lowering/lifetimes.h"

#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/live_objects.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

namespace {

// Lowers one of the paths that begin at `start`. The result is what is alive at its end.
LiveObjects lower_path(ExprNode*& path, const FunctionEhState& start)
{
    eh.live = start.live;
    eh.stored_index = start.stored_index;
    path = lower_cxx_tree(path);
    return eh.live;
}

// Lowers the operand, and says whether that put stores into it.
bool lower_with_stores(ExprNode*& operand)
{
    uint32_t stores = eh.store_count;
    operand = lower_cxx_tree(operand);
    return eh.store_count != stores;
}

} // namespace

ExprNode* follow_with(ExprNode* value, ExprNode* effect)
{
    if (!effect)
        return value;
    if (value->type->is_void())
        return has_side_effects(value) ? make_sequence(value, make_void_expr(effect)) : make_void_expr(effect);
    if (value->is_leaf())
        return make_sequence(effect, value);
    if (value->kind == O_SEQ)
        value->right = follow_with(value->right, effect);
    else if (value->kind == O_IND && value->type->is_class())
        value->left = follow_with(value->left, effect);
    else
        return make_left_sequence(value, effect);
    return value;
}

ExprNode* spill_to_temporary(ExprNode*& operand)
{
    SymbolRecord* temporary = create_temporary(operand->type);
    ExprNode* assignment = make_assignment_node(make_symbol_leaf(temporary, O_AUTO), operand);
    operand = make_symbol_leaf(temporary, O_AUTO);
    return assignment;
}

ExprNode* lower_dtc_expr(ExprNode* marker)
{
    DtorFlags flags = marker->dtor.flags;
    if (flags.has(DtorFlag::never_returns)) {
        ScopedValue live{eh.live};
        return lower_cxx_tree(marker->left);
    }
    SymbolRecord* object = marker->right->symbol;
    if (!counts_destructors() || !object || !object->is_automatic())
        return lower_cxx_tree(marker->left);

    if (flags.has(DtorFlag::ends_life)) {
        ExprNode* stores = release_dtor_object(object);
        return make_sequence(stores, lower_cxx_tree(marker->left));
    }
    ExprNode* operand = lower_cxx_tree(marker->left);
    return follow_with(operand, register_dtor_object(object, flags, marker->dtor.count));
}

ExprNode* lower_choice(ExprNode* node)
{
    node->left = lower_cxx_tree(node->left);
    const FunctionEhState start = eh;
    bool two_arms = node->kind == O_QUES;
    ExprNode*& first = two_arms ? node->right->left : node->right;
    if (two_arms)
        node->right->type = lowered_type(node->right->type);

    LiveObjects after_first = lower_path(first, start);
    LiveObjects after_second = two_arms ? lower_path(node->right->right, start) : start.live;
    if (eh.store_count != start.store_count)
        forget_stored_context_index();

    PathJoin join = join_paths(start.live, after_first, after_second);
    first = follow_with(first, join.after_first);
    if (two_arms)
        node->right->right = follow_with(node->right->right, join.after_second);
    return make_sequence(join.before_choice, follow_with(node, join.after_join));
}

ExprNode* lower_unsequenced_operands(ExprNode* node)
{
    bool right_first = is_assignment_kind(node->kind) || node->kind == O_COPY;
    ExprNode*& first = right_first ? node->right : node->left;
    ExprNode*& second = right_first ? node->left : node->right;
    bool first_stores = lower_with_stores(first);
    if (!lower_with_stores(second) || !first_stores)
        return node;
    ExprNode* spill = spill_to_temporary(first);
    return make_sequence(spill, node);
}

} // namespace qz
