// The integer operators of up to 32 bits. Both operands have the size of the result, except the count of a shift.
// Constant operands are where the choice of instructions lies: sums become one LEA, products shifts and additions,
// and divisions by powers of two shifts with a correction for negative values.
#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/options/options.h"

#include <optional>

namespace qz::backend {
namespace {

constexpr int largest_scale = 3;

Register register_of_variable(const BackendNode* node)
{
    const Leaf* variable = target_variable(node);
    return variable ? variable->home_register : Register::none;
}

// Adds a term of a sum to an address, if it is a constant, a register variable or such a variable scaled.
bool add_address_term(Operand& address, const BackendNode* term)
{
    if (term->is_constant()) {
        address = address.part(term->low());
        return true;
    }
    bool is_scaled = term->op == Op::shift_left && term->right->is_constant() && term->right->value >= 0 &&
                     term->right->value <= largest_scale;
    Register reg = register_of_variable(is_scaled ? term->left : term);
    if (reg == Register::none)
        return false;
    if (!is_scaled && address.base == Register::none) {
        address.base = reg;
        return true;
    }
    address.scale = is_scaled ? static_cast<uint8_t>(term->right->value) : 0;
    return std::exchange(address.index, reg) == Register::none;
}

std::optional<Operand> gen_lea_chain(const BackendNode& sum, RegisterMask wanted)
{
    Operand address = Operand::at(Register::none);
    const BackendNode* rest = &sum;
    for (; rest->op == Op::add; rest = rest->left)
        if (!add_address_term(address, rest->right))
            return std::nullopt;
    if (!add_address_term(address, rest) || address.base == Register::none)
        return std::nullopt;

    release(address);
    RegisterMask own = wanted & address.base & free_registers();
    Register result = take_register(any_register, own.any() ? own : wanted);
    emit_load_address(result, address);
    return Operand::in(result);
}

// Of two operands that may change places, the left becomes the one that is the cheaper to overwrite.
void order_commutative(OperandPair& operands)
{
    if (!is_scratch(operands.left) && (is_scratch(operands.right) || operands.left.is_immediate()))
        std::swap(operands.left, operands.right);
}

Operand gen_alu_operator(const BackendNode& node, RegisterMask wanted)
{
    Alu operation = alu_operation(node.op);
    OperandPair operands = gen_binary_operands(node.left, node.right, wanted);
    if (operation != Alu::sub)
        order_commutative(operands);
    Operand result = into_scratch(operands.left, any_register, wanted);
    Operand other = load_saved_free_register(operands.right);
    if (operation == Alu::sub && CONFIG.check_pointers && node.right->type->is_pointer())
        check_pointer_difference(result, other);

    bool adds = operation == Alu::add || operation == Alu::sub;
    if (adds && other.is_constant() && other.displacement >= -1 && other.displacement <= 1)
        emit_add_immediate(result, operation == Alu::add ? other.displacement : -other.displacement);
    else
        emit_alu(operation, result, other);
    release(other);
    return result;
}

// A multiplication by a constant as shifts and additions. Starting with the multiplicand, each link shifts the product
// and adds or subtracts the multiplicand; then come a last shift, and an LEA for each factor 3, 5 or 9.
class ShiftPlan {
public:
    explicit ShiftPlan(uint32_t factor)
    {
        uint32_t rest = take_out_factors(factor);
        last_shift_ = std::countr_zero(rest);
        for (rest >>= last_shift_; rest > 1; ++link_count_) {
            bool subtracts = (rest & 0b111) == 0b111 || (rest & 0b11111) == 0b11011;
            rest = subtracts ? rest + 1 : rest - 1;
            links_[link_count_] = {std::countr_zero(rest), subtracts};
            rest >>= std::countr_zero(rest);
        }
    }

    bool needs_multiplicand_again() const { return link_count_ > 0; }

    int steps() const
    {
        int count = factor_count_ + (last_shift_ > 0);
        for (int i = 0; i < link_count_; ++i)
            count += links_[i].is_one_lea() ? 1 : 2;
        return count;
    }

    void emit(Register product, Register multiplicand) const
    {
        Register so_far = multiplicand;
        for (int i = link_count_; i-- > 0; so_far = product) {
            if (links_[i].is_one_lea()) {
                emit_scaled_sum(product, multiplicand, so_far, links_[i].shift);
                continue;
            }
            emit_shifted(product, so_far, links_[i].shift);
            emit_alu(links_[i].subtracts ? Alu::sub : Alu::add, Operand::in(product), Operand::in(multiplicand));
        }
        for (int i = 0; i < factor_count_; ++i, so_far = product)
            emit_scaled_sum(product, so_far, so_far, factor_scales_[i]);
        emit_shifted(product, so_far, last_shift_);
    }

private:
    struct Link {
        int shift;
        bool subtracts;

        bool is_one_lea() const { return !subtracts && shift <= largest_scale; }
    };

    static bool is_next_to_power_of_two(uint32_t n) { return std::has_single_bit(n - 1) || std::has_single_bit(n + 1); }

    // The factors are worth it only if what remains is simple.
    uint32_t take_out_factors(uint32_t factor)
    {
        uint32_t rest = factor;
        for (int scale = largest_scale; scale > 0; --scale) {
            uint32_t divisor = (1u << scale) + 1;
            for (; rest % divisor == 0 && (rest < 10 || !is_next_to_power_of_two(rest)); rest /= divisor)
                factor_scales_[factor_count_++] = scale;
        }
        if (std::has_single_bit(rest) || is_next_to_power_of_two(rest))
            return rest;
        factor_count_ = 0;
        return factor;
    }

    static void emit_scaled_sum(Register result, Register base, Register index, int scale)
    {
        Operand address = Operand::at(base);
        address.index = index;
        address.scale = static_cast<uint8_t>(scale);
        emit_load_address(result, address);
    }

    static void emit_shifted(Register result, Register source, int count)
    {
        emit_move(Operand::in(result), Operand::in(source));
        emit_shift(Shift::left, Operand::in(result), count);
    }

    Link links_[32] = {};
    int factor_scales_[32] = {};
    int link_count_ = 0;
    int factor_count_ = 0;
    int last_shift_ = 0;
};

std::optional<Operand> gen_multiply_by_shifts(Operand& value, int32_t factor, RegisterMask wanted)
{
    bool for_speed = CONFIG.optimization == Optimization::on && CONFIG.speed_weight != 0;
    ShiftPlan plan(factor);
    if (plan.steps() >= (for_speed ? 10 : 4))
        return std::nullopt;

    value = into_register(value, any_register, wanted);
    if (!plan.needs_multiplicand_again()) {
        release(value);
        if ((wanted & free_registers()).has(value.base))
            wanted = value.base;
    } else if ((free_registers() & (value.size == 1 ? byte_registers : any_register)).empty()) {
        return std::nullopt;
    }
    Operand product = take_operand(value.size, wanted);
    plan.emit(product.base, value.base);
    if (plan.needs_multiplicand_again())
        release(value);
    return product;
}

Operand gen_multiplication(const BackendNode& node, RegisterMask wanted)
{
    OperandPair operands = gen_binary_operands(node.left, node.right, wanted);
    if (operands.left.is_constant())
        std::swap(operands.left, operands.right);
    if (operands.right.is_constant())
        return gen_multiply_constant(operands.left, operands.right.displacement, wanted);

    order_commutative(operands);
    Operand product = into_scratch(operands.left, any_register, wanted);
    multiply_in_place(product, operands.right);
    return product;
}

// A shift rounds down, a division toward zero: a negative dividend needs a correction.
void divide_by_power_of_two(const Operand& value, int32_t divisor)
{
    CodeLabel* not_negative = new_code_label();
    if (divisor == 2) {
        emit_shift(Shift::right_arithmetic, value, 1);
        emit_conditional_jump(Condition::ns, not_negative);
        emit_alu(Alu::adc, value, 0);
        return place_code_label(not_negative);
    }
    emit_test(value, value);
    emit_conditional_jump(Condition::ns, not_negative);
    emit_alu(Alu::add, value, divisor - 1);
    place_code_label(not_negative);
    emit_shift(Shift::right_arithmetic, value, std::countr_zero(static_cast<uint32_t>(divisor)));
}

void remainder_by_power_of_two(const Operand& value, int32_t divisor)
{
    CodeLabel* not_negative = new_code_label();
    emit_alu(Alu::bit_and, value, (divisor - 1) | INT32_MIN);
    emit_conditional_jump(Condition::ns, not_negative);
    emit_add_immediate(value, -1);
    emit_alu(Alu::bit_or, value, -divisor);
    emit_add_immediate(value, 1);
    place_code_label(not_negative);
}

Operand gen_division_by_power_of_two(const BackendNode& node, RegisterMask wanted)
{
    Operand value = into_scratch(gen_node(node.left, wanted), any_register, wanted);
    auto divisor = static_cast<uint32_t>(node.right->value);
    if (node.type->is_signed && node.op == Op::divide)
        divide_by_power_of_two(value, divisor);
    else if (node.type->is_signed)
        remainder_by_power_of_two(value, divisor);
    else if (node.op == Op::divide)
        emit_shift(Shift::right_logical, value, std::countr_zero(divisor));
    else
        emit_alu(Alu::bit_and, value, divisor - 1);
    return value;
}

Operand gen_division(const BackendNode& node, RegisterMask wanted)
{
    if (divides_by_shifting(node))
        return gen_division_by_power_of_two(node, wanted);

    Operand divisor;
    if (node.right->need.empty()) {
        into_scratch(gen_node(node.left, Register::eax), Register::eax);
        divisor = gen_node(node.right);
        if (divisor.is_immediate())
            divisor = into_register(divisor, any_register - pair_registers);
    } else {
        divisor = gen_operands_into(node.left, Register::eax, node.right, any_register - pair_registers).right;
    }
    return emit_division(divisor, node.type->is_signed,
                         node.op == Op::divide ? DivisionResult::quotient : DivisionResult::remainder);
}

Operand gen_shift(const BackendNode& node, RegisterMask wanted)
{
    Shift shift = node.op == Op::shift_left ? Shift::left : right_shift(node.type->is_signed);
    if (node.right->is_constant()) {
        Operand value = into_scratch(gen_node(node.left, wanted), any_register, wanted);
        emit_shift(shift, value, node.right->low());
        return value;
    }
    OperandPair operands = gen_operands_into(node.left, any_register - Register::ecx, node.right, Register::ecx);
    emit_shift_by_cl(shift, operands.left);
    release(operands.right);
    return operands.left;
}

} // namespace

Alu alu_operation(Op op)
{
    switch (op) {
    case Op::add:
    case Op::add_assign:
    case Op::post_increment:
    case Op::add64:
    case Op::add_assign64:
    case Op::post_increment64: return Alu::add;
    case Op::subtract:
    case Op::subtract_assign:
    case Op::post_decrement:
    case Op::subtract64:
    case Op::subtract_assign64:
    case Op::post_decrement64: return Alu::sub;
    case Op::bit_and:
    case Op::and_assign:
    case Op::bit_and64:
    case Op::and_assign64: return Alu::bit_and;
    case Op::bit_or:
    case Op::or_assign:
    case Op::bit_or64:
    case Op::or_assign64: return Alu::bit_or;
    case Op::bit_xor:
    case Op::xor_assign:
    case Op::bit_xor64:
    case Op::xor_assign64: return Alu::bit_xor;
    default: internal_error();
    }
}

Operand gen_multiply_constant(const Operand& value, int32_t factor, RegisterMask wanted)
{
    if (factor == 0) {
        release(value);
        return into_scratch(Operand::constant(0, value.size), any_register, wanted);
    }
    Operand source = value;
    if (factor > 0)
        if (std::optional<Operand> product = gen_multiply_by_shifts(source, factor, wanted))
            return *product;

    if (source.is_immediate() || source.size == 1)
        source = into_register(source, any_register, wanted);
    release(source);
    Operand product = take_operand(source.size, wanted);
    emit_multiply_immediate(product.size == 1 ? product.resized(4) : product, source, Operand::constant(factor));
    return product;
}

void multiply_in_place(const Operand& product, const Operand& factor)
{
    // There is no IMUL of two bytes, but the low byte of a product depends on nothing above it.
    Operand source = product.size == 1 && factor.is_memory() ? into_register(factor) : factor;
    Operand target = product.size == 1 ? product.resized(4) : product;
    if (source.is_immediate())
        emit_multiply_immediate(target, target, source);
    else if (target.is_register(Register::eax) && target.size == 4 &&
             (free_registers() - scratch.named).has(Register::edx))
        emit_unary(Unary::imul, source.resized(4));
    else
        emit_multiply(target, source);
    release(source);
}

Operand emit_division(const Operand& divisor, bool is_signed, DivisionResult result)
{
    take_register(Register::edx);
    if (divisor.size == 1)
        emit_code(opcode::mov_byte_register + high_byte_number(Register::eax), 0);
    else if (is_signed)
        emit_code(opcode::cdq);
    else
        emit_move(edx, Operand::constant(0));
    emit_unary(is_signed ? Unary::idiv : Unary::div, divisor);
    release(divisor);

    bool in_edx = result == DivisionResult::remainder && divisor.size != 1;
    if (result == DivisionResult::remainder && divisor.size == 1)
        emit_move_from_high_byte(al, Register::eax);
    release(in_edx ? eax : edx);
    return (in_edx ? edx : eax).resized(divisor.size);
}

Operand gen_integer_operator(const BackendNode& node, RegisterMask wanted)
{
    switch (node.op) {
    case Op::multiply: return gen_multiplication(node, wanted);
    case Op::divide:
    case Op::remainder: return gen_division(node, wanted);
    case Op::shift_left:
    case Op::shift_right: return gen_shift(node, wanted);
    case Op::negate:
    case Op::complement: {
        Operand value = into_scratch(gen_node(node.left, wanted), any_register, wanted);
        emit_unary(node.op == Op::negate ? Unary::neg : Unary::bit_not, value);
        return value;
    }
    default: break;
    }

    if (CONFIG.check_pointers && is_pointer_arithmetic(node))
        return gen_checked_pointer_arithmetic(node);
    if (node.op == Op::add && node.type->size == 4)
        if (std::optional<Operand> sum = gen_lea_chain(node, wanted))
            return *sum;
    return gen_alu_operator(node, wanted);
}

} // namespace qz::backend
