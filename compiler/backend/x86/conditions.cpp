// Conditions. A comparison is generated into the flags, and its result is the condition code that then holds; `&&`,
// `||` and `!` are nothing but jumps. Only where a truth value is needed as a number is it made into one.
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/base/compilation.h"

#include <optional>

namespace qz::backend {
namespace {

// The bits of the processor's flag word that a single condition tests.
constexpr int64_t carry_flag = 0x001, parity_flag = 0x004, zero_flag = 0x040, sign_flag = 0x080, overflow_flag = 0x800;

bool is_equality(Condition condition)
{
    return condition == Condition::e || condition == Condition::ne;
}

bool is_int64_comparison(const BackendNode& node)
{
    return is_between(node.op, Op::equal64, Op::greater_equal64);
}

// Whether the node is best tested by jumps, because no single condition code tells its result.
bool takes_several_jumps(const BackendNode& node)
{
    if (node.op == Op::logical_not)
        return takes_several_jumps(*node.left);
    return node.op == Op::logical_and || node.op == Op::logical_or || is_int64_comparison(node);
}

bool is_integer_widening(const BackendNode& node)
{
    return node.op == Op::convert && node.left->type->fits_register() && node.left->type->size <= node.type->size;
}

// After an addition or a shift, carry and overflow say nothing of how the result compares with zero.
std::optional<Condition> after_arithmetic(Condition wanted)
{
    switch (wanted) {
    case Condition::e:
    case Condition::be: return Condition::e;
    case Condition::ne:
    case Condition::a: return Condition::ne;
    case Condition::l: return Condition::s;
    case Condition::ge: return Condition::ns;
    default: return std::nullopt;
    }
}

// The instruction that computed a value has often compared it with zero as well.
std::optional<Condition> condition_from_last_instruction(const Operand& value, Condition wanted)
{
    const FlagsNote& note = encoder.flags;
    if (note.code_offset != code_offset() || note.item_count != code_buffer.code.items.size() || note.result != value)
        return std::nullopt;
    return note.logical ? wanted : after_arithmetic(wanted);
}

// `_FLAGS & bit` is a condition as it stands.
std::optional<Condition> processor_flag_condition(const BackendNode* node, int64_t bit)
{
    while (node->op == Op::convert || node->op == Op::direct_ref)
        node = node->left;
    if (node->op != Op::pseudo_register || node->as<Leaf>().pseudo != PseudoRegister::flags)
        return std::nullopt;
    switch (bit) {
    case carry_flag: return Condition::b;
    case parity_flag: return Condition::p;
    case zero_flag: return Condition::e;
    case sign_flag: return Condition::s;
    case overflow_flag: return Condition::o;
    default: return std::nullopt;
    }
}

// Returns the condition that holds when any of the bits is set. One byte is tested when that has them all.
Condition test_with_constant(const BackendNode* node, const BackendNode& mask)
{
    if (std::optional<Condition> flag = processor_flag_condition(node, mask.value))
        return *flag;
    auto bits = static_cast<uint32_t>(mask.value) & (UINT32_MAX >> (32 - 8 * node->type->size));
    while (bits <= UINT8_MAX && is_integer_widening(*node))
        node = node->left;

    Operand value = gen_node(node);
    if (value.is_immediate())
        value = into_register(value);
    int byte = bits ? std::countr_zero(bits) / 8 : 0;
    Operand byte_mask = Operand::constant(bits >> 8 * byte);
    bool in_one_byte = (bits >> 8 * byte) <= UINT8_MAX;
    if (in_one_byte && value.is_memory() && !node->is_volatile()) {
        emit_test(value.part(byte, 1), byte_mask);
    } else if (in_one_byte && value.is_register() && byte == 0 && byte_registers.has(value.base)) {
        emit_test(value.resized(1), byte_mask);
    } else if (in_one_byte && value.is_register() && byte == 1 && byte_registers.has(value.base)) {
        emit_high_byte_test(value.base, byte_mask.displacement);
    } else {
        emit_test(value, Operand::constant(bits));
    }
    release(value);
    return Condition::ne;
}

// Brings two operands into a form that CMP and TEST accept. Returns whether they have changed places.
bool arrange_for_comparison(OperandPair& operands)
{
    bool exchange = operands.left.is_immediate() || (operands.left.is_memory() && operands.right.is_register());
    if (exchange)
        std::swap(operands.left, operands.right);
    if (operands.left.is_immediate() || (operands.left.is_memory() && operands.right.is_memory()))
        operands.left = into_register(operands.left);
    return exchange;
}

Condition test_common_bits(const BackendNode& node)
{
    if (node.right->is_constant())
        return test_with_constant(node.left, *node.right);
    if (node.left->is_constant())
        return test_with_constant(node.right, *node.left);

    OperandPair operands = gen_binary_operands(node.left, node.right);
    arrange_for_comparison(operands);
    if (operands.right.is_memory())
        std::swap(operands.left, operands.right);
    emit_test(operands.left, operands.right);
    release(operands.left);
    release(operands.right);
    return Condition::ne;
}

Condition gen_compare(const BackendNode& node);

Condition as_unsigned(Condition condition)
{
    switch (condition) {
    case Condition::l: return Condition::b;
    case Condition::le: return Condition::be;
    case Condition::g: return Condition::a;
    case Condition::ge: return Condition::ae;
    default: return condition;
    }
}

// Returns the condition that holds when `wanted` holds between the node and zero.
Condition compare_with_zero(const BackendNode* node, Condition wanted)
{
    check_stack_depth();
    for (; node->op == Op::sequence; node = node->right)
        gen_side_effects(node->left);

    if (is_equality(wanted)) {
        auto as_wanted = [&](Condition if_true) { return wanted == Condition::ne ? if_true : negated(if_true); };
        if (node->op == Op::bit_and)
            return as_wanted(test_common_bits(*node));
        if (is_between(node->op, Op::equal, Op::float_greater_equal))
            return as_wanted(gen_compare(*node));
        if (node->op == Op::logical_not)
            return compare_with_zero(node->left, negated(wanted));
        if (is_integer_widening(*node))
            return compare_with_zero(node->left, wanted);
    }
    if (node->op == Op::intrinsic_call && node->left->as<Leaf>().intrinsic == Intrinsic::compare_strings &&
        (is_equality(wanted) || wanted >= Condition::l)) {
        gen_string_comparison(*node);
        return as_unsigned(wanted);
    }

    Operand value = gen_node(node);
    std::optional<Condition> known =
        node->is_volatile() ? std::nullopt : condition_from_last_instruction(value, wanted);
    if (!known) {
        value = value.is_immediate() ? into_register(value) : load_saved_free_register(value);
        if (value.is_register())
            emit_test(value, value);
        else
            emit_alu(Alu::cmp, value, 0);
    }
    release(value);
    return known.value_or(wanted);
}

Condition gen_compare(const BackendNode& node)
{
    if (node.op >= Op::float_equal)
        return compare_floats(node);
    Condition condition = comparison_condition(node.op, node.left->type->is_signed);
    if (node.right->is_constant() && node.right->value == 0)
        return compare_with_zero(node.left, condition);

    OperandPair operands = gen_binary_operands(node.left, node.right);
    if (arrange_for_comparison(operands))
        condition = exchanged(condition);
    auto [left, right] = operands;
    if (right.is_immediate())
        left = load_saved_free_register(left);
    else
        right = load_saved_free_register(right);

    // INC and DEC set every flag that a signed comparison looks at, and are shorter.
    if (is_scratch(left) && left.size == 4 && node.left->type->is_signed &&
        (right.is_constant(1) || right.is_constant(-1)))
        emit_add_immediate(left, -right.displacement);
    else
        emit_alu(Alu::cmp, left, right);
    release(left);
    release(right);
    return condition;
}

void jump_on_int64_comparison(CodeLabel* label, const BackendNode& node, bool sense)
{
    auto [high, low, decided] = compare_int64(node);
    if (high == low) {
        place_code_label(decided);
        return emit_conditional_jump(sense ? high : negated(high), label);
    }
    CodeLabel* skip = new_code_label();
    emit_conditional_jump(sense ? low : negated(low), label);
    emit_jump(skip);
    place_code_label(decided);
    emit_conditional_jump(sense ? high : negated(high), label);
    place_code_label(skip);
}

// Jumps if the truth of the node is `sense`.
void jump_if(bool sense, CodeLabel* label, const BackendNode* node)
{
    check_stack_depth();
    switch (node->op) {
    case Op::condition_leaf: begin_statement_registers(node->as<Statement>()); return jump_if(sense, label, node->left);
    case Op::logical_not: return jump_if(!sense, label, node->left);
    case Op::sequence: gen_side_effects(node->left); return jump_if(sense, label, node->right);
    case Op::constant:
        if ((node->value != 0) == sense)
            emit_jump(label);
        return;
    case Op::logical_and:
    case Op::logical_or: {
        bool deciding = node->op == Op::logical_or; // the value of the left operand that settles the matter
        CodeLabel* skip = deciding == sense ? nullptr : new_code_label();
        jump_if(deciding, skip ? skip : label, node->left);
        jump_if(sense, label, node->right);
        if (skip)
            place_code_label(skip);
        return;
    }
    default: break;
    }

    if (is_int64_comparison(*node))
        return jump_on_int64_comparison(label, *node, sense);
    bool against_zero =
        (node->op == Op::equal || node->op == Op::not_equal) && node->right->is_constant() && node->right->value == 0;
    if (against_zero || is_integer_widening(*node))
        return jump_if(sense != (node->op == Op::equal), label, node->left);
    Condition condition = gen_condition(node);
    emit_conditional_jump(sense ? condition : negated(condition), label);
}

Operand take_byte_register(int32_t size, RegisterMask wanted)
{
    return Operand::in(take_register(byte_registers, wanted), size);
}

Operand complete_truth_value(const Operand& result)
{
    if (result.size > 1)
        emit_alu(Alu::bit_and, result.resized(4), 1);
    return result;
}

Operand int64_comparison_value(const BackendNode& node, RegisterMask wanted)
{
    auto [high, low, decided] = compare_int64(node);
    Operand result = take_byte_register(node.type->size, wanted);
    CodeLabel* done = new_code_label();
    if (high != low) {
        emit_set(low, result);
        emit_jump(done);
    }
    place_code_label(decided);
    emit_set(high, result);
    place_code_label(done);
    return complete_truth_value(result);
}

Operand truth_value_by_jumps(const BackendNode& node, RegisterMask wanted)
{
    CodeLabel* if_true = new_code_label();
    CodeLabel* done = new_code_label();
    jump_if_true(if_true, &node);
    Operand result = take_operand(node.type->size, wanted);
    emit_move(result, Operand::constant(0));
    emit_jump(done);
    place_code_label(if_true);
    emit_move(result, Operand::constant(1));
    place_code_label(done);
    return result;
}

// Subtracting 1 borrows exactly when the operand is 0.
Operand logical_not_value(const BackendNode& node, RegisterMask wanted)
{
    Operand value = into_register(gen_node(node.left, wanted), any_register, wanted);
    emit_alu(Alu::cmp, value, 1);
    release(value);
    Operand result = take_operand(node.type->size, wanted);
    emit_alu(Alu::sbb, result.resized(4), result.resized(4));
    emit_unary(Unary::neg, result.resized(4));
    return result;
}

Operand choose_between_constants(const BackendNode& node, RegisterMask wanted)
{
    const BackendNode& arms = *node.right;
    CodeLabel* done = new_code_label();
    Condition condition = gen_condition(node.left);
    Operand result = take_operand(node.type->size, wanted);
    emit_move_immediate(result, Operand::constant(arms.left->value));
    emit_conditional_jump(condition, done);
    emit_add_immediate(result, static_cast<int32_t>(arms.right->value - arms.left->value));
    place_code_label(done);
    return result;
}

// Both arms of a conditional leave their value in the same place; a structure, its address. An arm that throws has no
// value, but the place is taken all the same.
Operand gen_arm(const BackendNode* arm, const BackendType* type, RegisterMask allowed, RegisterMask wanted)
{
    Operand value = gen_node(arm, wanted);
    bool throws = arm->type->is_void();
    if (type->is_floating())
        return throws ? Operand::on_x87() : push_fpu_operand(value);
    if (throws)
        value = Operand::constant(0, type->is_block() ? 4 : type->size);
    else if (type->is_block())
        value = address_of_operand(value, arm->type, wanted);
    return type->is_int64() ? into_register_pair(value) : into_scratch(value, allowed, wanted);
}

} // namespace

Condition comparison_condition(Op op, bool is_signed)
{
    constexpr Condition signed_conditions[] = {Condition::e,  Condition::ne, Condition::l,
                                               Condition::le, Condition::g,  Condition::ge};
    Op first = op >= Op::float_equal ? Op::float_equal : op >= Op::equal ? Op::equal : Op::equal64;
    Condition condition = signed_conditions[int(op) - int(first)];
    return is_signed ? condition : as_unsigned(condition);
}

Condition exchanged(Condition condition)
{
    switch (condition) {
    case Condition::b: return Condition::a;
    case Condition::a: return Condition::b;
    case Condition::ae: return Condition::be;
    case Condition::be: return Condition::ae;
    case Condition::l: return Condition::g;
    case Condition::g: return Condition::l;
    case Condition::ge: return Condition::le;
    case Condition::le: return Condition::ge;
    default: return condition;
    }
}

Condition gen_condition(const BackendNode* node)
{
    return compare_with_zero(node, Condition::ne);
}

void jump_if_true(CodeLabel* label, const BackendNode* condition)
{
    jump_if(true, label, condition);
}

void jump_if_false(CodeLabel* label, const BackendNode* condition)
{
    jump_if(false, label, condition);
}

Operand gen_truth_value(const BackendNode& node, RegisterMask wanted)
{
    if (is_int64_comparison(node))
        return int64_comparison_value(node, wanted);
    if (takes_several_jumps(node))
        return truth_value_by_jumps(node, wanted);
    if (node.op == Op::logical_not && !is_comparison(node.left->op))
        return logical_not_value(node, wanted);

    Condition condition = gen_condition(&node);
    Operand result = take_byte_register(node.type->size, wanted);
    emit_set(condition, result);
    return complete_truth_value(result);
}

Operand gen_conditional(const BackendNode& node, Use use, RegisterMask wanted)
{
    const BackendNode& arms = *node.right;
    const BackendType* type = node.type;
    bool has_value = use == Use::value && !type->is_void();
    if (has_value && type->fits_register() && arms.left->is_constant() && arms.right->is_constant() &&
        !takes_several_jumps(*node.left))
        return choose_between_constants(node, wanted);

    CodeLabel* otherwise = new_code_label();
    CodeLabel* done = new_code_label();
    Operand result;
    jump_if_false(otherwise, node.left);
    if (has_value)
        result = gen_arm(arms.left, type, any_register, wanted);
    else
        gen_side_effects(arms.left);
    release(result);
    emit_jump(done);

    place_code_label(otherwise);
    RegisterMask same = result.is_register() ? RegisterMask(result.base) : any_register;
    if (has_value)
        result = gen_arm(arms.right, type, same, same);
    else
        gen_side_effects(arms.right);
    place_code_label(done);
    return has_value && type->is_block() ? Operand::at(result.base, 0, type->size) : result;
}

} // namespace qz::backend
