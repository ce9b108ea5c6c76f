// Strength reduction. Inner loops are done first; the statements that set up their pointers then belong to the loop
// around them, and are reduced there in turn.
#include "compiler/backend/optimize/loops.h"

#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/tree/statement_builder.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/core/base/compilation.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace qz::backend {
namespace {

// The processor scales an index for free and has few registers, so these keep the gain above the cost.
constexpr size_t most_pointers_in_loop = 3;
constexpr size_t most_steps_of_counter = 2;
constexpr int most_levels_reduced = 3;

constexpr int longest_search_for_start = 8;

// The store that gives the variable a constant value on the way into the loop, or null.
BackendNode* find_constant_init_before_loop(LoopStatement& loop, const Leaf& variable)
{
    Statement* statement = loop.prev;
    for (int i = 0; statement && i < longest_search_for_start; ++i, statement = statement->prev) {
        if (statement->op != Op::expression_statement || !is_plain_store(statement->left->op))
            break;
        BackendNode* store = statement->left;
        if (has_effects(store->left) || has_effects(store->right))
            break;
        if (store->left == &variable)
            return store->right->is_integer_constant() ? store : nullptr;
        if (variable.is_aliased() && !store->left->is_leaf())
            break;
    }
    return nullptr;
}

// `counter += amount`, as a statement of its own.
struct InductionStep {
    StatementList* list;
    Statement* statement;
    int32_t amount;
};

struct VariableChanges {
    std::vector<InductionStep> steps;
    bool is_irregular = false; // it is also assigned in some other way
};

// What a loop does to its variables, and whether it is entered only from the top.
class LoopInfo {
public:
    explicit LoopInfo(LoopStatement& loop);

    bool has_side_entry() const { return has_side_entry_; }
    bool is_invariant(const Leaf& variable) const;
    bool is_counter(const Leaf& variable) const;
    std::span<const InductionStep> steps_of(const Leaf& variable) const;

private:
    enum class Depth : uint8_t { own, inner_loop };

    void note_statements(StatementList& list, Depth depth);
    bool note_step(StatementList& list, Statement& statement);
    void note_effects(BackendNode* tree);
    void note_jump(LabelRecord* label);

    std::unordered_map<const Leaf*, VariableChanges> changes_;
    std::vector<LabelRecord*> own_labels_;
    std::vector<LabelRecord*> jump_targets_;
    bool changes_unknown_memory_ = false;
    bool has_side_entry_ = false;
};

LoopInfo::LoopInfo(LoopStatement& loop)
{
    note_effects(loop.condition);
    note_statements(*loop.body, Depth::own);
    note_statements(*loop.increment, Depth::own);
    has_side_entry_ = std::any_of(own_labels_.begin(), own_labels_.end(),
                                  [](const LabelRecord* label) { return label->uses_in_loop != label->use_count; });
    for (LabelRecord* label : jump_targets_)
        label->uses_in_loop = 0;
}

void LoopInfo::note_jump(LabelRecord* label)
{
    ++label->uses_in_loop;
    jump_targets_.push_back(label);
}

void LoopInfo::note_effects(BackendNode* tree)
{
    check_stack_depth();
    for (; tree; tree = tree->left) {
        Leaf* variable = is_assignment(tree->op) ? base_variable(tree->left) : nullptr;
        if (variable)
            changes_[variable].is_irregular = true;
        else if (op_has_effect(tree->op))
            changes_unknown_memory_ = true;
        note_effects(tree->right);
    }
}

bool LoopInfo::note_step(StatementList& list, Statement& statement)
{
    BackendNode* update = statement.left;
    if ((update->op != Op::add_assign && update->op != Op::subtract_assign) || !update->left->is_variable() ||
        !update->right->is_integer_constant())
        return false;
    int64_t amount = update->op == Op::add_assign ? update->right->value : -update->right->value;
    changes_[&update->left->as<Leaf>()].steps.push_back({&list, &statement, static_cast<int32_t>(amount)});
    return true;
}

void LoopInfo::note_statements(StatementList& list, Depth depth)
{
    check_stack_depth();
    for (Statement& statement : list) {
        if (statement.op == Op::expression_statement && depth == Depth::own && note_step(list, statement))
            continue;
        if (statement.op == Op::label_statement)
            own_labels_.push_back(statement.as<LabelStatement>().label);
        if (statement.op == Op::goto_statement)
            note_jump(statement.as<LabelStatement>().label);
        if (statement.op == Op::switch_statement) {
            note_jump(statement.as<SwitchStatement>().default_label);
            for (const CaseRange& range : statement.as<SwitchStatement>().cases)
                note_jump(range.label);
        }
        note_effects(expression_of(statement));
        Depth inner = is_loop(statement) ? Depth::inner_loop : depth;
        for_each_nested_list(statement, [&](StatementList& nested) { note_statements(nested, inner); });
    }
}

bool LoopInfo::is_invariant(const Leaf& variable) const
{
    return !variable.is_volatile() && !changes_.contains(&variable) &&
           !(variable.is_aliased() && changes_unknown_memory_);
}

bool LoopInfo::is_counter(const Leaf& variable) const
{
    auto entry = changes_.find(&variable);
    return entry != changes_.end() && !variable.is_aliased() && !entry->second.is_irregular &&
           entry->second.steps.size() <= most_steps_of_counter;
}

std::span<const InductionStep> LoopInfo::steps_of(const Leaf& variable) const
{
    auto entry = changes_.find(&variable);
    return entry == changes_.end() ? std::span<const InductionStep>{} : entry->second.steps;
}

struct IndexTerm {
    Leaf* variable;
    uint32_t factor;

    bool operator==(const IndexTerm&) const = default;
};

// `pointer` always holds the address of `base` plus the terms.
struct InductionExpression {
    BackendNode* base;
    std::vector<IndexTerm> terms;
    Leaf* pointer = nullptr;
};

class LoopReducer {
public:
    explicit LoopReducer(LoopStatement& loop) : loop_(loop), info_(loop) {}

    void reduce(StatementList& outer_list);

private:
    void reduce_statements(StatementList& list);
    void reduce_tree(BackendNode* tree);
    void reduce_indexed_reference(BackendNode* reference);
    bool has_invariant_address(BackendNode* base) const;
    IndexTerm term_of(const BackendNode* level) const;
    Leaf* pointer_for(InductionExpression expression);
    BackendNode* start_address(const InductionExpression& expression);
    void step_along(const InductionExpression& expression);

    LoopStatement& loop_;
    LoopInfo info_;
    std::vector<InductionExpression> expressions_;
};

// The address is computed before the loop, which may never run: so a pointer variable may be read, but nothing that
// it points to.
bool LoopReducer::has_invariant_address(BackendNode* base) const
{
    if (base->op != Op::indirect_ref)
        return base->is_leaf() && base->op != Op::thread_cell &&
               base->as<Leaf>().storage != LeafStorage::argument_temporary;
    BackendNode* pointer = base->left;
    if (pointer->op == Op::direct_ref && !pointer->is_volatile())
        pointer = pointer->left;
    return pointer->is_variable() && info_.is_invariant(pointer->as<Leaf>());
}

// The variable is null where the index is not a plain multiple of a counter or an invariant. A variable narrower than
// an address would not wrap around along with the pointer.
IndexTerm LoopReducer::term_of(const BackendNode* level) const
{
    BackendNode* index = level->right;
    uint32_t factor = 1u << level->scale;
    if ((index->op == Op::multiply || index->op == Op::shift_left) && index->right->is_integer_constant()) {
        auto constant = static_cast<uint32_t>(index->right->value);
        factor *= index->op == Op::multiply ? constant : 1u << constant % 32;
        index = index->left;
    }
    if (!index->is_variable() || index->type->size != types::pointer.size)
        return {};
    Leaf& variable = index->as<Leaf>();
    return info_.is_counter(variable) || info_.is_invariant(variable) ? IndexTerm{&variable, factor} : IndexTerm{};
}

Leaf* LoopReducer::pointer_for(InductionExpression expression)
{
    for (const InductionExpression& known : expressions_)
        if (known.terms == expression.terms && same_tree(known.base, expression.base))
            return known.pointer;
    if (expressions_.size() == most_pointers_in_loop)
        return nullptr;
    expression.pointer = new_compiler_temporary(&types::pointer);
    return expressions_.emplace_back(std::move(expression)).pointer;
}

void LoopReducer::reduce_indexed_reference(BackendNode* reference)
{
    InductionExpression expression{reference, {}};
    std::vector<BackendNode> other_levels;
    uint32_t offset = 0;
    bool has_counter = false;
    for (BackendNode*& level = expression.base; level->op == Op::indexed_ref; level = level->left) {
        offset += level->offset;
        IndexTerm term = term_of(level);
        if (term.variable)
            expression.terms.push_back(term);
        else
            other_levels.push_back(*level);
        has_counter |= term.variable && info_.is_counter(*term.variable);
    }
    Leaf* pointer =
        has_counter && has_invariant_address(expression.base) ? pointer_for(std::move(expression)) : nullptr;
    if (!pointer)
        return;

    BackendNode* reduced = make_indirect_node(reference->type, pointer, static_cast<int32_t>(offset));
    for (const BackendNode& level : other_levels)
        reduced = make_indexed_node(reduced, level.right, 1 << level.scale);
    reduced->flags = reference->flags;
    *reference = *reduced;
}

void LoopReducer::reduce_tree(BackendNode* tree)
{
    check_stack_depth();
    for (; tree; tree = tree->left) {
        if (tree->op == Op::indexed_ref)
            reduce_indexed_reference(tree);
        reduce_tree(tree->right);
    }
}

void LoopReducer::reduce_statements(StatementList& list)
{
    check_stack_depth();
    for (Statement& statement : list) {
        if (is_loop(statement))
            continue;
        reduce_tree(expression_of(statement));
        for_each_nested_list(statement, [this](StatementList& nested) { reduce_statements(nested); });
    }
}

BackendNode* LoopReducer::start_address(const InductionExpression& expression)
{
    BackendNode* element = make_direct_ref(&types::uint8, copy_tree(expression.base), 0);
    for (const IndexTerm& term : expression.terms) {
        if (BackendNode* start = find_constant_init_before_loop(loop_, *term.variable)) {
            start->flags.set(NodeFlag::starts_induction);
            auto distance = static_cast<int32_t>(term.factor * static_cast<uint32_t>(start->right->value));
            element = make_direct_ref(element->type, element, distance);
        } else {
            element = make_indexed_node(element, term.variable, static_cast<int32_t>(term.factor));
        }
    }
    return element->op == Op::indirect_ref && element->offset == 0 ? element->left : make_address_node(element);
}

Statement* make_generated_statement(BackendNode* assignment)
{
    return make_statement_of(Op::expression_statement, {}, discard_value(assignment));
}

void LoopReducer::step_along(const InductionExpression& expression)
{
    for (const IndexTerm& term : expression.terms) {
        for (const InductionStep& step : info_.steps_of(*term.variable)) {
            BackendNode* distance = make_constant_node(term.factor * static_cast<uint32_t>(step.amount));
            BackendNode* update = make_binary_node(Op::add_assign, &types::pointer, expression.pointer, distance);
            step.list->insert_before(make_generated_statement(update), step.statement->next);
            step.statement->left->flags.set(NodeFlag::starts_induction);
        }
    }
}

void LoopReducer::reduce(StatementList& outer_list)
{
    if (info_.has_side_entry())
        return;
    reduce_tree(loop_.condition);
    reduce_statements(*loop_.body);
    reduce_statements(*loop_.increment);
    for (const InductionExpression& expression : expressions_) {
        BackendNode* start = make_store(expression.pointer, start_address(expression));
        outer_list.insert_before(make_generated_statement(start), &loop_);
        step_along(expression);
    }
}

// Returns how deep the loops in the list are nested.
int reduce_loops(StatementList& list)
{
    check_stack_depth();
    int deepest = 0;
    for (Statement& statement : list) {
        int levels = 0;
        for_each_nested_list(statement,
                             [&levels](StatementList& nested) { levels = std::max(levels, reduce_loops(nested)); });
        if (is_loop(statement) && ++levels <= most_levels_reduced)
            LoopReducer(statement.as<LoopStatement>()).reduce(list);
        deepest = std::max(deepest, levels);
    }
    return deepest;
}

} // namespace

bool holds_at_entry(LoopStatement& loop)
{
    const BackendNode* test = loop.condition->left;
    if (loop.condition->op != Op::condition_leaf || !is_between(test->op, Op::equal, Op::greater_equal) ||
        !test->left->is_variable() || !test->right->is_integer_constant())
        return false;
    const BackendNode* start = find_constant_init_before_loop(loop, test->left->as<Leaf>());
    if (!start)
        return false;

    // Extended by the sign of the variable, both compare rightly as 64-bit numbers.
    int64_t value = wrap_to_type(start->right->value, test->left->type);
    int64_t bound = wrap_to_type(test->right->value, test->left->type);
    switch (test->op) {
    case Op::equal: return value == bound;
    case Op::not_equal: return value != bound;
    case Op::less: return value < bound;
    case Op::less_equal: return value <= bound;
    case Op::greater: return value > bound;
    default: return value >= bound;
    }
}

void reduce_indexed_references(StatementList& body)
{
    reduce_loops(body);
}

} // namespace qz::backend
