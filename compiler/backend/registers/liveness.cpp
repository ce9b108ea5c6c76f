// Ranks the register candidates of a function and finds out where each is live. Liveness flows backwards through the
// statement tree, round after round, until no label and no loop learns anything new. A last round then records who is
// live together with whom, and removes the stores that nobody reads.
#include "compiler/backend/registers/register_allocation.h"

#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr CandidateSet all_candidates = ~CandidateSet{0};

// A round follows each backward jump once, so a long chain of them would take a round for each. After so many rounds,
// whatever is read at all counts as live wherever a jump arrives, which errs on the safe side.
constexpr int most_exact_rounds = 24;

void rank_candidates(std::vector<RegisterCandidate>& candidates)
{
    for (RegisterCandidate& candidate : candidates) {
        Leaf& leaf = *candidate.leaf;
        candidate.uses = candidate.weight;
        if (leaf.type->is_block() || leaf.is_volatile() || leaf.storage != LeafStorage::frame)
            leaf.traits.set(LeafFlag::in_memory);
        if (leaf.is_aliased())
            candidate.weight = -1;
        else if (leaf.origin == LeafOrigin::temporary)
            candidate.weight += std::min(candidate.weight, INT32_MAX - std::max(candidate.weight, 0));
    }
    std::sort(candidates.begin(), candidates.end(), [](const RegisterCandidate& a, const RegisterCandidate& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.leaf->candidate < b.leaf->candidate;
    });
    for (uint32_t rank = 0; rank < candidates.size(); ++rank)
        candidates[rank].leaf->candidate = rank;
}

// The call with which an expression does all its work, so that nothing but its result is in hand afterwards.
const BackendNode* outermost_call(const BackendNode* node)
{
    while (node->op == Op::logical_not ||
           (is_between(node->op, Op::equal, Op::greater_equal) && node->right->is_constant()))
        node = node->left;
    return node->op == Op::call ? node : nullptr;
}

class Liveness {
public:
    RegisterNeed all_needs() const { return all_needs_; }
    bool entered_from_outside() const { return entered_from_outside_; }

    CandidateSet run(StatementList& body)
    {
        for (int round = 0; std::exchange(changed_, false); ++round) {
            if (round == most_exact_rounds)
                assumed_live_ = read_anywhere_;
            list(body, 0);
        }

        final_round_ = true;
        CandidateSet at_entry = list(body, 0);
        add_interference({}, at_entry);
        for (auto warning = dead_stores_.rbegin(); warning != dead_stores_.rend(); ++warning)
            warn_assigned_never_used(warning->variable->symbol, warning->line);
        note_dropped_stores();
        return at_entry;
    }

private:
    struct DeadStore {
        const Leaf* variable;
        uint32_t line;
    };

    // Each of these takes the candidates that are live after a construct and returns those that are live before it.
    CandidateSet list(StatementList& statements, CandidateSet live)
    {
        check_stack_depth();
        for (Statement* member = statements.last; member; member = member->prev)
            live = statement(*member, live);
        return live;
    }

    CandidateSet statement(Statement& node, CandidateSet live)
    {
        switch (node.op) {
        case Op::expression_statement: remove_dead_store(node, live); return evaluation(node, live);
        case Op::return_statement: return evaluation(node, 0);
        case Op::subroutine_return:
            // The run-time library calls the subroutine in the midst of other code, whose registers it does not have.
            forbid_registers(all_candidates);
            entered_from_outside_ = true;
            return evaluation(node, 0);
        case Op::statement_list: return list(node.as<StatementList>(), live);
        case Op::if_statement: return if_statement(node.as<IfStatement>(), live);
        case Op::while_loop:
        case Op::for_loop: return loop(node.as<LoopStatement>(), live);
        case Op::switch_statement: return switch_statement(node.as<SwitchStatement>(), live);
        case Op::label_statement: return label(*node.as<LabelStatement>().label, live);
        case Op::goto_statement:
            note_jump(*node.as<LabelStatement>().label);
            return node.sets.live_before = jump_to(*node.as<LabelStatement>().label);
        case Op::asm_jump:
            note_jump(*node.as<LabelStatement>().label);
            return node.sets.live_before = live | jump_to(*node.as<LabelStatement>().label);
        default: return node.sets.live_before = live;
        }
    }

    CandidateSet if_statement(IfStatement& node, CandidateSet live)
    {
        CandidateSet if_false = node.else_part ? list(*node.else_part, live) : live;
        return condition_liveness(*node.condition, list(*node.then_part, live), if_false);
    }

    CandidateSet loop(LoopStatement& node, CandidateSet live)
    {
        CandidateSet& at_condition = node.sets.live_before;
        loops_.push_back(&node);
        CandidateSet body = list(*node.body, list(*node.increment, at_condition));
        loops_.pop_back();
        CandidateSet before = condition_liveness(*node.condition, body, live) | assumed_live_;
        changed_ |= (before & ~at_condition) != 0;
        return at_condition |= before;
    }

    CandidateSet switch_statement(SwitchStatement& node, CandidateSet live)
    {
        list(*node.body, live);
        CandidateSet targets = jump_to(*node.default_label);
        for (const CaseRange& range : node.cases)
            targets |= jump_to(*range.label);
        return evaluation(*node.selector, targets);
    }

    CandidateSet label(LabelRecord& record, CandidateSet live)
    {
        if (final_round_) {
            std::erase(jumps_back_, &record);
            labels_passed_.push_back(&record);
        }
        live |= assumed_live_;
        // Control arrives at a persistent label from anywhere, with nothing in the registers.
        if (record.persistent) {
            forbid_registers(live);
            entered_from_outside_ = true;
        }
        changed_ |= (live & ~record.live) != 0 && record.liveness_consulted;
        return record.live |= live;
    }

    // The walk goes backwards, so a jump to a label that it has not passed yet goes back in the code.
    void note_jump(const LabelRecord& record)
    {
        if (final_round_ && std::ranges::find(labels_passed_, &record) == labels_passed_.end())
            jumps_back_.push_back(&record);
    }

    static CandidateSet jump_to(LabelRecord& record)
    {
        record.liveness_consulted = true;
        return record.live;
    }

    CandidateSet condition_liveness(BackendNode& node, CandidateSet if_true, CandidateSet if_false)
    {
        check_stack_depth();
        if (node.op == Op::condition_leaf) {
            bool always = node.left->is_integer_constant() && node.left->value != 0;
            return evaluation(node.as<Statement>(), always ? if_true : if_true | if_false);
        }
        CandidateSet right = condition_liveness(*node.right, if_true, if_false);
        return node.op == Op::logical_and ? condition_liveness(*node.left, right, if_false)
                                          : condition_liveness(*node.left, if_true, right);
    }

    CandidateSet evaluation(Statement& node, CandidateSet live)
    {
        StatementSets& sets = node.sets;
        read_anywhere_ |= sets.gen_set;
        sets.live_after = live;
        sets.live_before = sets.gen_set | (live & ~sets.kill_set);
        if (final_round_ && node.left)
            record_interference(node);
        return sets.live_before;
    }

    // A variable whose last use is as an argument is out of the way by the time of the call.
    void record_interference(const Statement& node)
    {
        const StatementSets& sets = node.sets;
        CandidateSet involved = sets.live_before | sets.def_set;
        const Leaf* target = root_store_target(node);
        const BackendNode* call = outermost_call(target ? node.left->right : node.left);
        add_interference({}, sets.live_after);
        add_interference(call ? argument_need(*call) : node.need, involved);
        if (call)
            add_interference(node.need, sets.live_after & ~(target ? candidate_bit(*target) : 0));
    }

    void add_interference(RegisterNeed need, CandidateSet live)
    {
        all_needs_ |= need;
        for (CandidateSet rest = live; rest; rest &= rest - 1) {
            RegisterCandidate& candidate = current_function.candidates[std::countr_zero(rest)];
            candidate.interference |= live;
            candidate.need |= need;
        }
    }

    static void forbid_registers(CandidateSet live)
    {
        for (const RegisterCandidate& candidate : current_function.candidates) {
            if (candidate.leaf->candidate >= most_ranked_candidates)
                break;
            if (live & candidate_bit(*candidate.leaf))
                candidate.leaf->traits.set(LeafFlag::in_memory);
        }
    }

    // The statement goes on evaluating what it would have stored.
    void remove_dead_store(Statement& node, CandidateSet live)
    {
        bool wanted = CONFIG.remove_dead_code || CONFIG.register_variables != RegisterVariables::none;
        if (!final_round_ || !wanted || !is_assignment(node.left->op))
            return;
        const BackendNode& store = *node.left;
        const Leaf* variable = target_variable(store.left);
        if (!variable || variable->is_aliased() || !candidate_bit(*variable) || (live & candidate_bit(*variable)))
            return;

        bool is_named = variable->traits.has(LeafFlag::declared) && variable->symbol && !variable->name.empty() &&
                        variable->name.front() >= '0';
        if (is_named && !store.flags.has(NodeFlag::starts_induction))
            dead_stores_.push_back({variable, node.position.line});
        // Round a loop, control comes back to the loop's own code, which begins at its line.
        SourcePosition from = loops_.empty() ? node.position : loops_.front()->position;
        current_function.dropped_stores.push_back({variable, from, !jumps_back_.empty()});
        // What remains is wrapped, so that an inner store is not taken for the one that the sets were made for.
        node.left = make_unary_node(Op::convert, &types::none, store.right);
        node.left->need = store.right->need;
    }

    // Code that the run-time library enters from outside may come after any store.
    void note_dropped_stores()
    {
        current_function.read_candidates = read_anywhere_;
        if (entered_from_outside_)
            for (DroppedStore& store : current_function.dropped_stores)
                store.may_come_round = true;
    }

    CandidateSet read_anywhere_ = 0;
    CandidateSet assumed_live_ = 0;
    bool changed_ = true;
    bool final_round_ = false;
    RegisterNeed all_needs_;
    bool entered_from_outside_ = false;
    std::vector<DeadStore> dead_stores_; // the last first
    // Of the final round, which tells where the stores it removes stand.
    std::vector<const LoopStatement*> loops_; // the outermost first
    std::vector<const LabelRecord*> labels_passed_;
    std::vector<const LabelRecord*> jumps_back_; // labels before the walk's place that code after it jumps to
};

} // namespace

RegisterAnalysis allocate_register_variables(StatementList& body)
{
    rank_candidates(current_function.candidates);
    RegisterMask named = compute_reg_need(body);
    Liveness liveness;
    CandidateSet at_entry = liveness.run(body);
    return {at_entry, named, liveness.all_needs(), liveness.entered_from_outside()};
}

} // namespace qz::backend
