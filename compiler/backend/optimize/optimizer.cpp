// The optimizer's driver, and its two steps that run whatever the options are: `x = x op y` becomes `x op= y`, and
// every use of a local adds to its weight as much as the use is likely to run.
#include "compiler/backend/optimize/optimizer.h"

#include "compiler/backend/optimize/common_subexpressions.h"
#include "compiler/backend/optimize/loops.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr int32_t entry_weight = 256;
constexpr int32_t loop_weight_factor = 4;
constexpr int32_t heaviest_use = 0x1000000;
constexpr int32_t heaviest_candidate = INT32_MAX / 4; // the ranking may still double it

bool is_commutative(Op op)
{
    return op == Op::add || op == Op::multiply || is_between(op, Op::bit_and, Op::bit_xor);
}

void rewrite_as_compound(BackendNode* store)
{
    BackendNode* value = store->right;
    bool has_compound_form =
        value->op == Op::add || value->op == Op::subtract || is_between(value->op, Op::bit_and, Op::shift_right);
    BackendNode* operand = has_compound_form && same_tree(value->left, store->left)            ? value->right
                           : is_commutative(value->op) && same_tree(value->right, store->left) ? value->left
                                                                                               : nullptr;
    if (!operand || has_effects(store->left))
        return;
    store->op = compound_op(value->op);
    store->right = operand;
}

void rewrite_stores(BackendNode* tree)
{
    check_stack_depth();
    for (; tree; tree = tree->left) {
        if (tree->op == Op::store)
            rewrite_as_compound(tree);
        if (tree->right)
            rewrite_stores(tree->right);
    }
}

void prepare_statements(StatementList& list)
{
    check_stack_depth();
    for (Statement& statement : list) {
        rewrite_stores(expression_of(statement));
        if (is_loop(statement))
            statement.as<LoopStatement>().holds_at_entry = holds_at_entry(statement.as<LoopStatement>());
        for_each_nested_list(statement, prepare_statements);
    }
}

void count_variable_uses(BackendNode* tree, int32_t use_weight)
{
    check_stack_depth();
    for (; tree; tree = tree->left) {
        if (tree->is_variable() && tree->as<Leaf>().in_frame()) {
            int32_t& weight = add_register_candidate(tree->as<Leaf>()).weight;
            weight = std::min(weight + use_weight, heaviest_candidate);
        } else if (tree->right) {
            count_variable_uses(tree->right, use_weight);
        }
    }
}

// Neighbouring cases that share a label are one way through the switch.
int32_t count_ways(const SwitchStatement& statement)
{
    int32_t count = 0;
    for (size_t i = 0; i < statement.cases.size(); ++i)
        count += i == 0 || statement.cases[i].label != statement.cases[i - 1].label;
    return count + 1;
}

int32_t weight_inside(const Statement& statement, int32_t use_weight)
{
    if (is_loop(statement))
        return std::min(use_weight * loop_weight_factor, heaviest_use);
    return use_weight / (statement.op == Op::switch_statement ? count_ways(statement.as<SwitchStatement>()) : 2) + 1;
}

void weigh_statements(StatementList& list, int32_t use_weight)
{
    check_stack_depth();
    for (Statement& statement : list) {
        int32_t inner_weight = weight_inside(statement, use_weight);
        count_variable_uses(expression_of(statement), is_loop(statement) ? inner_weight : use_weight);
        for_each_nested_list(statement,
                             [inner_weight](StatementList& nested) { weigh_statements(nested, inner_weight); });
    }
}

// The two walks above in one, for a function whose trees nothing changes between them: each store is rewritten before
// its operands are counted, so the weights come out as they would after the two walks.
void rewrite_and_count(BackendNode* tree, int32_t use_weight)
{
    check_stack_depth();
    for (; tree; tree = tree->left) {
        if (tree->op == Op::store)
            rewrite_as_compound(tree);
        if (tree->is_variable() && tree->as<Leaf>().in_frame()) {
            int32_t& weight = add_register_candidate(tree->as<Leaf>()).weight;
            weight = std::min(weight + use_weight, heaviest_candidate);
        } else if (tree->right) {
            rewrite_and_count(tree->right, use_weight);
        }
    }
}

void prepare_and_weigh_statements(StatementList& list, int32_t use_weight)
{
    check_stack_depth();
    for (Statement& statement : list) {
        int32_t inner_weight = weight_inside(statement, use_weight);
        rewrite_and_count(expression_of(statement), is_loop(statement) ? inner_weight : use_weight);
        if (is_loop(statement))
            statement.as<LoopStatement>().holds_at_entry = holds_at_entry(statement.as<LoopStatement>());
        for_each_nested_list(
            statement, [inner_weight](StatementList& nested) { prepare_and_weigh_statements(nested, inner_weight); });
    }
}

void add_local_candidates()
{
    for (Leaf* local : current_function.locals)
        add_register_candidate(*local).weight = local == current_function.this_leaf ? entry_weight : 0;
    for (Leaf* temporary : current_function.argument_temporaries)
        add_register_candidate(*temporary);
}

} // namespace

RegisterCandidate& add_register_candidate(Leaf& leaf)
{
    std::vector<RegisterCandidate>& candidates = current_function.candidates;
    if (leaf.candidate >= candidates.size() || candidates[leaf.candidate].leaf != &leaf) {
        leaf.candidate = static_cast<uint32_t>(candidates.size());
        candidates.emplace_back().leaf = &leaf;
    }
    return candidates[leaf.candidate];
}

void optimize_function_tree(StatementList& body)
{
    // Assembler statements may change any variable and jump anywhere; checked pointers must come from their arrays.
    bool optimizes = CONFIG.optimization == Optimization::on;
    bool reduces_references =
        optimizes && CONFIG.induction_variables && !CONFIG.check_pointers && !current_function.has_inline_assembler;
    bool shares_subexpressions = optimizes && (CONFIG.local_subexpressions || CONFIG.global_subexpressions);
    if (!reduces_references && !shares_subexpressions) {
        add_local_candidates();
        prepare_and_weigh_statements(body, entry_weight);
        return;
    }

    prepare_statements(body);
    if (reduces_references)
        reduce_indexed_references(body);
    add_local_candidates();
    if (shares_subexpressions)
        share_common_subexpressions(body);
    weigh_statements(body, entry_weight);
}

} // namespace qz::backend
