// The table of available values.
#include "compiler/backend/optimize/available_values.h"

#include "compiler/backend/tree/node_builder.h"

#include <span>

namespace qz::backend {
namespace {

const BackendNode* without_sharing(const BackendNode* node)
{
    while (node && node->op == Op::common_value)
        node = node->right;
    return node;
}

// Like `same_tree`, but an expression still equals itself after a part of it has been shared.
bool same_expression(const BackendNode* known, const BackendNode* other)
{
    known = without_sharing(known);
    other = without_sharing(other);
    if (known == other)
        return true;
    if (!known || !other || known->op != other->op || known->op < Op::nothing || other->is_volatile())
        return false;
    if (known->type != other->type || known->offset != other->offset || known->scale != other->scale)
        return false;
    if (known->is_constant())
        return known->type->is_floating() ? same_tree(known, other) : known->value == other->value;
    return same_expression(known->left, other->left) && same_expression(known->right, other->right);
}

uint64_t bit_of(const Leaf& variable)
{
    size_t key = variable.in_frame() || variable.name.empty() ? variable.candidate
                                                              : variable.name.size() * 7 + variable.name.back();
    return uint64_t{1} << key % 64;
}

} // namespace

Dependencies& Dependencies::operator|=(const Dependencies& other)
{
    variables |= other.variables;
    node_count += other.node_count;
    reads_aliased |= other.reads_aliased;
    reads_through_pointer |= other.reads_through_pointer;
    is_unrepeatable |= other.is_unrepeatable;
    return *this;
}

Dependencies Dependencies::of(const Leaf& leaf)
{
    bool changes_by_itself = leaf.is_volatile() || leaf.op == Op::pseudo_register || leaf.op == Op::thread_cell;
    return {.variables = bit_of(leaf), .reads_aliased = leaf.is_aliased(), .is_unrepeatable = changes_by_itself};
}

void AvailableValues::add(AvailableValue* value)
{
    if (count_ < std::ssize(values_))
        values_[count_++] = value;
}

AvailableValue* AvailableValues::find(const BackendNode* expression) const
{
    for (AvailableValue* value : std::span(values_).first(count_))
        if (value->expression->op == expression->op && same_expression(value->expression, expression))
            return value;
    return nullptr;
}

void AvailableValues::intersect(const AvailableValues& other)
{
    auto others = std::span(other.values_).first(other.count_);
    kill_if([others](AvailableValue* value) { return std::find(others.begin(), others.end(), value) == others.end(); });
}

void AvailableValues::kill_variable(const Leaf& variable)
{
    kill_if([bit = bit_of(variable), aliased = variable.is_aliased()](AvailableValue* value) {
        return (value->dependencies.variables & bit) != 0 || (aliased && value->dependencies.reads_through_pointer);
    });
}

void AvailableValues::kill_aliased_memory()
{
    kill_if([](AvailableValue* value) {
        return value->dependencies.reads_aliased || value->dependencies.reads_through_pointer;
    });
}

void AvailableValues::kill_since(uint32_t serial)
{
    while (count_ != 0 && values_[count_ - 1]->serial >= serial)
        --count_;
}

} // namespace qz::backend
