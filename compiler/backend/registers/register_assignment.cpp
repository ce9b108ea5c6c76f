// Hands out registers to the ranked candidates. A candidate gets a register only if, beside the variables that are live
// together with it, enough registers remain for all the code during which it is live. Of the variables in one statement
// the last to get its register has seen all the others, so no statement is ever left short.
#include "compiler/backend/registers/register_allocation.h"

#include "compiler/backend/registers/register_need.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

// A parameter that is used no more than once on a straight path is as well read from the stack.
constexpr int32_t weight_of_one_use = 256;

// So many of the best candidates are served in their order before the hardest cases among the rest.
constexpr size_t served_by_rank = 3;

// A register that holds the address of a variable in memory must save more than this before it pays. The uses of
// such a variable count a quarter, for a variable in the frame is reached through EBP as cheaply, but for the size of
// its displacement.
constexpr int32_t address_register_cost = 767;
constexpr int32_t address_use_divisor = 4;

// The register that holds an address is left alone by any called function, and by the string instructions, which
// are the only ones that use a particular callee-saved register.
constexpr RegisterMask address_registers{Register::ebx, Register::esi, Register::edi};

class RegisterAssignment {
public:
    RegisterAssignment(RegisterMask allocatable, RegisterMask reserved)
        : candidates_(current_function.candidates.data(),
                      std::min<size_t>(current_function.candidates.size(), most_ranked_candidates)),
          allocatable_(allocatable), reserved_(reserved)
    {
    }

    CandidateSet run()
    {
        for (const RegisterCandidate& candidate : candidates_)
            if (candidate.weight > 0 && candidate.leaf->type->fits_register() && !candidate.leaf->is_aliased())
                waiting_ |= candidate_bit(*candidate.leaf);
        for (const ParameterRecord& parameter : current_function.parameters)
            consider_parameter(parameter);

        while (waiting_) {
            RegisterCandidate& candidate = pick_register_candidate();
            waiting_ &= ~candidate_bit(*candidate.leaf);
            if (suitable_registers(candidate).any() || steal_register(candidate))
                assign(candidate, suitable_registers(candidate).first());
        }
        return assigned_;
    }

private:
    void consider_parameter(const ParameterRecord& parameter)
    {
        CandidateSet bit = candidate_bit(*parameter.leaf);
        if (!(waiting_ & bit))
            return;
        RegisterCandidate& candidate = candidates_[parameter.leaf->candidate];
        if (parameter.arrives_in == Register::none) {
            if (candidate.weight <= weight_of_one_use)
                waiting_ &= ~bit;
        } else if (suitable_registers(candidate).has(parameter.arrives_in)) {
            waiting_ &= ~bit;
            assign(candidate, parameter.arrives_in);
        }
    }

    RegisterCandidate& pick_register_candidate()
    {
        size_t best = std::countr_zero(waiting_);
        if (best < served_by_rank)
            return candidates_[best];
        for (CandidateSet rest = waiting_; rest; rest &= rest - 1) {
            size_t other = std::countr_zero(rest);
            if (candidates_[other].need.general_count() > candidates_[best].need.general_count())
                best = other;
        }
        return candidates_[best];
    }

    // Parameters move to their homes from the last register to the first, so none may take an earlier one's register.
    static RegisterMask allowed_registers(const Leaf& leaf)
    {
        RegisterMask allowed = leaf.type->size == 1 ? byte_registers : any_register;
        if (leaf.op == Op::parameter && current_function.parameter_registers.any())
            for (const ParameterRecord& parameter : current_function.parameters)
                if (parameter.leaf == &leaf && parameter.arrives_in != Register::none)
                    allowed -= RegisterMask::from_bits(RegisterMask(parameter.arrives_in).bits() - 1);
        return allowed;
    }

    RegisterMask suitable_registers(const RegisterCandidate& candidate, CandidateSet ignoring = 0) const
    {
        RegisterMask free = allocatable_;
        for (CandidateSet rivals = candidate.interference & assigned_ & ~ignoring; rivals; rivals &= rivals - 1)
            free -= candidates_[std::countr_zero(rivals)].leaf->home_register;
        return (first_operand_mask(free, candidate.need) & allowed_registers(*candidate.leaf)) - reserved_;
    }

    // A byte can have the register of any wider variable that will find another. Otherwise the better rank wins.
    bool steal_register(const RegisterCandidate& candidate)
    {
        for (size_t rank = candidates_.size(); rank-- > 0;) {
            RegisterCandidate& victim = candidates_[rank];
            CandidateSet bit = candidate_bit(*victim.leaf);
            if (!(assigned_ & candidate.interference & bit) || suitable_registers(candidate, bit).empty())
                continue;
            bool can_move = candidate.leaf->type->size == 1 && victim.leaf->type->size > 1 &&
                            (suitable_registers(victim, bit) - byte_registers).any();
            if (!can_move && rank < candidate.leaf->candidate)
                continue;
            assigned_ &= ~bit;
            victim.leaf->home_register = Register::none;
            if (can_move)
                waiting_ |= bit;
            return true;
        }
        return false;
    }

    void assign(RegisterCandidate& candidate, Register reg)
    {
        candidate.leaf->home_register = reg;
        assigned_ |= candidate_bit(*candidate.leaf);
    }

    std::span<RegisterCandidate> candidates_;
    RegisterMask allocatable_;
    RegisterMask reserved_;
    CandidateSet waiting_ = 0;
    CandidateSet assigned_ = 0;
};

int32_t address_weight(const RegisterCandidate& candidate)
{
    const Leaf& leaf = *candidate.leaf;
    bool qualifies = leaf.is_aliased() && leaf.storage == LeafStorage::frame &&
                     leaf.origin != LeafOrigin::common_subexpression && leaf.is_variable() &&
                     leaf.home_register == Register::none;
    return qualifies ? candidate.uses / address_use_divisor - address_register_cost : 0;
}

void clear_home_registers()
{
    for (Leaf* leaf : current_function.locals)
        leaf->home_register = Register::none;
}

} // namespace

// The register variables are chosen again without the registers that are taken; those must still be all of them, and
// every statement must still find what it needs, because the choice makes sure of that only while a variable is live.
RegisterMask assign_address_registers(RegisterMask allocatable, RegisterMask reserved, RegisterNeed need)
{
    std::vector<RegisterCandidate*> wanting;
    for (RegisterCandidate& candidate : current_function.candidates)
        if (address_weight(candidate) > 0)
            wanting.push_back(&candidate);
    std::stable_sort(wanting.begin(), wanting.end(), [](const RegisterCandidate* a, const RegisterCandidate* b) {
        return address_weight(*a) > address_weight(*b);
    });

    CandidateSet variables = RegisterAssignment(allocatable, reserved).run();
    RegisterMask unused = (allocatable & address_registers) - reserved;
    for (const Leaf* leaf : current_function.locals)
        if (leaf->home_register != Register::none)
            unused -= leaf->home_register;

    RegisterMask taken;
    for (RegisterCandidate* candidate : wanting) {
        Register spare = Register::none;
        for (Register reg : unused) {
            RegisterMask left = allocatable - (taken | reg);
            clear_home_registers();
            if (enough_registers_for(left, need) && RegisterAssignment(left, reserved).run() == variables) {
                spare = reg;
                break;
            }
        }
        if (spare == Register::none)
            break;
        candidate->leaf->address_register = spare;
        taken |= spare;
        unused -= spare;
    }
    clear_home_registers();
    RegisterAssignment(allocatable - taken, reserved).run();
    return taken;
}

CandidateSet assign_register_variables(RegisterMask allocatable, RegisterMask reserved)
{
    if (CONFIG.register_variables == RegisterVariables::none)
        return 0;
    return RegisterAssignment(allocatable, reserved).run();
}

} // namespace qz::backend
