// The need of a node is a promise: given that many free registers, and those free that it destroys, the code generator
// gets through it. Counts are those of Sethi and Ullman, but stop at three, because with three registers any operator
// can spill one operand while it computes the other. An operator on bytes asks that all its registers have a byte form.
//
// The walk meets operands in the order in which they are evaluated wherever that order is fixed, so a variable that is
// written before it is read is not live in front of the statement.
#include "compiler/backend/registers/register_need.h"

#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr int enough_for_anything = 3;
constexpr int argument_register_count = caller_saved_registers.count();

constexpr RegisterNeed one_register = RegisterNeed::general(1);
constexpr RegisterNeed one_byte_register = one_register | RegisterNeed::bytes(1);
constexpr RegisterNeed three_registers = RegisterNeed::general(enough_for_anything);
constexpr RegisterNeed pair_need = three_registers | RegisterNeed::destroying(pair_registers);
constexpr RegisterNeed helper_need = three_registers | call_need;
constexpr RegisterNeed count_in_ecx = RegisterNeed::general(2) | RegisterNeed::destroying(Register::ecx);
constexpr RegisterNeed one_callee_saved = RegisterNeed::general(argument_register_count + 1);

// The need of code during which one more value is held.
RegisterNeed holding_one(RegisterNeed need)
{
    return need | RegisterNeed::general(std::min(need.general_count() + 1, enough_for_anything));
}

RegisterNeed for_size(RegisterNeed need, int32_t size)
{
    return size == 1 ? need | RegisterNeed::bytes(std::min(need.general_count(), enough_for_anything)) : need;
}

// The harder operand goes first, into a register; the other is used where it lies.
RegisterNeed both_operands(RegisterNeed left, RegisterNeed right)
{
    return left | right | holding_one(std::min(left, right));
}

// What it takes to bring a value of the type into its register or registers.
RegisterNeed result_need(const BackendType* type)
{
    if (type->is_int64())
        return pair_need;
    if (type->size == 3)
        return for_size(three_registers, 1); // it is copied piece by piece into a whole dword first
    return type->is_floating() ? RegisterNeed::x87(1) : for_size(one_register, type->size);
}

bool is_special_register(const BackendNode* node)
{
    return node->op == Op::pseudo_register && node->as<Leaf>().pseudo > PseudoRegister::ds_si;
}

void convert_to(const BackendType* type, BackendNode*& operand)
{
    if (operand->type->size != type->size && !type->is_block())
        operand = make_conversion_node(type, operand);
}

// A signed division of bytes or words traps where the same division of their promoted values does not.
void widen_signed_division(BackendNode& node)
{
    BackendNode* wide = make_binary_node(node.op, &types::int32, node.left, node.right);
    node.op = Op::convert;
    node.left = wide;
    node.right = nullptr;
}

// The flags, a segment register or a high byte cannot be operated on in place.
void split_compound_assignment(BackendNode& node)
{
    Op operation = Op(int(node.op) - int(Op::add_assign) + int(Op::add));
    if (node.op >= Op::post_increment)
        operation = node.op == Op::post_increment ? Op::add : Op::subtract;
    node.right = make_binary_node(operation, node.left->type, node.left, node.right);
    node.op = Op::store;
}

// Keeps in memory the variable of which the node is a part.
void keep_in_memory(BackendNode* object)
{
    while (object->op == Op::direct_ref || object->op == Op::indexed_ref || object->op == Op::sequence)
        object = object->op == Op::sequence ? object->right : object->left;
    if (object->is_variable())
        object->as<Leaf>().traits.set(LeafFlag::in_memory);
}

class NeedPass {
public:
    RegisterMask named_registers;

    void list(StatementList& statements)
    {
        check_stack_depth();
        for (Statement& member : statements)
            statement(member);
    }

private:
    void statement(Statement& node)
    {
        switch (node.op) {
        case Op::statement_list: return list(node.as<StatementList>());
        case Op::if_statement: return if_statement(node.as<IfStatement>());
        case Op::while_loop:
        case Op::for_loop: return loop(node.as<LoopStatement>());
        case Op::switch_statement: return switch_statement(node.as<SwitchStatement>());
        case Op::asm_statement: named_registers |= node.need.destroyed(); return;
        case Op::subroutine_return: current_function.frame_flags.set(FrameFlag::restore_from_frame); [[fallthrough]];
        case Op::return_statement:
            summarize(node);
            if (node.left && !node.left->type->is_void())
                node.need |= result_need(node.left->type);
            return;
        case Op::expression_statement: return summarize(node);
        default: return;
        }
    }

    void if_statement(IfStatement& node)
    {
        condition(*node.condition);
        list(*node.then_part);
        if (node.else_part)
            list(*node.else_part);
    }

    void loop(LoopStatement& node)
    {
        condition(*node.condition);
        list(*node.body);
        list(*node.increment);
    }

    void switch_statement(SwitchStatement& node)
    {
        BackendNode*& selector = node.selector->left;
        if (selector->type->size < 4)
            convert_to(&types::int32, selector);
        summarize(*node.selector);
        node.selector->need |= result_need(selector->type);
        list(*node.body);
    }

    void condition(BackendNode& node)
    {
        check_stack_depth();
        if (node.op == Op::condition_leaf)
            return summarize(node.as<Statement>());
        condition(*node.left);
        condition(*node.right);
    }

    void summarize(Statement& node)
    {
        node.need = {};
        if (!node.left)
            return;
        root_ = node.op == Op::expression_statement ? node.left : nullptr;
        do {
            uses_ = defs_ = writes_ = 0;
            common_values_.clear();
            node.need = node.op == Op::condition_leaf ? test(node.left) : value(node.left);
        } while (link_common_values());
        node.sets = {.gen_set = uses_, .kill_set = defs_, .def_set = writes_};
    }

    // The use of a common value may be evaluated before the definition in the same statement, and must then compute
    // the value itself. Returns whether any such use was found that had not been allowed for.
    bool link_common_values()
    {
        bool found = false;
        for (BackendNode* definition : common_values_) {
            if (!definition->flags.has(NodeFlag::defines_temporary))
                continue;
            for (BackendNode* use : common_values_) {
                if (use->left == definition->left && !may_compute(*use)) {
                    use->flags.set(NodeFlag::defined_in_statement);
                    found = true;
                }
            }
        }
        return found;
    }

    void read(const Leaf& variable) { uses_ |= candidate_bit(variable) & ~defs_; }

    void write(const Leaf& variable)
    {
        defs_ |= candidate_bit(variable);
        writes_ |= candidate_bit(variable);
    }

    RegisterNeed value(BackendNode* node)
    {
        check_stack_depth();
        current_function.has_volatile_access |= node->is_volatile();
        return node->need = need_of(*node);
    }

    // A value that is compared with zero.
    RegisterNeed test(BackendNode* node) { return value(node) | result_need(node->type); }

    // What is evaluated on some paths only writes nothing for certain.
    RegisterNeed optional_test(BackendNode* node)
    {
        ScopedValue certain{defs_};
        return test(node);
    }

    RegisterNeed need_of(BackendNode& node)
    {
        Op op = node.op;
        if (op <= Op::constant)
            return leaf(node);
        if (is_assignment(op))
            return assignment(node);
        if (is_between(op, Op::add, Op::shift_right) || is_between(op, Op::equal, Op::greater_equal))
            return integer_operator(node);
        if (is_between(op, Op::add64, Op::shift_right64) || is_between(op, Op::equal64, Op::greater_equal64))
            return int64_operator(node);
        if (is_between(op, Op::float_add, Op::float_divide) || is_between(op, Op::float_equal, Op::float_greater_equal))
            return float_operator(node);

        switch (op) {
        case Op::direct_ref: return direct_reference(node);
        case Op::indirect_ref: convert_to(&types::pointer, node.left); return value(node.left) | one_register;
        case Op::indexed_ref: return indexed_reference(node);
        case Op::address_of: keep_in_memory(node.left); return address(node);
        case Op::negate:
        case Op::complement:
        case Op::negate64:
        case Op::complement64: convert_to(node.type, node.left); return value(node.left) | result_need(node.type);
        case Op::float_negate: return value(node.left) | result_need(node.type);
        case Op::logical_not: return test(node.left) | one_byte_register;
        case Op::logical_and:
        case Op::logical_or: return logical_operator(node);
        case Op::convert: return conversion(node);
        case Op::call: return call(node);
        case Op::intrinsic_call: return intrinsic(node);
        case Op::common_value: return common_value(node);
        case Op::sequence:
        case Op::first_of_sequence: return sequence(node);
        case Op::conditional: return conditional(node);
        default: internal_error();
        }
    }

    RegisterNeed leaf(BackendNode& node)
    {
        if (node.is_variable())
            read(node.as<Leaf>());
        if (node.op != Op::pseudo_register)
            return {};

        Register reg = containing_register(node.as<Leaf>().pseudo);
        named_registers |= reg;
        if (reg == Register::ebp || reg == Register::esp)
            current_function.frame_flags.set(FrameFlag::frame_pointer);
        return for_size(one_register, node.type->size) | RegisterNeed::destroying(reg);
    }

    RegisterNeed direct_reference(BackendNode& node)
    {
        BackendNode* object = node.left;
        bool is_low_part = node.offset == 0 && node.type->fits_register() && node.type->size <= object->type->size;
        if (object->is_variable() && !is_low_part)
            keep_in_memory(object);

        RegisterNeed need = value(object);
        bool in_memory = object->is_leaf() && object->op != Op::pseudo_register &&
                         (!object->is_variable() || object->as<Leaf>().is_aliased());
        if (in_memory || (is_low_part && (node.type->size > 1 || object->type->size == 1)))
            return need;
        return need | for_size(one_register, node.type->size);
    }

    RegisterNeed indexed_reference(BackendNode& node)
    {
        keep_in_memory(node.left);
        convert_to(&types::int32, node.right);
        RegisterNeed object = value(node.left);
        RegisterNeed index = value(node.right) | one_register;
        return object.empty() ? index : both_operands(object, index);
    }

    RegisterNeed address(BackendNode& node)
    {
        RegisterNeed need = value(node.left);
        Leaf* object = need.empty() ? base_variable(node.left) : nullptr;
        bool is_constant = object && !object->in_frame();
        return is_constant ? need : need | one_register;
    }

    RegisterNeed integer_operator(BackendNode& node)
    {
        bool divides = node.op == Op::divide || node.op == Op::remainder;
        bool shifts = node.op == Op::shift_left || node.op == Op::shift_right;
        if (divides && node.type->is_signed && node.type->size < 4) {
            widen_signed_division(node);
            return conversion(node);
        }

        const BackendType* type = node.type;
        if (is_comparison(node.op))
            type = node.left->type->size >= node.right->type->size ? node.left->type : node.right->type;
        convert_to(type, node.left);
        if (!shifts || node.right->type->is_int64())
            convert_to(shifts ? &types::int32 : type, node.right);

        RegisterNeed left = value(node.left);
        RegisterNeed right = value(node.right);
        RegisterNeed need = both_operands(left, right);
        if (divides && !divides_by_shifting(node))
            need |= pair_need;
        else if (shifts && !node.right->is_constant())
            need |= count_in_ecx | holding_one(std::min(left, right) | one_register);
        else if (node.op == Op::subtract && left < right)
            need |= holding_one(left | one_register);
        else if (node.op == Op::multiply && type->size == 1)
            need |= RegisterNeed::general(2);

        if (CONFIG.check_pointers && (node.left->type->is_pointer() || node.right->type->is_pointer()))
            need |= three_registers;
        if (is_comparison(node.op))
            need |= one_byte_register;
        return for_size(need, type->size);
    }

    RegisterNeed int64_operator(BackendNode& node)
    {
        bool shifts = node.op == Op::shift_left64 || node.op == Op::shift_right64;
        convert_to(is_comparison(node.op) ? &types::int64 : node.type, node.left);
        convert_int64_operand(shifts, node.right);
        RegisterNeed need = value(node.left) | pair_need;
        need |= value(node.right);
        if (is_between(node.op, Op::multiply64, Op::remainder64) || (shifts && !node.right->is_constant()))
            need |= helper_need;
        return need;
    }

    static void convert_int64_operand(bool is_shift_count, BackendNode*& operand)
    {
        if (!is_shift_count)
            convert_to(&types::int64, operand);
        else if (!operand->is_constant())
            convert_to(&types::int32, operand);
    }

    RegisterNeed float_operator(BackendNode& node)
    {
        RegisterNeed left = value(node.left);
        RegisterNeed right = value(node.right);
        RegisterNeed need = left | right | (left & right).add_fp();
        return is_comparison(node.op) ? need | one_byte_register | RegisterNeed::destroying(Register::eax) : need;
    }

    RegisterNeed logical_operator(BackendNode& node)
    {
        RegisterNeed need = test(node.left) | result_need(node.type);
        return need | optional_test(node.right);
    }

    RegisterNeed conversion(BackendNode& node)
    {
        const BackendType* from = node.left->type;
        RegisterNeed need = value(node.left);
        if (node.type->is_void())
            return need;
        if (from->is_floating())
            return need | (node.type->is_floating() ? RegisterNeed::x87(1) : helper_need);
        if (node.type->is_floating())
            return need | RegisterNeed::x87(1) | (from->is_int64() ? pair_need : one_register);
        return need | result_need(node.type);
    }

    RegisterNeed assignment(BackendNode& node)
    {
        if (is_special_register(node.left) && !is_plain_store(node.op))
            split_compound_assignment(node);
        convert_assigned_value(node);

        RegisterNeed source = value(node.right);
        RegisterNeed target = assignment_target(node);
        RegisterNeed need = source | target | operation_need(node, target);
        if (node.left->type->is_floating())
            return need;
        return for_size(need | holding_one(target), node.left->type->size);
    }

    static void convert_assigned_value(BackendNode& node)
    {
        const BackendType* type = node.left->type;
        bool shifts = node.op == Op::shift_left_assign || node.op == Op::shift_right_assign;
        bool shifts64 = node.op == Op::shift_left_assign64 || node.op == Op::shift_right_assign64;
        bool divides = node.op == Op::divide_assign || node.op == Op::remainder_assign;
        if (type->is_floating() || node.right->type->is_floating() || node.right->type->is_block())
            return;
        if (type->is_int64())
            convert_int64_operand(shifts64, node.right);
        else if (!shifts || node.right->type->is_int64())
            convert_to(shifts || divides ? &types::int32 : type, node.right);
    }

    RegisterNeed assignment_target(BackendNode& node)
    {
        if (node.left->op == Op::pseudo_register && node.left->as<Leaf>().pseudo == PseudoRegister::esp)
            current_function.frame_flags.set(FrameFlag::restore_from_frame);
        Leaf* variable = target_variable(node.left);
        if (!variable) {
            keep_in_memory(node.left);
            return value(node.left);
        }

        current_function.has_volatile_access |= variable->is_volatile();
        current_function.written_candidates |= candidate_bit(*variable);
        // A statement that only updates a variable does not make it live: its liveness passes through.
        if (&node != root_) {
            if (!is_plain_store(node.op))
                read(*variable);
            write(*variable);
        } else if (is_plain_store(node.op)) {
            defs_ |= candidate_bit(*variable);
        }
        return node.left->need = {};
    }

    // What an assignment needs beyond its two operands.
    static RegisterNeed operation_need(const BackendNode& node, RegisterNeed target)
    {
        const BackendType* type = node.left->type;
        bool by_constant = node.right->is_constant();
        switch (node.op) {
        case Op::float_store:
        case Op::block_store: {
            RegisterNeed copy = holding_one(node.right->need | holding_one(target));
            if (!target.empty() && !node.right->need.empty())
                copy |= three_registers;
            if (type->size % 2 != 0)
                copy = for_size(copy, 1);
            return type->is_floating() ? copy | RegisterNeed::x87(1) : copy;
        }
        case Op::multiply_assign: return type->size == 1 ? three_registers : holding_one(target | one_register);
        case Op::divide_assign:
        case Op::remainder_assign: return pair_need;
        case Op::shift_left_assign:
        case Op::shift_right_assign: return by_constant ? RegisterNeed{} : count_in_ecx;
        case Op::shift_left_assign64:
        case Op::shift_right_assign64:
            if (by_constant)
                return pair_need;
            [[fallthrough]];
        case Op::multiply_assign64:
        case Op::divide_assign64:
        case Op::remainder_assign64: return target.empty() ? helper_need : helper_need | one_callee_saved;
        default: return type->fits_register() ? RegisterNeed{} : result_need(type);
        }
    }

    RegisterNeed call(BackendNode& node)
    {
        bool last_first = node.protocol == CallProtocol::caller_pops || node.protocol == CallProtocol::callee_pops;
        arguments(node.right, last_first);
        value(node.left);
        return argument_need(node) | helper_need;
    }

    void arguments(BackendNode* cell, bool last_first)
    {
        check_stack_depth();
        if (!cell)
            return;
        if (last_first)
            arguments(cell->right, last_first);
        value(cell->left);
        if (!last_first)
            arguments(cell->right, last_first);
    }

    RegisterNeed intrinsic(BackendNode& node)
    {
        RegisterNeed need;
        for (BackendNode* cell = node.right; cell; cell = cell->right)
            need |= value(cell->left);

        switch (node.left->as<Leaf>().intrinsic) {
        case Intrinsic::absolute: return need | pair_need;
        case Intrinsic::allocate:
            current_function.frame_flags.set(FrameFlag::frame_pointer | FrameFlag::restore_from_frame);
            return need | helper_need;
        default: return need | helper_need;
        }
    }

    RegisterNeed common_value(BackendNode& node)
    {
        const Leaf& temporary = node.left->as<Leaf>();
        common_values_.push_back(&node);
        if (!may_compute(node))
            read(temporary);
        RegisterNeed need = value(node.right) | result_need(node.type);
        if (node.flags.has(NodeFlag::defines_temporary))
            write(temporary);
        return need;
    }

    RegisterNeed sequence(BackendNode& node)
    {
        RegisterNeed need = value(node.left) | result_need(node.type) | one_register;
        return need | value(node.right);
    }

    RegisterNeed conditional(BackendNode& node)
    {
        BackendNode& arms = *node.right;
        if (node.type->fits_register() || node.type->is_int64()) {
            convert_arm(node.type, arms.left);
            convert_arm(node.type, arms.right);
        }
        RegisterNeed need = test(node.left) | result_need(node.type);
        CandidateSet before = defs_;
        need |= value(arms.left);
        CandidateSet by_first_arm = std::exchange(defs_, before);
        need |= value(arms.right);
        defs_ &= by_first_arm;
        return need;
    }

    // An arm without a type throws an exception.
    static void convert_arm(const BackendType* type, BackendNode*& arm)
    {
        if (!arm->type->is_void())
            convert_to(type, arm);
    }

    CandidateSet uses_ = 0;             // read before they are written
    CandidateSet defs_ = 0;             // written for certain
    CandidateSet writes_ = 0;           // possibly written
    const BackendNode* root_ = nullptr; // of the expression statement that is being walked
    std::vector<BackendNode*> common_values_;
};

// What it takes to push an argument once it is computed.
RegisterNeed push_need(const BackendType* type)
{
    if (type->is_block() || type->size == types::float80.size)
        return for_size(RegisterNeed::general(2), 1);
    return for_size(one_register, type->size);
}

} // namespace

RegisterMask compute_reg_need(StatementList& body)
{
    NeedPass pass;
    pass.list(body);
    return pass.named_registers;
}

Leaf* target_variable(const BackendNode* target)
{
    int32_t size = target->type->size;
    while (target->op == Op::direct_ref && target->offset == 0 && target->type->fits_register())
        target = target->left;
    if (!target->is_variable() || target->type->size != size)
        return nullptr;
    auto& variable = const_cast<Leaf&>(target->as<Leaf>());
    return variable.storage == LeafStorage::frame ? &variable : nullptr;
}

Leaf* root_store_target(const Statement& statement)
{
    bool is_store = statement.op == Op::expression_statement && is_plain_store(statement.left->op);
    return is_store ? target_variable(statement.left->left) : nullptr;
}

bool divides_by_shifting(const BackendNode& division)
{
    if (!division.right->is_constant())
        return false;
    int64_t divisor = wrap_to_type(division.right->value, division.type);
    return divisor > 0 && std::has_single_bit(static_cast<uint64_t>(divisor));
}

RegisterNeed argument_need(const BackendNode& call)
{
    RegisterNeed need = call.left->need | one_register;
    int in_registers = 0;
    for (const BackendNode* cell = call.right; cell; cell = cell->right) {
        need |= cell->left->need | push_need(cell->left->type);
        in_registers += is_register_argument(cell->left);
    }
    if (call.protocol != CallProtocol::in_registers)
        return need;
    need |= three_registers | RegisterNeed::destroying(caller_saved_registers);
    return in_registers >= argument_register_count && call.left->op != Op::function ? need | one_callee_saved : need;
}

bool is_register_argument(const BackendNode* argument)
{
    int32_t size = argument->type->size;
    return (size == 1 || size == 2 || size == 4) && !argument->type->is_floating() && !argument_temporary_of(argument);
}

Leaf* argument_temporary_of(const BackendNode* argument)
{
    while (argument->op == Op::first_of_sequence || argument->op == Op::sequence) {
        BackendNode* result = argument->op == Op::sequence ? argument->right : argument->left;
        if (result->is_variable() && result->as<Leaf>().storage == LeafStorage::argument_temporary)
            return &result->as<Leaf>();
        argument = result;
    }
    return nullptr;
}

} // namespace qz::backend
