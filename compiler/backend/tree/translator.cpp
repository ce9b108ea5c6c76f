// The expression translator: one rule for each kind of front-end node. Most of them pick the operator for the class of
// the operands. The work is in indirections, whose pointer arithmetic becomes the base, index and offset of a
// reference, and in calls, where one through a virtual table is recognised.
#include "compiler/backend/tree/translator.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/tree/bit_fields.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {
namespace {

struct TranslatorState {
    bool fp_used = false;
};

TranslatorState translator;
const StateRegion translator_region{translator};

BackendNode* translate(ExprNode* expression);

struct OperatorOps {
    Op integer = Op::invalid;
    Op floating = Op::invalid;
    Op int64 = Op::invalid;
};

constexpr OperatorOps arithmetic(Op integer, Op floating = Op::invalid)
{
    return {integer, floating, int64_op(integer)};
}

constexpr OperatorOps comparison(Op integer)
{
    return {integer, op_moved(integer, Op::equal, Op::float_equal), op_moved(integer, Op::equal, Op::equal64)};
}

constexpr OperatorOps ops_of(ExprKind kind)
{
    switch (kind) {
    case O_ADP:
    case O_ADD: return arithmetic(Op::add, Op::float_add);
    case O_SBP:
    case O_SUB: return arithmetic(Op::subtract, Op::float_subtract);
    case O_MUL: return arithmetic(Op::multiply, Op::float_multiply);
    case O_DIV: return arithmetic(Op::divide, Op::float_divide);
    case O_MOD: return arithmetic(Op::remainder);
    case O_LSH: return arithmetic(Op::shift_left);
    case O_RSH: return arithmetic(Op::shift_right);
    case O_AND: return arithmetic(Op::bit_and);
    case O_OR: return arithmetic(Op::bit_or);
    case O_XOR: return arithmetic(Op::bit_xor);
    case O_ADA: return arithmetic(Op::add_assign, Op::float_add_assign);
    case O_SBA: return arithmetic(Op::subtract_assign, Op::float_subtract_assign);
    case O_MUA: return arithmetic(Op::multiply_assign, Op::float_multiply_assign);
    case O_DVA: return arithmetic(Op::divide_assign, Op::float_divide_assign);
    case O_MOA: return arithmetic(Op::remainder_assign);
    case O_LSA: return arithmetic(Op::shift_left_assign);
    case O_RSA: return arithmetic(Op::shift_right_assign);
    case O_ANA: return arithmetic(Op::and_assign);
    case O_ORA: return arithmetic(Op::or_assign);
    case O_XRA: return arithmetic(Op::xor_assign);
    case O_INA: return arithmetic(Op::post_increment, Op::float_post_increment);
    case O_DEA: return arithmetic(Op::post_decrement, Op::float_post_decrement);
    case O_NEG: return arithmetic(Op::negate, Op::float_negate);
    case O_COM: return arithmetic(Op::complement);
    case O_EQ: return comparison(Op::equal);
    case O_NE: return comparison(Op::not_equal);
    case O_LT: return comparison(Op::less);
    case O_LE: return comparison(Op::less_equal);
    case O_GT: return comparison(Op::greater);
    case O_GE: return comparison(Op::greater_equal);
    default: return {};
    }
}

Op op_for(ExprKind kind, const BackendType* type)
{
    OperatorOps ops = ops_of(kind);
    Op op = type->fits_register() ? ops.integer
            : type->is_floating() ? ops.floating
            : type->is_int64()    ? ops.int64
                                  : Op::invalid;
    if (op == Op::invalid)
        internal_error();
    return op;
}

const BackendType* type_of(const ExprNode* expression)
{
    const BackendType* type = backend_type_of(expression->type);
    translator.fp_used |= type->is_floating();
    return type;
}

// An object read as another type, or a part of it.
BackendNode* reinterpret(BackendNode* object, const BackendType* type, int32_t offset = 0)
{
    if (!is_object(object))
        return make_indirect_node(type, make_address_node(object), offset);
    if (object->is_variable() && object->as<Leaf>().in_frame() && object->type == type && offset == 0)
        return object;
    return make_direct_ref(type, object, offset);
}

BackendNode* convert(BackendNode* value, const BackendType* type)
{
    if (value->type == type)
        return value;
    if (type->is_void())
        return make_unary_node(Op::convert, type, discard_value(value));
    if (value->type->is_void()) // a throw-expression, which never delivers
        return make_sequence(value, new_compiler_temporary(type));
    if (type->is_block() && value->is_integer_constant() && value->type->size != type->size)
        value = make_constant_node(value->value, type->size > 4 ? &types::int64 : &types::int32);
    if (type->is_block() || value->type->kind == ValueKind::structure)
        return reinterpret(value, type);
    if (value->type->kind == ValueKind::array || (value->type->kind == ValueKind::function && is_object(value)))
        value = make_address_node(value);
    return make_conversion_node(type, value);
}

// Operators care for the width of their operands but not for their sign, and the x87 takes reals of any precision.
BackendNode* adapt(BackendNode* value, const BackendType* type)
{
    const BackendType* source = value->type;
    bool agrees = type->is_floating()
                      ? source->is_floating()
                      : source->size == type->size && !source->is_floating() && source->is_block() == type->is_block();
    return agrees && !value->is_integer_constant() ? value : convert(value, type);
}

BackendNode* with_volatility(BackendNode* object, const ExprNode* expression)
{
    if (!expression->is_volatile() || object->op == Op::function)
        return object;
    object->flags.set(NodeFlag::is_volatile);
    mark_address_taken(object);
    return object;
}

BackendNode* translate_symbol(ExprNode* expression)
{
    SymbolRecord* symbol = expression->symbol->storage();
    const BackendType* type = type_of(expression);
    if (symbol->kind == SymbolKind::label)
        return persistent_label_of(symbol);

    Leaf* leaf = symbol->is_automatic() ? frame_leaf(symbol) : symbol_leaf_node(expression->symbol);
    if (leaf->op == Op::function && type->kind == ValueKind::function && expression->offset == 0)
        return leaf;
    return with_volatility(reinterpret(leaf, type, expression->offset), expression);
}

bool is_pointer_cast(const ExprNode* expression)
{
    return expression->kind == O_CAST && expression->type_kind() == TypeKind::near_pointer &&
           expression->left->type_kind() == TypeKind::near_pointer;
}

bool has_constant_operand(const ExprNode* expression)
{
    return expression->right->kind == O_ICON && type_of(expression)->size == types::int32.size;
}

// A term of an address: `index` times `factor`, plus `offset`. All of it wraps around at 32 bits.
struct AddressTerm {
    ExprNode* index;
    uint32_t factor = 1;
    uint32_t offset = 0;
};

AddressTerm split_address_term(ExprNode* expression)
{
    AddressTerm term{expression};
    for (;; term.index = term.index->left) {
        ExprKind kind = term.index->kind;
        if (kind == O_CAST) {
            const BackendType* source = type_of(term.index->left);
            if (source->is_integer() && source->size == 4 && type_of(term.index)->size == 4)
                continue;
        }
        if ((kind != O_ADD && kind != O_SUB && kind != O_MUL && kind != O_LSH) || !has_constant_operand(term.index) ||
            type_of(term.index->left)->size != 4)
            return term;

        auto constant = static_cast<uint32_t>(term.index->right->value);
        if (kind == O_ADD || kind == O_SUB)
            term.offset += (kind == O_ADD ? constant : -constant) * term.factor;
        else
            term.factor *= kind == O_MUL ? constant : 1u << (constant % 32);
    }
}

BackendNode* add_address_term(BackendNode* object, ExprNode* expression)
{
    check_stack_depth();
    const BackendType* type = object->type;
    if (expression->is_integer_constant())
        return reinterpret(object, type, static_cast<int32_t>(expression->value));

    // The folder gathers the subscripts of a matrix into one sum; apart, each can have its own scale.
    if (expression->kind == O_ADD && type_of(expression)->size == 4 && !expression->right->is_constant())
        return add_address_term(add_address_term(object, expression->left), expression->right);

    AddressTerm term = split_address_term(expression);
    BackendNode* reference = make_direct_ref(type, object, static_cast<int32_t>(term.offset));
    return make_indexed_node(reference, translate_as_type(&types::int32, term.index),
                             static_cast<int32_t>(term.factor));
}

// The object of the given type that `pointer` points to.
BackendNode* object_at(ExprNode* pointer, const BackendType* type)
{
    check_stack_depth();
    while (is_pointer_cast(pointer))
        pointer = pointer->left;
    if (pointer->kind == O_ADR)
        return reinterpret(translate(pointer->left), type);
    if (pointer->kind == O_ADD && pointer->type->is_pointer_or_reference()) {
        if (pointer->left->type->is_pointer_or_reference())
            return add_address_term(object_at(pointer->left, type), pointer->right);
        if (pointer->right->type->is_pointer_or_reference())
            return add_address_term(object_at(pointer->right, type), pointer->left);
    }
    return make_indirect_node(type, translate_as_type(&types::pointer, pointer));
}

BackendNode* translate_address(ExprNode* expression)
{
    BackendNode* object = translate(expression->left);
    if (object->op == Op::indirect_ref && object->offset == 0)
        return object->left;
    return make_address_node(object);
}

// An enumerator must come back unchanged from a field of its enumeration that has bits enough for all of them.
const BackendType* field_type_of(const ExprNode* field)
{
    const BackendType* type = type_of(field);
    if (!field->type->is_enum() || !type->is_signed)
        return type;
    for (const SymbolRecord* value = field->type->enumerators; value; value = value->next_enumerator)
        if (value->value < 0)
            return type;
    return type->size == types::uint8.size    ? &types::uint8
           : type->size == types::uint16.size ? &types::uint16
                                              : &types::uint32;
}

BitField bit_field_of(ExprNode* field)
{
    BackendNode* unit = translate(field->left);
    unit = with_volatility(make_direct_ref(unit->type, reinterpret(unit, unit->type), 0), field);
    return {unit, field->bit_offset, field->bit_width, field_type_of(field)};
}

// The processor looks only at the low byte of a shift count.
BackendNode* translate_shift_count(ExprNode* expression)
{
    BackendNode* count = translate(expression);
    if (!count->type->fits_register())
        return convert(count, &types::uint32);
    while (count->op == Op::convert && count->left->type->is_integer())
        count = count->left;
    return count;
}

bool is_shift(ExprKind kind)
{
    return kind == O_LSH || kind == O_RSH || kind == O_LSA || kind == O_RSA;
}

BackendNode* translate_field_assignment(ExprNode* expression)
{
    BitField field = bit_field_of(expression->left);
    ExprKind kind = expression->kind;
    if (kind == O_ASG)
        return field.store(translate(expression->right));
    Op operation = ops_of(plain_operator_of(kind)).integer;
    if (is_increment_kind(kind))
        return field.step(operation);
    return field.update(operation,
                        is_shift(kind) ? translate_shift_count(expression->right) : translate(expression->right));
}

BackendNode* translate_target(ExprNode* expression)
{
    BackendNode* target = translate(expression);
    if (target->op == Op::pseudo_register)
        return target;
    if (!is_object(target))
        return make_indirect_node(target->type, make_address_node(target));
    // Only a whole variable can be written in its register.
    if (target->op == Op::direct_ref)
        mark_address_taken(target);
    return target;
}

BackendNode* translate_assignment(ExprNode* expression)
{
    if (expression->left->kind == O_FLD)
        return translate_field_assignment(expression);

    ExprKind kind = expression->kind;
    BackendNode* target = translate_target(expression->left);
    const BackendType* type = target->type;
    if (is_shift(kind))
        return make_binary_node(op_for(kind, type), type, target, translate_shift_count(expression->right));

    BackendNode* value = translate(expression->right);
    if (kind != O_ASG && kind != O_COPY)
        return make_binary_node(op_for(kind, type), type, target, adapt(value, type));
    // A 64-bit result that comes back on the x87 stack is stored from there as it is.
    if (type->is_int64() && value->type->is_floating())
        return make_store(target, value);
    return make_store(target, type->is_floating() ? convert(value, type) : adapt(value, type));
}

BackendNode* translate_operator(ExprNode* expression)
{
    const BackendType* type = type_of(expression);
    BackendNode* left = translate(expression->left);
    if (type->is_void()) // what is left of an expression statement
        return expression->right ? make_sequence(left, translate(expression->right)) : left;

    Op op = op_for(expression->kind, type);
    if (!expression->right)
        return make_unary_node(op, type, adapt(left, type));
    if (is_shift(expression->kind))
        return make_binary_node(op, type, convert(left, type), translate_shift_count(expression->right));
    bool heeds_sign = op == Op::divide || op == Op::remainder || op == Op::divide64 || op == Op::remainder64;
    left = heeds_sign ? convert(left, type) : adapt(left, type);
    return make_binary_node(op, type, left, translate_as_type(type, expression->right));
}

// A conversion that loses no bits cannot make a value zero.
ExprNode* without_widening(ExprNode* expression)
{
    while (expression->kind == O_CAST && expression->type->is_integral() && expression->left->type->is_integral() &&
           type_of(expression)->size >= type_of(expression->left)->size)
        expression = expression->left;
    return expression;
}

bool tests_field_for_zero(ExprNode* comparison)
{
    return (comparison->kind == O_EQ || comparison->kind == O_NE) && comparison->right->is_integer_constant() &&
           comparison->right->value == 0 && without_widening(comparison->left)->kind == O_FLD;
}

// The operands of a comparison have the same type, but for retyping by the folder.
const BackendType* comparison_type(const BackendType* left, const BackendType* right)
{
    if (left->is_floating() || right->is_floating())
        return left->is_floating() ? left : right;
    const BackendType* wider = right->size > left->size ? right : left;
    return wider->is_block() || wider->kind == ValueKind::function ? &types::pointer : wider;
}

BackendNode* translate_comparison(ExprNode* expression)
{
    BackendNode* left = tests_field_for_zero(expression) ? bit_field_of(without_widening(expression->left)).in_place()
                                                         : translate(expression->left);
    BackendNode* right = translate(expression->right);
    if (right->is_integer_constant() && right->value == 0 && left->type->fits_register())
        right = make_constant_node(0, left->type);

    const BackendType* type = comparison_type(left->type, right->type);
    left = type->is_floating() ? adapt(left, type) : convert(left, type);
    return make_binary_node(op_for(expression->kind, type), &types::int32, left, adapt(right, type));
}

BackendNode* translate_logical(ExprNode* expression)
{
    BackendNode* left = translate_condition(expression->left);
    if (expression->kind == O_NOT)
        return make_unary_node(Op::logical_not, &types::int32, left);
    Op op = expression->kind == O_LAND ? Op::logical_and : Op::logical_or;
    return make_binary_node(op, &types::int32, left, translate_condition(expression->right));
}

BackendNode* translate_conditional(ExprNode* expression)
{
    const BackendType* type = type_of(expression);
    BackendNode* condition = translate_condition(expression->left);
    BackendNode* if_true = convert(translate(expression->right->left), type);
    BackendNode* if_false = convert(translate(expression->right->right), type);
    return make_binary_node(Op::conditional, type, condition, make_binary_node(Op::cell, type, if_true, if_false));
}

BackendNode* translate_sequence(ExprNode* expression)
{
    BackendNode* first = translate(expression->left);
    BackendNode* second = translate(expression->right);
    if (expression->kind == O_SEQ || first->type->is_void())
        return make_sequence(first, second);
    return make_binary_node(Op::first_of_sequence, first->type, first, discard_value(second));
}

BackendNode* translate_arguments(ExprNode* list)
{
    BackendNode* cells = nullptr;
    for (BackendNode** tail = &cells; list; tail = &(*tail)->right) {
        bool is_last = list->kind != O_ARG;
        *tail = make_arg_cell(translate(is_last ? list : list->left), nullptr);
        list = is_last ? nullptr : list->right;
    }
    return cells;
}

// The function's leaf when it is known, else its address.
BackendNode* translate_callee(ExprNode* function)
{
    if (function->kind == O_ID && function->symbol->kind == SymbolKind::intrinsic) {
        Leaf* leaf = new_node<Leaf>(Op::intrinsic, type_of(function));
        leaf->intrinsic = static_cast<Intrinsic>(function->symbol->value);
        return leaf;
    }
    BackendNode* callee = translate(function);
    if (!function->type->is_function())
        return callee;
    if (callee->op == Op::indirect_ref && callee->offset == 0)
        return callee->left;
    if (callee->op == Op::direct_ref && callee->offset == 0 && callee->left->op == Op::function)
        return callee->left;
    return callee->op == Op::function ? callee : make_address_node(callee);
}

// A callee that is loaded from a table to which the first argument points.
BackendNode* simplify_call_target(BackendNode* call)
{
    BackendNode* slot = call->left;
    if (call->protocol == CallProtocol::left_to_right || !call->right || slot->op != Op::indirect_ref ||
        slot->offset % 4 != 0 || slot->left->op != Op::indirect_ref)
        return slot;
    BackendNode* table = slot->left;
    BackendNode* object = call->right->left;
    if (!object->type->is_pointer() || has_effects(slot) || !same_tree(table->left, object))
        return slot;

    auto* target = new_node<VirtualSlot>(Op::virtual_slot, call_conv_backend_type(call->protocol));
    target->table_pointer_offset = table->offset;
    target->slot_offset = slot->offset;
    return target;
}

BackendNode* translate_call(ExprNode* expression)
{
    const TypeRecord* signature = expression->left->type;
    if (signature->is_pointer_or_reference())
        signature = signature->base;
    if (!signature->is_function())
        internal_error();

    BackendNode* callee = translate_callee(expression->left);
    Op op = callee->op == Op::intrinsic ? Op::intrinsic_call : Op::call;
    BackendNode* call = make_binary_node(op, type_of(expression), callee, translate_arguments(expression->right));
    call->protocol = backend_type_of(signature)->protocol;
    call->left = simplify_call_target(call);

    // A real that is returned has to come off the x87 stack even when the call has been retyped as void.
    if (const BackendType* result = backend_type_of(signature->return_type()); result->is_floating())
        call->type = result;
    return call;
}

BackendNode* translate_bound_argument(ExprNode* expression)
{
    Leaf* object = new_argument_temporary(expression->symbol);
    return make_binary_node(Op::sequence, object->type, discard_value(translate(expression->left)), object);
}

// Lowering and inline expansion can leave operators on constants behind.
ExprNode* fold_leftover(ExprNode* expression)
{
    if (expression->left->is_constant() && (!expression->right || expression->right->is_constant()))
        return fold_constant_operands(expression);
    return expression;
}

BackendNode* translate_constant(ExprNode* expression)
{
    const BackendType* type = type_of(expression);
    if (expression->kind == O_FCON)
        return make_real_node(expression->real(), type->is_floating() ? type : &types::float80);
    return make_constant_node(expression->value, type->fits_register() || type->is_int64() ? type : &types::int32);
}

BackendNode* translate_by_kind(ExprNode* expression)
{
    switch (expression->kind) {
    case O_ID:
    case O_AUTO:
    case O_PARAM: return translate_symbol(expression);
    case O_REG: return make_pseudo_register_leaf(expression->register_number, type_of(expression));
    case O_ICON:
    case O_LCON:
    case O_FCON: return translate_constant(expression);
    case O_NOP:
    case O_NON_ZERO:
    case O_CAST: return translate(expression->left);
    case O_IND: return with_volatility(object_at(expression->left, type_of(expression)), expression);
    case O_ADR: return translate_address(expression);
    case O_FLD: return bit_field_of(expression).read();
    case O_LAND:
    case O_LOR:
    case O_NOT: return translate_logical(expression);
    case O_QUES: return translate_conditional(expression);
    case O_SEQ:
    case O_LSEQ: return translate_sequence(expression);
    case O_CALL: return translate_call(expression);
    case O_PARAM_CPP: return translate_bound_argument(expression);
    case O_COPY:
    case O_INA:
    case O_DEA: return translate_assignment(expression);
    default: break;
    }
    if (is_assignment_kind(expression->kind))
        return translate_assignment(expression);
    if (ops_of(expression->kind).integer == Op::invalid)
        internal_error();
    expression = fold_leftover(expression);
    if (expression->is_constant())
        return translate_constant(expression);
    return is_comparison_kind(expression->kind) ? translate_comparison(expression) : translate_operator(expression);
}

// Each rule gives the type that is natural to it; here that becomes the type that the front end asks for.
BackendNode* translate(ExprNode* expression)
{
    check_stack_depth();
    BackendNode* node = translate_by_kind(expression);
    bool is_designator = node->op == Op::function || node->op == Op::code_label;
    const BackendType* type = type_of(expression);
    // What is left of a cast to the same floating type takes away the extra precision that the x87 may have given.
    if (expression->kind == O_CAST && node->type == type && type->is_floating())
        return make_unary_node(Op::convert, type, node);
    return is_designator && expression->kind != O_CAST ? node : convert(node, type);
}

} // namespace

BackendNode* translate_expression(ExprNode* expression)
{
    if (!diagnostics.errors_reported)
        return translate(expression);
    return expression->type->is_void() ? new_node(Op::nothing) : make_constant_node(0, &types::int16);
}

BackendNode* translate_condition(ExprNode* expression)
{
    if (diagnostics.errors_reported)
        return make_constant_node(0);
    expression = without_widening(expression);
    BackendNode* value = expression->kind == O_FLD ? bit_field_of(expression).in_place() : translate(expression);
    if (value->type->is_block() || value->type->kind == ValueKind::function)
        value = convert(value, &types::pointer);
    return make_condition_value(value);
}

BackendNode* translate_as_type(const BackendType* type, ExprNode* expression)
{
    return adapt(translate_expression(expression), type);
}

} // namespace qz::backend

bool qz::backend_uses_floating_point()
{
    return backend::translator.fp_used;
}
