// Reading and writing bit fields. An update touches its container several times, so whatever has effects, in the
// address or in the value, is evaluated into a temporary beforehand.
#include "compiler/backend/tree/bit_fields.h"

#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/frame.h"

namespace qz::backend {
namespace {

const BackendType* container_type(int bits)
{
    return bits <= 8 ? &types::uint8 : bits <= 16 ? &types::uint16 : bits <= 32 ? &types::uint32 : &types::uint64;
}

// Applies a 32-bit operator or compound assignment, or its 64-bit twin when `left` is that wide.
BackendNode* apply(Op op, BackendNode* left, BackendNode* right)
{
    return make_binary_node(left->type->is_int64() ? int64_op(op) : op, left->type, left, right);
}

BackendNode* apply_mask(Op op, BackendNode* left, uint64_t mask)
{
    return apply(op, left, make_constant_node(static_cast<int64_t>(mask), left->type));
}

BackendNode* shift(Op op, BackendNode* value, int count)
{
    return count == 0 ? value : apply(op, value, make_constant_node(count));
}

// Cheap enough to evaluate again and again.
bool is_simple_operand(const BackendNode* node)
{
    if (node->op == Op::indexed_ref)
        return node->left->is_variable() && node->right->is_variable() && !node->right->is_volatile();
    return node->left->is_variable() && (node->op == Op::direct_ref || !node->left->is_volatile());
}

} // namespace

BitField::BitField(BackendNode* unit, int bit_offset, int width, const BackendType* type) : type_(type), width_(width)
{
    int first_byte = bit_offset / 8;
    int last_byte = (bit_offset + width - 1) / 8;
    // A container wider than two bytes starts with the unit, where it cannot reach past the unit's end.
    if (last_byte - first_byte > 1 && bit_offset + width <= 64)
        first_byte = 0;
    shift_ = bit_offset - 8 * first_byte;
    if (shift_ + width > 64)
        internal_error();
    container_ = make_direct_ref(container_type(shift_ + width), unit, first_byte);
    mark_address_taken(container_);
}

const BackendType* BitField::work_type(bool is_signed) const
{
    if (container_->type->is_int64())
        return is_signed ? &types::int64 : &types::uint64;
    return is_signed ? &types::int32 : &types::uint32;
}

// An incidental read is one that the program does not ask for unless it uses the value.
BackendNode* BitField::container(Access access) const
{
    BackendNode* copy = copy_tree(container_);
    if (access == Access::incidental)
        copy->flags.clear(NodeFlag::is_volatile);
    return copy;
}

BackendNode* BitField::extract(const BackendType* result, Access access) const
{
    BackendNode* bits = make_conversion_node(work_type(type_->is_signed), container(access));
    if (type_->is_signed) {
        int total = 8 * bits->type->size;
        bits = shift(Op::shift_right, shift(Op::shift_left, bits, total - width_ - shift_), total - width_);
    } else {
        bits = apply_mask(Op::bit_and, shift(Op::shift_right, bits, shift_), mask());
    }
    return make_conversion_node(result, bits);
}

BackendNode* BitField::merge(BackendNode* value) const
{
    BackendNode* bits = apply_mask(Op::bit_and, make_conversion_node(work_type(false), value), mask());
    bits = make_conversion_node(container_->type, shift(Op::shift_left, bits, shift_));
    BackendNode* others = apply_mask(Op::bit_and, container(), ~(mask() << shift_));
    return make_store(container(), apply(Op::bit_or, others, bits));
}

BackendNode* BitField::merge_constant(uint64_t value) const
{
    if (value == 0)
        return apply_mask(Op::and_assign, container(), ~(mask() << shift_));
    if (value == mask())
        return apply_mask(Op::or_assign, container(), mask() << shift_);
    BackendNode* others = apply_mask(Op::bit_and, container(), ~(mask() << shift_));
    return make_store(container(), apply_mask(Op::bit_or, others, value << shift_));
}

// The operation happens in the type to which the field promotes: `int` whenever that holds all of its values.
BackendNode* BitField::combine(Op operation, BackendNode* operand) const
{
    bool is_logical = is_between(operation, Op::bit_and, Op::bit_xor);
    if (is_logical && operand->is_integer_constant()) {
        uint64_t bits = (static_cast<uint64_t>(operand->value) & mask()) << shift_;
        if (operation == Op::bit_and)
            bits |= ~(mask() << shift_);
        return apply_mask(compound_op(operation), container(), bits);
    }

    const BackendType* promoted = type_->is_int64() || width_ >= 32 ? type_ : &types::int32;
    if (operation < Op::shift_left)
        operand = make_conversion_node(promoted, operand);
    return merge(apply(operation, extract(promoted, Access::incidental), operand));
}

BackendNode* BitField::evaluate_first(BackendNode* value)
{
    if (!has_effects(value))
        return value;
    Leaf* temporary = new_compiler_temporary(value->type);
    BackendNode* store = make_store(temporary, value);
    preparation_ = preparation_ ? make_sequence(preparation_, store) : store;
    return temporary;
}

void BitField::fix_address()
{
    if (is_simple_operand(container_))
        return;
    const BackendType* type = container_->type;
    NodeFlags flags = container_->flags;
    Leaf* address = new_compiler_temporary(&types::pointer);
    preparation_ = make_store(address, make_address_node(container_));
    container_ = make_indirect_node(type, address);
    container_->flags = flags;
}

BackendNode* BitField::after_preparation(BackendNode* value) const
{
    return preparation_ ? make_sequence(preparation_, value) : value;
}

BackendNode* BitField::read()
{
    return extract(type_, Access::as_declared);
}

BackendNode* BitField::in_place()
{
    return apply_mask(Op::bit_and, container_, mask() << shift_);
}

BackendNode* BitField::store(BackendNode* value)
{
    fix_address();
    if (!value->is_integer_constant()) {
        BackendNode* store = merge(evaluate_first(value));
        return after_preparation(make_sequence(store, extract(type_, Access::incidental)));
    }
    uint64_t bits = static_cast<uint64_t>(value->value) & mask();
    bool is_negative = type_->is_signed && bits >> (width_ - 1);
    BackendNode* result = make_constant_node(static_cast<int64_t>(is_negative ? bits | ~mask() : bits), type_);
    return after_preparation(make_sequence(merge_constant(bits), result));
}

BackendNode* BitField::update(Op operation, BackendNode* operand)
{
    fix_address();
    BackendNode* store = combine(operation, evaluate_first(operand));
    return after_preparation(make_sequence(store, extract(type_, Access::incidental)));
}

BackendNode* BitField::step(Op operation)
{
    fix_address();
    BackendNode* store = discard_value(combine(operation, make_constant_node(1)));
    return after_preparation(make_binary_node(Op::first_of_sequence, type_, extract(type_, Access::incidental), store));
}

} // namespace qz::backend
