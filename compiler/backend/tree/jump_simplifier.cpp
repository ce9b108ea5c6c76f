// The front end spells `if` with labels and gotos, and every label costs the optimizer all that it knows. Three walks
// win the structure back. The first goes through each list from its end, so that an inner `if` has lost its label by
// the time that the outer one looks for its own.
#include "compiler/backend/tree/jump_simplifier.h"

#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/tree/statement_builder.h"
#include "compiler/core/base/compilation.h"

#include <vector>

namespace qz::backend {
namespace {

LabelRecord* label_in(Statement* statement)
{
    return statement->as<LabelStatement>().label;
}

bool is_a(const Statement* statement, Op op)
{
    return statement && statement->op == op;
}

void normalize_list(StatementList& list)
{
    while (list.first && list.first->prev)
        list.first = list.first->prev;
    while (list.last && list.last->next)
        list.last = list.last->next;
}

StatementList* list_of(SourcePosition position, BackendNode* expression);

// Places the expression before `next` as one statement for each of its steps.
void spread_expression(StatementList& list, Statement* next, SourcePosition position, BackendNode* expression)
{
    check_stack_depth();
    expression = discard_value(expression);
    switch (expression->op) {
    case Op::nothing: return;
    case Op::sequence:
        spread_expression(list, next, position, expression->left);
        return spread_expression(list, next, position, expression->right);
    case Op::conditional: {
        IfStatement* choice = make_if_statement(position, expression->left, JumpSense::if_true);
        choice->then_part = list_of(position, expression->right->left);
        if (expression->right->right->op != Op::nothing)
            choice->else_part = list_of(position, expression->right->right);
        return list.insert_before(choice, next);
    }
    case Op::logical_and:
    case Op::logical_or: {
        JumpSense sense = expression->op == Op::logical_and ? JumpSense::if_true : JumpSense::if_false;
        IfStatement* guard = make_if_statement(position, expression->left, sense);
        guard->then_part = list_of(position, expression->right);
        return list.insert_before(guard, next);
    }
    default: return list.insert_before(make_statement_of(Op::expression_statement, position, expression), next);
    }
}

StatementList* list_of(SourcePosition position, BackendNode* expression)
{
    StatementList* list = make_statement_list();
    spread_expression(*list, nullptr, position, expression);
    return list;
}

void finish_expression_statement(StatementList& list, Statement& statement)
{
    statement.left = discard_value(statement.left);
    if (op_has_effect(statement.left->op))
        return;
    spread_expression(list, &statement, statement.position, statement.left);
    list.remove(&statement);
}

class Structurer {
public:
    void walk(StatementList& list);

private:
    void enclose_skipped_statements(StatementList& list, IfStatement& jump, size_t outer_labels);

    std::vector<LabelRecord*> labels_ahead_; // the nearest last
};

// `if (c) goto L; ...; L:` becomes `if (!c) { ... }` when no other label lies between.
void Structurer::enclose_skipped_statements(StatementList& list, IfStatement& jump, size_t outer_labels)
{
    Statement* only = jump.then_part->first;
    if (labels_ahead_.size() == outer_labels || !is_a(only, Op::goto_statement) || only->next)
        return;
    LabelRecord* label = labels_ahead_.back();
    if (label_in(only) != label)
        return;

    jump.then_part = list.split_off(&jump, label->statement);
    negate_condition(jump.condition);
    if (--label->use_count == 0) {
        list.remove(label->statement);
        labels_ahead_.pop_back();
    }
}

void Structurer::walk(StatementList& list)
{
    check_stack_depth();
    normalize_list(list);
    size_t outer_labels = labels_ahead_.size();
    for (Statement *statement = list.last, *previous; statement; statement = previous) {
        previous = statement->prev;
        for_each_nested_list(*statement, [this](StatementList& nested) { walk(nested); });

        if (statement->op == Op::expression_statement)
            finish_expression_statement(list, *statement);
        else if (statement->op == Op::if_statement)
            enclose_skipped_statements(list, statement->as<IfStatement>(), outer_labels);
        else if (statement->op == Op::label_statement && label_in(statement)->use_count != 0)
            labels_ahead_.push_back(label_in(statement));
        else if (statement->op == Op::label_statement || statement->op == Op::nothing)
            list.remove(statement);
    }
    labels_ahead_.resize(outer_labels);
}

// The last label of the run that this one is in. A persistent label is not to be given more uses.
LabelRecord* last_of_run(LabelRecord* label)
{
    if (label->same_place)
        return label->same_place;
    Statement* last = label->statement;
    while (is_a(last->next, Op::label_statement) && !label_in(last->next)->persistent && !label_in(last)->same_place)
        last = last->next;
    LabelRecord* result = label_in(last)->same_place ? label_in(last)->same_place : label_in(last);
    for (Statement* member = label->statement; member != last->next; member = member->next)
        label_in(member)->same_place = result;
    return result;
}

void retarget(LabelRecord*& label, LabelRecord* target)
{
    --label->use_count;
    ++target->use_count;
    label = target;
}

// The gotos on the way are sent there too, so that no chain is followed twice.
LabelRecord* final_target(LabelRecord* label)
{
    check_stack_depth();
    label = last_of_run(label);
    Statement* next = label->statement->next;
    if (label->visiting || !is_a(next, Op::goto_statement))
        return label;
    label->visiting = true;
    LabelRecord* target = final_target(label_in(next));
    label->visiting = false;
    retarget(next->as<LabelStatement>().label, target);
    return target;
}

void merge_cases(SwitchStatement& statement)
{
    bool makes_ranges = !statement.selector->type->is_int64();
    size_t count = 0;
    for (CaseRange range : statement.cases) {
        retarget(range.label, last_of_run(range.label));
        CaseRange* previous = count != 0 ? &statement.cases[count - 1] : nullptr;
        bool continues = previous && makes_ranges && previous->label == range.label && previous->high + 1 == range.low;
        if (continues)
            previous->high = range.high;
        if (continues || (previous && previous->low == range.low))
            --range.label->use_count;
        else
            statement.cases[count++] = range;
    }
    statement.cases = statement.cases.first(count);
    retarget(statement.default_label, last_of_run(statement.default_label));
}

void thread_jumps(StatementList& list)
{
    check_stack_depth();
    for (Statement& statement : list) {
        if (statement.op == Op::goto_statement)
            retarget(statement.as<LabelStatement>().label, final_target(label_in(&statement)));
        else if (statement.op == Op::switch_statement)
            merge_cases(statement.as<SwitchStatement>());
        for_each_nested_list(statement, thread_jumps);
    }
}

void remove_unreachable_jumps(StatementList& list)
{
    check_stack_depth();
    for (Statement& statement : list) {
        bool follows_exit = is_a(statement.prev, Op::goto_statement) || is_a(statement.prev, Op::return_statement);
        if (statement.op == Op::goto_statement && follows_exit) {
            --label_in(&statement)->use_count;
            list.remove(&statement);
        } else if (statement.op == Op::label_statement && label_in(&statement)->use_count == 0) {
            list.remove(&statement);
        }
        for_each_nested_list(statement, remove_unreachable_jumps);
    }
}

} // namespace

void simplify_jumps(StatementList& body)
{
    Structurer().walk(body);
    thread_jumps(body);
    remove_unreachable_jumps(body);
}

} // namespace qz::backend
