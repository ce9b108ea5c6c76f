// The functions that the code generator expands itself: `__emit__`, `abs`, `geninterrupt`, `alloca`, `strcmp` and
// `strcpy`.
#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/object/string_pool.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

const BackendNode* only_argument(const BackendNode& call)
{
    if (!call.right || call.right->right)
        report_fatal(Message::bad_intrinsic_call);
    return call.right->left;
}

// The first argument in EAX, the second in EDX.
void gen_pair_arguments(const BackendNode& call)
{
    const BackendNode* first = call.right;
    if (!first || !first->right || first->right->right || first->left->type->size != 4 ||
        first->right->left->type->size != 4)
        report_fatal(Message::bad_intrinsic_call);
    gen_operands_into(first->left, Register::eax, first->right->left, Register::edx);
    take_register(Register::ecx);
}

// An `int` takes as few bytes as its value allows, so that opcodes can be written as plain numbers.
void emit_constant_data(const BackendNode& constant)
{
    const BackendType* type = constant.type;
    if (type->is_floating()) {
        std::array<int32_t, 3> dwords = float_constant_dwords(constant, type);
        return emit_code_bytes({reinterpret_cast<const uint8_t*>(dwords.data()), static_cast<size_t>(type->size)});
    }
    if (type->is_int64()) {
        emit_code_dword(constant.low());
        return emit_code_dword(constant.high());
    }
    auto value = static_cast<uint32_t>(constant.low());
    bool is_int = type->size == 4 && type->is_signed;
    emit_immediate(!is_int ? type->size : value <= UINT8_MAX ? 1 : value <= UINT16_MAX ? 2 : 4, constant.low());
}

// The address of a variable in the frame is its offset there.
void emit_address_data(const BackendNode* object)
{
    int64_t offset = 0;
    for (; object->op == Op::direct_ref; object = object->left)
        offset += object->offset;
    if (!object->is_leaf() || object->op == Op::pseudo_register)
        report_fatal(Message::illegal_emit_parameter);
    Operand place = leaf_operand(object->as<Leaf>()).part(static_cast<int32_t>(offset));
    if (place.symbol)
        emit_symbol_dword(place.symbol, place.displacement);
    else
        emit_code_dword(place.displacement);
}

void gen_emit(const BackendNode& call)
{
    size_t item = begin_data_item(ItemKind::inline_data);
    for (const BackendNode* cell = call.right; cell; cell = cell->right) {
        const BackendNode* argument = cell->left;
        if (argument->is_constant())
            emit_constant_data(*argument);
        else if (argument->op == Op::address_of)
            emit_address_data(argument->left);
        else
            report_fatal(Message::illegal_emit_parameter);
    }
    end_data_item(item);
}

void gen_absolute(const BackendNode* argument)
{
    if (!argument->type->fits_register())
        report_fatal(Message::bad_intrinsic_call);
    Operand value = gen_node(argument, Register::eax);
    if (value.size < 4)
        widen(value, argument->type->is_signed, Register::eax);
    else
        into_scratch(value, Register::eax);
    require_free(Register::edx);
    emit_code(opcode::cdq);
    emit_alu(Alu::bit_xor, eax, edx);
    emit_alu(Alu::sub, eax, edx);
}

void gen_interrupt(const BackendNode* number)
{
    if (!number->is_integer_constant())
        report_fatal(Message::bad_intrinsic_call);
    constexpr int64_t breakpoint_interrupt = 3; // the one interrupt with an instruction of one byte
    if (number->value == breakpoint_interrupt)
        emit_code(opcode::breakpoint);
    else
        emit_code(opcode::interrupt, number->value);
}

// The routine moves what the expression has pushed so far below the new block, and is told how much that is.
void gen_allocation(const BackendNode* size)
{
    if (!size->type->fits_register())
        report_fatal(Message::bad_intrinsic_call);
    emit_push(Operand::constant(-encoder.esp_adjustment / 4));
    push_argument(size);
    require_free(caller_saved_registers);
    gen_helper_call("___alloca_helper", 4);
    emit_pop(ecx);
    take_register(Register::eax);
}

// -1, 0 or 1 from the flags of an unsigned comparison.
void gen_string_comparison_value(const BackendNode& call)
{
    gen_string_comparison(call);
    take_register(Register::eax);
    emit_set(Condition::ne, cl);
    emit_alu(Alu::sbb, eax, eax);
    emit_alu(Alu::bit_or, al, cl);
}

// The bytes of a string literal up to its first zero, that included; 0 when the argument is no literal.
int32_t literal_length(const BackendNode* argument)
{
    if (argument->op != Op::address_of || argument->left->op != Op::direct_ref ||
        argument->left->left->op != Op::string_pool)
        return 0;
    std::span<const uint8_t> pool = string_pool_bytes();
    std::span<const uint8_t> rest = pool.subspan(std::min<size_t>(argument->left->offset, pool.size()));
    auto end = std::find(rest.begin(), rest.end(), 0);
    return end == rest.end() ? 0 : static_cast<int32_t>(end - rest.begin() + 1);
}

// From the string at EDX to EAX, which is kept.
void emit_measured_copy()
{
    emit_move(edi, edx);
    emit_move(esi, eax);
    emit_move(eax, Operand::constant(0));
    emit_move(ecx, Operand::constant(-1));
    emit_code(opcode::repne, opcode::scasb);
    emit_unary(Unary::bit_not, ecx);
    emit_alu(Alu::sub, edi, ecx);
    emit_exchange(Register::edi, esi);
    emit_move(eax, edi);
    emit_move(edx, ecx);
    emit_shift(Shift::right_logical, ecx, 2);
    emit_code(opcode::rep, opcode::movsd);
    emit_move(ecx, edx);
    emit_alu(Alu::bit_and, ecx, 3);
    emit_code(opcode::rep, opcode::movsb);
}

void gen_string_copy(const BackendNode& call)
{
    gen_pair_arguments(call);
    if (CONFIG.check_pointers)
        check_string_copy(eax, edx);

    RegisterMask saved = string_registers - free_registers();
    scratch.touched |= string_registers;
    push_registers(saved);
    if (int32_t length = literal_length(call.right->right->left)) {
        emit_move(edi, eax);
        emit_move(esi, edx);
        emit_block_move(length);
    } else {
        emit_measured_copy();
    }
    pop_registers(saved);
    release_registers({Register::edx, Register::ecx});
}

} // namespace

// Two characters in each round.
void gen_string_comparison(const BackendNode& node)
{
    gen_pair_arguments(node);
    CodeLabel* top = new_code_label();
    CodeLabel* end = new_code_label();
    auto compare_characters = [&](int32_t offset) {
        emit_move(cl, Operand::at(Register::eax, offset, 1));
        emit_alu(Alu::cmp, cl, Operand::at(Register::edx, offset, 1));
        emit_conditional_jump(Condition::ne, end);
    };

    place_code_label(top);
    compare_characters(0);
    emit_test(cl, cl);
    emit_conditional_jump(Condition::e, end);
    compare_characters(1);
    emit_add_immediate(eax, 2);
    emit_add_immediate(edx, 2);
    emit_test(cl, cl);
    emit_conditional_jump(Condition::ne, top);
    place_code_label(end);
    release_registers(caller_saved_registers);
}

Operand gen_intrinsic(const BackendNode& node)
{
    switch (node.left->as<Leaf>().intrinsic) {
    case Intrinsic::emit:
        gen_emit(node);
        take_register(Register::eax);
        break;
    case Intrinsic::interrupt:
        gen_interrupt(only_argument(node));
        take_register(Register::eax);
        break;
    case Intrinsic::absolute: gen_absolute(only_argument(node)); break;
    case Intrinsic::allocate: gen_allocation(only_argument(node)); break;
    case Intrinsic::compare_strings: gen_string_comparison_value(node); break;
    case Intrinsic::copy_string: gen_string_copy(node); break;
    }
    // The program declares these functions itself, and may have given them any type.
    if (node.type->fits_register())
        return eax.resized(node.type->size);
    if (!node.type->is_void())
        report_fatal(Message::bad_intrinsic_call);
    release(eax);
    return {};
}

} // namespace qz::backend
