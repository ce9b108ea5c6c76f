// The back end knows only variables and indirections as objects. The other lvalues of C++ (assignments, conditionals,
// comma expressions) become the indirection of an address when one of them is used as an object.
#include "compiler/expr/sema/lvalues.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {
namespace {

bool is_decay(const ExprNode* expr)
{
    return expr->kind == O_ADR && expr->flags.has(NodeFlag::decayed);
}

// `&*pointer` is the pointer, but no longer an lvalue.
ExprNode* pointer_behind(ExprNode* indirection)
{
    ExprNode* pointer = indirection->left;
    const TypeRecord* old = pointer->type;
    pointer->type =
        make_derived_type(indirection->type, qualifiers_of(indirection), Indirection::pointer, old->segment, old->kind);
    pointer->flags.set(NodeFlag::not_lvalue);
    pointer->flags.clear(NodeFlag::decayed);
    if (indirection->flags.has(NodeFlag::pascal_construction))
        pointer->flags.set(NodeFlag::pascal_construction);
    return pointer;
}

ExprNode* address_of_value(ExprNode* expr);

// (assignment, the address of its target), with the target evaluated once.
ExprNode* address_after_assignment(ExprNode* assignment)
{
    ExprNode* target = assignment->left->kind == O_FLD ? assignment->left->left : assignment->left;
    ExprNode* setup = target->kind == O_IND ? store_in_temporary(target->left) : nullptr;
    return make_sequence(make_sequence(setup, assignment), address_of_value(copy_expr_tree(target)));
}

ExprNode* address_of_branches(ExprNode* conditional)
{
    TypeRecord* type = make_pointer_type(conditional->type, qualifiers_of(conditional));
    ExprNode* when_true = address_of_value(conditional->right->left);
    ExprNode* when_false = address_of_value(conditional->right->right);
    if (when_true->is_error() || when_false->is_error())
        return make_error_node();
    return make_expr_node(O_QUES, type, conditional->left, make_expr_node(O_CO, type, when_true, when_false));
}

// A node that has the value of its left operand keeps its place around the address.
ExprNode* address_inside(ExprNode* wrapper)
{
    wrapper->left = address_of_value(wrapper->left);
    wrapper->type = wrapper->left->type;
    wrapper->flags.clear(constructed_temporary_flags | node_qualifier_flags);
    return wrapper;
}

// Where the value is: in the object that the expression ends in, or else in a new temporary.
ExprNode* address_of_value(ExprNode* expr)
{
    check_stack_depth();
    if (expr->is_error())
        return expr;
    if (is_assignment_kind(expr->kind) && expr->left->kind != O_PROPERTY)
        return address_after_assignment(expr);

    switch (expr->kind) {
    case O_ID:
        expr = resolve_alias_for_address(expr);
        return expr->is_error() ? expr : make_address_node(expr, expr->type);
    case O_AUTO:
    case O_PARAM:
    case O_TEMPLATE: return make_address_node(expr, expr->type);
    case O_IND: return pointer_behind(expr);
    case O_FLD: return error_expr(Message::address_of_bit_field);
    case O_PROPERTY: return address_of_value(lower_property_reference(expr));
    case O_QUES: return address_of_branches(expr);
    case O_SEQ:
        expr->right->flags |= expr->flags & node_qualifier_flags;
        return make_sequence(expr->left, address_of_value(expr->right));
    case O_LSEQ:
    case O_DTC_EXPR:
    case O_DEST_LST: return address_inside(expr);
    default: {
        NodeFlags qualifiers = expr->flags & node_qualifier_flags;
        ExprNode* store = store_in_temporary(expr);
        expr->flags |= qualifiers;
        return make_sequence(store, make_address_node(expr, expr->type));
    }
    }
}

// `&array` and `&function`, which have decayed already.
ExprNode* address_of_decayed(ExprNode* address)
{
    ExprNode* object = address->left;
    if (object->type->is_function() && !(object->symbol && object->symbol->is_class_member()))
        report_warning(Message::superfluous_ampersand);
    address->type = retarget_pointer_type(address->type, object->type, address->type->target_qualifiers);
    address->flags.clear(NodeFlag::decayed | NodeFlag::adl_pending);
    return address;
}

} // namespace

bool is_object_designator(const ExprNode* expr)
{
    return is_variable_kind(expr->kind) || expr->kind == O_REG || expr->kind == O_IND;
}

bool is_lvalue(const ExprNode* expr)
{
    if (expr->flags.has(NodeFlag::not_lvalue) || expr->type->is_array())
        return false;
    switch (expr->kind) {
    case O_ELLIPSIS:
    case O_ARWMUL:
    case O_FLD:
    case O_PROPERTY: return true;
    case O_TEMPLATE: return expr->type->is_reference();
    case O_QUES:
        return !cplusplus_mode && expr->type->is_class() && is_lvalue(expr->right->left) &&
               is_lvalue(expr->right->right);
    default: return is_object_designator(expr);
    }
}

bool is_register_object(ExprNode* expr)
{
    if (expr->kind != O_AUTO || !expr->symbol->has(SymbolFlag::is_register))
        return expr->kind == O_REG;
    if (!cplusplus_mode || in_evaluator())
        return true;
    expr->symbol->flags.clear(SymbolFlag::is_register);
    return false;
}

bool is_addressable_object(const ExprNode* expr)
{
    if (expr->kind == O_QUES)
        return expr->type->is_class() && is_addressable_object(expr->right->left) &&
               is_addressable_object(expr->right->right);
    return expr->kind != O_PROPERTY && expr->kind != O_ELLIPSIS && is_lvalue(expr);
}

bool yields_lvalue(const ExprNode* expr)
{
    check_stack_depth();
    if (is_lvalue(expr))
        return true;
    if (expr->flags.has(NodeFlag::not_lvalue))
        return false;
    switch (expr->kind) {
    case O_QUES: return yields_lvalue(expr->right->left) && yields_lvalue(expr->right->right);
    case O_SEQ:
        return !(CONFIG.is_ansi() && expr->is_constructed_temporary()) && expr->right->type == expr->type &&
               yields_lvalue(expr->right);
    case O_LSEQ: return false;
    default: return is_assignment_kind(expr->kind) && expr->left->kind != O_PROPERTY;
    }
}

ExprNode* make_lvalue_of(ExprNode* expr)
{
    if (is_lvalue(expr) && expr->kind != O_QUES)
        return expr;
    const ExprNode* last = expr;
    while (last->kind == O_SEQ)
        last = last->right;
    const ExprNode* target = is_assignment_kind(last->kind) ? last->left : last;
    const ExprNode* field = target->kind == O_FLD && target != last ? target : nullptr;

    ExprNode* address = address_of_value(expr);
    if (address->is_error())
        return address;
    ExprNode* object = make_expr_node(O_IND, expr->type, address);
    object->flags |= node_flags_of(address->type->target_qualifiers);
    return field ? make_bitfield_node(object, field->type, field->bit_width, field->bit_offset) : object;
}

ExprNode* find_local_object(ExprNode* expr)
{
    if (is_assignment_kind(expr->kind))
        return find_local_object(expr->left);
    if (expr->kind == O_SEQ || expr->kind == O_QUES)
        return find_local_object(expr->right);
    if (expr->kind == O_CO) {
        ExprNode* local = find_local_object(expr->left);
        return local ? local : find_local_object(expr->right);
    }
    return expr->kind == O_AUTO || expr->kind == O_PARAM || expr->kind == O_TEMPLATE ? expr : nullptr;
}

ExprNode* make_address_node(ExprNode* operand, TypeRecord* target)
{
    return make_expr_node(O_ADR, make_pointer_type(target, qualifiers_of(operand)), operand);
}

ExprNode* apply_address_of(ExprNode* expr)
{
    if (expr->is_error())
        return expr;
    if (expr->kind == O_ADR)
        return is_decay(expr) ? address_of_decayed(expr) : error_expr(Message::lvalue_required);
    if (is_overload_kind(expr->kind)) {
        report_warning(Message::superfluous_ampersand);
        return expr;
    }
    if (expr->kind == O_FLD)
        return error_expr(Message::address_of_bit_field);

    // A static member function or array that was selected from an object.
    if (cplusplus_mode && expr->kind == O_SEQ && is_decay(expr->right))
        return make_sequence(expr->left, address_of_decayed(expr->right));

    bool is_object = cplusplus_mode ? yields_lvalue(expr) || expr->is_constructed_temporary() : is_lvalue(expr);
    bool is_undecayed = expr->type->is_array() && is_object_designator(expr);
    if (!(is_object || is_undecayed || expr->kind == O_TEMPLATE) || is_register_object(expr))
        return error_expr(Message::address_of_non_lvalue);

    if (is_variable_kind(expr->kind)) {
        if (cplusplus_mode && expr->symbol->is_function())
            require_function_code(expr->symbol);
        expr->symbol->flags.set(SymbolFlag::address_taken);
    }
    return address_of_value(expr);
}

ExprNode* address_of_object(ExprNode* expr)
{
    return address_of_value(expr);
}

ExprNode* decay_array_and_function(ExprNode* expr)
{
    TypeRecord* type = expr->type;
    if (!type->is_array() && !type->is_function())
        return expr;
    if (type->is_array() && is_variable_kind(expr->kind) && !in_evaluator())
        expr->symbol->flags.set(SymbolFlag::address_taken);

    ExprNode* address = type->is_array() ? make_address_node(expr, type->element())
                                         : make_expr_node(O_ADR, make_pointer_type(type), expr);
    address->flags.set(NodeFlag::decayed);
    return address;
}

ExprNode* undo_decay(ExprNode* expr)
{
    return is_decay(expr) ? expr->left : expr;
}

ExprNode* dereference_if_reference(ExprNode* expr)
{
    if (!expr->type->is_reference() || expr->kind == O_UNDEF)
        return expr;
    return decay_array_and_function(make_reference_deref(expr));
}

ExprNode* resolve_alias_for_address(ExprNode* leaf)
{
    SymbolRecord* constant = leaf->symbol;
    if (constant->kind != SymbolKind::named_constant)
        return leaf;
    if (in_evaluator())
        return error_expr(Message::address_of_non_lvalue);
    SymbolRecord* object = constant->storage();
    if (inlining.precompiling || object == constant)
        return leaf;

    constant->flags.set(SymbolFlag::used);
    object->flags.set(SymbolFlag::used);
    return make_symbol_leaf(object, object->kind == SymbolKind::automatic ? O_AUTO : O_ID);
}

} // namespace qz
