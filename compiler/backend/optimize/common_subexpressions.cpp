// One forward walk keeps the set of available values: stores and calls take values out of it, branches meet in an
// intersection, and a label or a loop empties it. An expression is looked up before its operands, so the largest
// repeated one is what gets shared. Nothing is lost by sharing too much: when the temporary wins no register, each
// occurrence is computed as if this pass had not run.
#include "compiler/backend/optimize/common_subexpressions.h"

#include "compiler/backend/optimize/available_values.h"
#include "compiler/backend/optimize/optimizer.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/core/base/compilation.h"

namespace qz::backend {
namespace {

// Larger expressions hardly ever recur, and would make looking up a long chain of operators quadratic.
constexpr uint32_t largest_shared_expression = 24;

constexpr Dependencies unrepeatable{.is_unrepeatable = true};

// What an instruction takes as an operand, or leaves in the flags, is not worth a register.
bool is_worth_sharing(const BackendNode* node)
{
    if (!node->type->fits_register() || node->is_volatile())
        return false;
    switch (node->op) {
    case Op::direct_ref: return node->left->is_leaf() && node->left->as<Leaf>().is_aliased();
    case Op::address_of: return node->left->op == Op::indexed_ref;
    case Op::indirect_ref:
    case Op::indexed_ref:
    case Op::negate:
    case Op::complement:
    case Op::convert: return true;
    default: return is_between(node->op, Op::add, Op::shift_right);
    }
}

BackendNode* make_common_value(Leaf* temporary, BackendNode* expression)
{
    return make_binary_node(Op::common_value, expression->type, temporary, expression);
}

BackendNode* make_common_subexpression(AvailableValue& value, BackendNode* occurrence)
{
    if (!value.temporary) {
        value.temporary = new_compiler_temporary(occurrence->type);
        value.temporary->origin = LeafOrigin::common_subexpression;
        add_register_candidate(*value.temporary);
        *value.source = make_common_value(value.temporary, *value.source);
        (*value.source)->flags.set(NodeFlag::defines_temporary);
    }
    return make_common_value(value.temporary, occurrence);
}

bool falls_through(const StatementList& list)
{
    return list.empty() || (list.last->op != Op::goto_statement && list.last->op != Op::return_statement);
}

class ValueSharer {
public:
    void walk(StatementList& list);

private:
    // The operands of most operators are evaluated in an order that the code generator chooses. When one of them has
    // effects, what the others compute may be from before or from after those, so it is of no use later.
    class UnorderedOperands {
    public:
        explicit UnorderedOperands(ValueSharer& sharer)
            : sharer_(sharer), first_serial_(sharer.next_serial_), effect_count_(sharer.effect_count_)
        {
        }
        ~UnorderedOperands()
        {
            if (sharer_.effect_count_ != effect_count_)
                sharer_.available_.kill_since(first_serial_);
        }

    private:
        ValueSharer& sharer_;
        uint32_t first_serial_;
        uint32_t effect_count_;
    };

    void visit_statement(Statement& statement);
    void visit_if(IfStatement& statement);
    void visit_loop(LoopStatement& loop);
    void visit_optional(BackendNode*& operand);
    Dependencies visit(BackendNode*& operand);
    Dependencies visit_operands(BackendNode* node);
    Dependencies visit_address(BackendNode* object);
    Dependencies visit_read(BackendNode* object);
    void visit_assignment(BackendNode* node);
    void visit_call(BackendNode* node);
    void remember(BackendNode* expression, BackendNode*& source, const Dependencies& dependencies);

    AvailableValues available_;
    uint32_t next_serial_ = 0;
    uint32_t effect_count_ = 0;
};

void ValueSharer::remember(BackendNode* expression, BackendNode*& source, const Dependencies& dependencies)
{
    if (!dependencies.is_unrepeatable && dependencies.node_count <= largest_shared_expression)
        available_.add(new_temp<AvailableValue>(expression, &source, dependencies, next_serial_++));
}

// The values that go into the address of an object.
Dependencies ValueSharer::visit_address(BackendNode* object)
{
    switch (object->op) {
    case Op::direct_ref: return visit_address(object->left);
    case Op::indirect_ref: return visit(object->left);
    case Op::indexed_ref: {
        UnorderedOperands operands(*this);
        Dependencies dependencies = visit_address(object->left);
        return dependencies |= visit(object->right);
    }
    default: return {};
    }
}

Dependencies contents_of(BackendNode* object)
{
    while (object->op == Op::direct_ref || object->op == Op::indexed_ref)
        object = object->left;
    return object->is_leaf() ? Dependencies::of(object->as<Leaf>()) : Dependencies{.reads_through_pointer = true};
}

Dependencies ValueSharer::visit_read(BackendNode* object)
{
    Dependencies dependencies = visit_address(object);
    dependencies.is_unrepeatable |= object->is_volatile();
    return dependencies |= contents_of(object);
}

void ValueSharer::visit_assignment(BackendNode* node)
{
    BackendNode* target = node->left;
    Dependencies address, value;
    {
        UnorderedOperands operands(*this);
        value = visit(node->right);
        address = visit_address(target);
    }

    ++effect_count_;
    if (target->op == Op::pseudo_register)
        available_.clear();
    else if (Leaf* variable = base_variable(target))
        available_.kill_variable(*variable);
    else
        available_.kill_aliased_memory();

    // A later load can take the value that was stored, unless the store may have moved the place itself.
    bool stays_in_place = !address.reads_aliased && !address.reads_through_pointer;
    if (node->op == Op::store && is_worth_sharing(target) && stays_in_place && !value.is_unrepeatable &&
        node->right->type == target->type && !node->right->is_constant())
        remember(target, node->right, address |= contents_of(target));
}

void ValueSharer::visit_call(BackendNode* node)
{
    // An intrinsic wants to see its arguments as they were written.
    if (node->op == Op::intrinsic_call) {
        available_.clear();
    } else {
        UnorderedOperands operands(*this);
        visit(node->left);
        for (BackendNode* cell = node->right; cell; cell = cell->right)
            visit(cell->left);
    }
    ++effect_count_;
    available_.kill_aliased_memory();
}

// An operand that is not always evaluated can use values and kill them, but leaves none behind.
void ValueSharer::visit_optional(BackendNode*& operand)
{
    uint32_t first_serial = next_serial_;
    visit(operand);
    available_.kill_since(first_serial);
}

Dependencies ValueSharer::visit_operands(BackendNode* node)
{
    if (is_assignment(node->op)) {
        visit_assignment(node);
        return unrepeatable;
    }
    if (node->op == Op::pseudo_register || is_object(node))
        return visit_read(node);

    switch (node->op) {
    case Op::address_of: return visit_address(node->left);
    case Op::call:
    case Op::intrinsic_call: visit_call(node); return unrepeatable;
    case Op::condition_leaf: return visit(node->left);
    case Op::logical_and:
    case Op::logical_or:
        visit(node->left);
        visit_optional(node->right);
        return unrepeatable;
    case Op::conditional:
        visit(node->left);
        visit_optional(node->right->left);
        visit_optional(node->right->right);
        return unrepeatable;
    case Op::sequence:
    case Op::first_of_sequence:
        visit(node->left);
        visit(node->right);
        return unrepeatable;
    default: break;
    }

    UnorderedOperands operands(*this);
    Dependencies dependencies = node->left ? visit(node->left) : Dependencies{};
    return node->right ? dependencies |= visit(node->right) : dependencies;
}

Dependencies ValueSharer::visit(BackendNode*& operand)
{
    check_stack_depth();
    BackendNode* node = operand;
    bool is_shareable = is_worth_sharing(node);
    if (AvailableValue* value = is_shareable ? available_.find(node) : nullptr) {
        operand = make_common_subexpression(*value, node);
        return value->dependencies;
    }

    Dependencies dependencies = visit_operands(node);
    ++dependencies.node_count;
    if (is_shareable)
        remember(node, operand, dependencies);
    return dependencies;
}

void ValueSharer::visit_if(IfStatement& statement)
{
    visit(statement.condition);
    AvailableValues other_path = available_;
    walk(*statement.then_part);
    std::swap(available_, other_path);
    if (statement.else_part)
        walk(*statement.else_part);
    if (falls_through(*statement.then_part))
        available_.intersect(other_path);
}

// The test may be generated twice, or behind the body, so it shares nothing with its surroundings.
void ValueSharer::visit_loop(LoopStatement& loop)
{
    available_.clear();
    visit(loop.condition);
    available_.clear();
    walk(*loop.body);
    walk(*loop.increment);
    available_.clear();
}

void ValueSharer::visit_statement(Statement& statement)
{
    switch (statement.op) {
    case Op::expression_statement:
        // An expression that is only there for the effects inside it is not evaluated in full.
        return op_has_effect(statement.left->op) ? void(visit(statement.left)) : available_.clear();
    case Op::return_statement:
        if (statement.left)
            visit(statement.left);
        return;
    case Op::if_statement: return visit_if(statement.as<IfStatement>());
    case Op::while_loop:
    case Op::for_loop: return visit_loop(statement.as<LoopStatement>());
    case Op::switch_statement:
        visit(statement.as<SwitchStatement>().selector->left);
        return walk(*statement.as<SwitchStatement>().body);
    case Op::scope_mark: return;
    default: return available_.clear();
    }
}

void ValueSharer::walk(StatementList& list)
{
    check_stack_depth();
    for (Statement& statement : list)
        visit_statement(statement);
}

} // namespace

void share_common_subexpressions(StatementList& body)
{
    ValueSharer().walk(body);
}

} // namespace qz::backend
