// The walk that lowers a tree, and the rewrites that are too small for a file of their own. A rewrite produces a tree
// that may need lowering itself, and is simply lowered again.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/rewrite.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/lowering/calls.h"
#include "compiler/unit/lowering/lifetimes.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/lowering/member_pointers.h"

namespace qz {

LoweringHooks lowering_hooks;
const StateRegion lowering_hooks_region{lowering_hooks};

const LoweringHooks lowering_hooks_c{pass_expr_through, pass_struct_operand_through};
const LoweringHooks lowering_hooks_cxx{lower_cxx_tree, lower_struct_operand};

namespace {

bool assigns_property(const ExprNode* node)
{
    if (node && node->kind == O_CAST)
        node = node->left;
    return node && (is_assignment_kind(node->kind) || is_increment_kind(node->kind)) && node->left->kind == O_PROPERTY;
}

// A property's writer returns nothing.
bool uses_value_of_property_assignment(const ExprNode* node)
{
    if (is_assignment_kind(node->kind))
        return assigns_property(node->right);
    bool uses_operands = (node->kind >= O_ADD && node->kind <= O_LOR && node->kind != O_CO) ||
                         (node->kind >= O_ARG && node->kind <= O_ADR);
    return uses_operands && (assigns_property(node->left) || assigns_property(node->right));
}

ExprNode* rewrite_property_update(ExprNode* node)
{
    if (node->kind == O_ASG)
        return lower_property_reference(node->left, node->right);
    return is_increment_kind(node->kind) ? expand_increment(node) : expand_compound_assignment(node);
}

ExprNode* replace_placeholder(ExprNode* converted, const Materialized& operand)
{
    ExprNode** place = &converted;
    while ((*place)->kind != O_ELLIPSIS)
        place = &(*place)->left;
    *place = operand.use();
    return converted;
}

ExprNode* rewrite_class_pointer_cast(ExprNode* cast)
{
    if (is_known_non_null(cast->left))
        return replace_placeholder(cast->right, {cast->left});
    Materialized pointer = materialize_class_temporary(cast->left);
    ExprNode* not_null = make_expr_node(O_NE, int_type(), pointer.use(), make_int_constant(0, pointer.value->type));
    ExprNode* arms =
        make_expr_node(O_CO, cast->type, replace_placeholder(cast->right, pointer), make_int_constant(0, cast->type));
    return pointer.prefix(make_expr_node(O_QUES, cast->type, not_null, arms));
}

ExprNode* rewrite_assignment(ExprNode* node)
{
    if (node->left->kind == O_PROPERTY)
        return rewrite_property_update(node);
    if (node->kind != O_ASG)
        return nullptr;
    if (node->type->is_class() && node->type->class_info->empty_as_member)
        return make_sequence(make_void_expr(discard_expr_value(node->right)), node->left);
    if (!is_variable_kind(node->left->kind))
        return nullptr;
    if (node->right->kind == O_CAST_MPTR)
        return make_sequence(convert_memptr_into(node->left, node->right), copy_expr_node(node->left));
    if (node->right->kind == O_CLOSURE)
        return make_sequence(store_closure(node->left, node->right), copy_expr_node(node->left));
    return nullptr;
}

ExprNode* rewrite_comparison(ExprNode* node)
{
    if (node->left->type->is_member_pointer())
        return compare_member_pointers(node);
    return node->left->type->is_closure() || node->right->type->is_closure() ? compare_closures(node) : nullptr;
}

// The replacement for a construct that the back end does not know; null for one that it does.
ExprNode* rewrite(ExprNode* node)
{
    switch (node->kind) {
    case O_EQ:
    case O_NE: return rewrite_comparison(node);
    case O_MEMPTR_CON: return lower_memptr_constant(node);
    case O_CLOSURE: return lower_closure_value(node);
    case O_CALL_MFUN: return rewrite_virtual_call(node);
    case O_CALL_MPTR: return lower_memptr_call(node);
    case O_CAST_CPTR: return rewrite_class_pointer_cast(node);
    case O_CAST_MPTR: return lower_memptr_cast(node);
    case O_PROPERTY: return lower_property_reference(node);
    case O_NON_ZERO:
    case O_DEST_LST: return node->left;
    default:
        return is_assignment_kind(node->kind) || is_increment_kind(node->kind) ? rewrite_assignment(node) : nullptr;
    }
}

// A temporary that was made outside any function gets its storage when code first refers to it.
ExprNode* lower_leaf(ExprNode* leaf)
{
    SymbolRecord* symbol = leaf->symbol;
    if (leaf->kind == O_AUTO && symbol->has(SymbolFlag::frame_alias)) {
        leaf->symbol = symbol->target;
    } else if (leaf->kind == O_ID && symbol->kind == SymbolKind::local_static && symbol->is_temporary() &&
               !symbol->has(SymbolFlag::defined) && !in_evaluator()) {
        symbol->flags.set(SymbolFlag::defined);
        symbol->segment = static_cast<int16_t>(current_segments.bss);
        emit_uninitialized_storage(symbol);
    }
    return leaf;
}

ExprNode* lower_operands(ExprNode* node)
{
    if (node->kind == O_CALL)
        return lower_call(node);
    if (node->kind == O_DTC_EXPR)
        return lower_dtc_expr(node);
    if (node->kind == O_QUES || node->kind == O_LAND || node->kind == O_LOR)
        return lower_choice(node);
    if (node->left && node->right && node->kind != O_SEQ && node->kind != O_LSEQ)
        return lower_unsequenced_operands(node);
    node->left = lower_cxx_tree(node->left);
    node->right = lower_cxx_tree(node->right);
    return node;
}

ExprNode* report_lowering_error(Message message)
{
    report_error(message);
    return make_error_node();
}

} // namespace

TypeRecord* lowered_type(TypeRecord* type)
{
    switch (type->kind) {
    case TypeKind::char_type: return basic_type(CONFIG.unsigned_char ? TypeKind::unsigned_char : TypeKind::signed_char);
    case TypeKind::wchar_type:
    case TypeKind::bool_type: return basic_type(type_kind_properties(type->kind).representation);
    case TypeKind::enumeration: return type->underlying() ? lowered_type(type->underlying()) : int_type();
    case TypeKind::member_pointer: return lowered_member_pointer_type(type);
    case TypeKind::closure: return runtime_symbols.two_word_record;
    default: return type;
    }
}

ExprNode* lower_cxx_tree(ExprNode* tree)
{
    if (!tree)
        return nullptr;
    check_stack_depth();
    if (tree->flags.has(NodeFlag::pascal_construction))
        return report_lowering_error(Message::ocl_needs_new);
    if (uses_value_of_property_assignment(tree))
        return report_lowering_error(Message::property_assignment_as_rvalue);
    if (ExprNode* replacement = rewrite(tree))
        return lower_cxx_tree(tree->kind == O_NON_ZERO ? replacement : fold_tree(replacement));

    if (!is_enumeration_field(tree))
        tree->type = lowered_type(tree->type);
    return tree->is_leaf() ? lower_leaf(tree) : lower_operands(tree);
}

ExprNode* lower_struct_operand(ExprNode* operand)
{
    if (!operand->type->is_class())
        return operand;
    SymbolRecord* conversion = find_user_conversion(Report::yes, operand, bool_type());
    if (!conversion && !expr_state.ambiguity_found)
        conversion = find_builtin_conversion(Report::yes, operand, scalar_categories);
    if (conversion)
        return make_implicit_member_call(conversion, operand);
    return expr_state.ambiguity_found ? make_error_node() : report_lowering_error(Message::illegal_structure_operation);
}

ExprNode* lower_to_error_node(ExprNode*)
{
    return make_error_node();
}

ExprNode* Materialized::use() const
{
    return copy_expr_tree(value);
}

ExprNode* Materialized::prefix(ExprNode* result) const
{
    return make_sequence(initializer, result);
}

Materialized materialize_in_variable(ExprNode* value)
{
    if (is_variable_kind(value->kind) || value->is_error())
        return {value};
    SymbolRecord* temporary = create_temporary(value->type);
    ExprKind kind = temporary->is_automatic() ? O_AUTO : O_ID;
    return {make_symbol_leaf(temporary, kind), make_assignment_node(make_symbol_leaf(temporary, kind), value)};
}

Materialized materialize_class_temporary(ExprNode* expression)
{
    return has_side_effects(expression) ? materialize_in_variable(expression) : Materialized{expression};
}

} // namespace qz
