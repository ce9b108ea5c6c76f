// Conversions between the arithmetic types. Narrowing costs nothing, since the low bytes of a value are where the value
// is; the x87 converts integers only from memory; and the way back is the run-time library's, because it must truncate.
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/options/options.h"

namespace qz::backend {
namespace {

constexpr long double two_to_the_63 = 0x1p63L;

// Without fast floating point, a value that is converted to a type must not keep more precision than the type has.
Operand round_to(const BackendType* type)
{
    return CONFIG.fast_floating_point || type->size == types::float80.size ? Operand::on_x87()
                                                                           : into_memory(Operand::on_x87(), type);
}

Operand float_to_integer(const BackendNode& node, RegisterMask wanted)
{
    push_fpu_operand(gen_node(node.left));
    require_free(caller_saved_registers);
    gen_helper_call(node.type->is_int64() && !node.type->is_signed ? "__ftoul" : "__ftol");
    return narrow(take_register_pair(), node.type, wanted);
}

void load_integer(const Operand& value, const BackendType* type)
{
    Operand memory = into_memory(value, type);
    emit_fild_operand(memory);
    release(memory);
}

// FILD knows only signed integers, so a value is made signed by widening it or, at 64 bits, by shifting its range.
Operand integer_to_float(const BackendNode& node)
{
    const BackendType* from = node.left->type;
    Operand value = gen_node(node.left);
    if (from->size == 1 || (from->size == 2 && !from->is_signed)) {
        load_integer(widen(value, from->is_signed, any_register), &types::int32);
    } else if (from->is_signed) {
        load_integer(value, from);
    } else if (from->is_int64()) {
        value = into_register_pair(value);
        emit_alu(Alu::sub, edx, INT32_MIN);
        load_integer(value, from);
        emit_fpu_arith_operand(FloatOp::add, add_pool_constant(two_to_the_63, &types::float64));
    } else {
        Operand wide = alloc_frame_temporary(8);
        value = into_register(value);
        emit_move(wide.low_half(), value);
        emit_move(wide.high_half(), Operand::constant(0));
        release(value);
        emit_fild_operand(wide);
    }
    return from->size >= node.type->size ? round_to(node.type) : Operand::on_x87();
}

// What the x87 has computed may have more precision than its type; what is read from memory has not.
bool is_read_from_memory(const BackendNode* node)
{
    while (node->op == Op::direct_ref)
        node = node->left;
    return node->is_leaf() || node->is_constant() || node->op == Op::indirect_ref || node->op == Op::indexed_ref;
}

// A conversion to the same type stands for a cast, which rounds.
Operand float_to_float(const BackendNode& node)
{
    bool is_same_size = node.type->size == node.left->type->size;
    bool rounds = node.type->size < node.left->type->size || (is_same_size && !is_read_from_memory(node.left));
    Operand value = gen_node(node.left);
    if (is_same_size && !rounds)
        return value;
    push_fpu_operand(value);
    return rounds ? round_to(node.type) : Operand::on_x87();
}

Operand integer_to_int64(const BackendNode& node)
{
    const BackendType* from = node.left->type;
    Operand value = gen_node(node.left, Register::eax);
    if (value.is_constant())
        return Operand::constant(wrap_to_type(value.displacement, from), 8);
    if (from->size < 4)
        widen(value, from->is_signed, Register::eax);
    else
        into_scratch(value, Register::eax);

    take_register(Register::edx);
    if (from->is_signed)
        emit_code(opcode::cdq);
    else
        emit_move(edx, Operand::constant(0));
    return Operand::in_pair();
}

} // namespace

Operand widen(const Operand& narrow, bool is_signed, RegisterMask allowed, RegisterMask wanted)
{
    if (narrow.is_constant()) {
        const BackendType type{ValueKind::integer, narrow.size, is_signed};
        return into_scratch(Operand::constant(wrap_to_type(narrow.displacement, &type)), allowed, wanted);
    }

    release(narrow);
    RegisterMask in_place = narrow.is_register() ? wanted & narrow.base & free_registers() : RegisterMask{};
    Operand wide = Operand::in(take_register(allowed, in_place.any() ? in_place : wanted));
    if (is_signed || narrow.size != 1) {
        emit_extend(wide.base, narrow, is_signed);
    } else if (narrow.is_register()) {
        emit_move(wide, narrow);
        emit_alu(Alu::bit_and, wide, UINT8_MAX);
    } else if (byte_registers.has(wide.base) && !narrow.registers().has(wide.base)) {
        emit_move(wide, Operand::constant(0));
        emit_move(wide.resized(1), narrow);
    } else {
        emit_extend(wide.base, narrow, false);
    }
    return wide;
}

Operand narrow(const Operand& wide, const BackendType* type, RegisterMask wanted)
{
    if (wide.size == type->size || wide.is_memory())
        return wide.resized(type->size);
    if (wide.is_constant())
        return Operand::constant(wrap_to_type(wide.displacement, type), type->size);
    if (wide.is_pair()) {
        release(edx);
        return eax.resized(type->size);
    }
    return into_register(wide, type->size == 1 ? byte_registers : any_register, wanted).resized(type->size);
}

Operand gen_conversion(const BackendNode& node, RegisterMask wanted)
{
    const BackendType* from = node.left->type;
    const BackendType* to = node.type;
    if (to->is_void()) {
        gen_side_effects(node.left);
        return {};
    }
    if (from->is_floating())
        return to->is_floating() ? float_to_float(node) : float_to_integer(node, wanted);
    if (to->is_floating())
        return integer_to_float(node);
    if (to->size <= from->size)
        return narrow(gen_node(node.left, wanted), to, wanted);
    if (to->is_int64())
        return integer_to_int64(node);
    if (!to->fits_register() || from->size == 0)
        internal_error();
    return widen(gen_node(node.left, wanted), from->is_signed, any_register, wanted).resized(to->size);
}

} // namespace qz::backend
