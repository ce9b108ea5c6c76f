// Works out, bottom up, what registers each subtree needs, and which register candidates each statement reads and
// writes. On the way it converts operands to the size of their operator, so that the code generator need not.
#pragma once

#include "compiler/backend/tree/function_record.h"

namespace qz::backend {

// Only the best candidates have a bit in a `CandidateSet`; the others stay in memory.
constexpr uint32_t most_ranked_candidates = 31;

inline CandidateSet candidate_bit(const Leaf& leaf)
{
    return leaf.candidate < most_ranked_candidates ? CandidateSet{1} << leaf.candidate : 0;
}

// Fills in `need` throughout the function, and the gen, kill and def sets of each statement and condition leaf.
// Returns the registers that the program names itself, in assembler statements or as pseudo registers.
RegisterMask compute_reg_need(StatementList& body);

// The frame variable that an assignment to `target` replaces as a whole, or null.
Leaf* target_variable(const BackendNode* target);

// The variable that a statement consisting of one plain store assigns, or null. It is in the statement's kill set but
// not in its def set, because its new value arrives when everything else in the statement is over.
Leaf* root_store_target(const Statement& statement);

// Whether a common value may have to compute its expression even though its temporary has a register. Without one,
// each of them computes it.
inline bool may_compute(const BackendNode& common_value)
{
    return common_value.flags.has_any(NodeFlag::defines_temporary | NodeFlag::defined_in_statement);
}

// Whether a division or a remainder has a power of two for its divisor.
bool divides_by_shifting(const BackendNode& division);

// The need of a call up to the moment of the call itself.
RegisterNeed argument_need(const BackendNode& call);

// Whether an argument of a `__fastcall` function takes a register, provided that one is left.
bool is_register_argument(const BackendNode* argument);

// The object among the pushed arguments that an argument is built in, or null.
Leaf* argument_temporary_of(const BackendNode* argument);

// Whether code with this need may call a function, which wants the x87 stack empty.
constexpr bool includes_call(RegisterNeed need)
{
    return (need & call_need) == call_need;
}

constexpr bool enough_registers_for(RegisterMask free, RegisterNeed need)
{
    return free.count() >= need.general_count() && (free & byte_registers).count() >= need.byte_count() &&
           free.has_all(need.destroyed());
}

// Those of the free registers of which any one can be spared by code with this need.
constexpr RegisterMask first_operand_mask(RegisterMask free, RegisterNeed need)
{
    if (free.count() <= need.general_count())
        return {};
    bool short_of_bytes = (free & byte_registers).count() <= need.byte_count();
    return free - need.destroyed() - (short_of_bytes ? byte_registers : RegisterMask{});
}

} // namespace qz::backend
