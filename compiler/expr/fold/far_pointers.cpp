// A far pointer that was made from a near one, or from the address of a variable, still lies in a known segment and
// can be a near pointer again.
#include "compiler/expr/fold/fold.h"

#include "compiler/core/base/compilation.h"
#include "compiler/decl/symbols/types.h"

namespace qz {
namespace {

PointerSegment segment_of(const ExprNode* tree)
{
    check_stack_depth();
    switch (tree->kind) {
    case O_ADR:
        if (!is_variable_kind(tree->left->kind) || tree->left->flags.has(NodeFlag::is_far))
            return PointerSegment::none;
        return tree->left->type->is_function() ? PointerSegment::cs : PointerSegment::ds;
    case O_CAST:
        return tree->left->type_kind() == TypeKind::near_pointer ? tree->left->type->segment : PointerSegment::none;
    case O_CO: {
        PointerSegment segment = segment_of(tree->left);
        return segment == segment_of(tree->right) ? segment : PointerSegment::none;
    }
    case O_QUES:
    case O_SEQ: return segment_of(tree->right);
    case O_ADD:
    case O_SUB: return segment_of(tree->left->type->is_pointer_or_reference() ? tree->left : tree->right);
    default: return PointerSegment::none;
    }
}

ExprNode* retype_near(ExprNode* tree, TypeRecord* type)
{
    if (!tree || tree->type_kind() != TypeKind::far_pointer)
        return tree;
    if (tree->kind == O_CAST) {
        tree = tree->left;
    } else if (tree->kind != O_ADR) {
        if (tree->kind != O_SEQ && tree->kind != O_QUES)
            tree->left = retype_near(tree->left, type);
        tree->right = retype_near(tree->right, type);
    }
    tree->type = type;
    return tree;
}

} // namespace

ExprNode* narrow_far_pointer(ExprNode* tree)
{
    if (in_evaluator() || tree->type_kind() != TypeKind::far_pointer)
        return tree;
    PointerSegment segment = segment_of(tree);
    if (segment == PointerSegment::none)
        return tree;
    return fold_tree(retype_near(
        tree, make_derived_type(tree->type->base, tree->type->target_qualifiers, Indirection::pointer, segment)));
}

} // namespace qz
