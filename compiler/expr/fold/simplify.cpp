// The simplifier folds the operands of a node first and then looks at the node: constants are evaluated, identities
// removed, multiplications and divisions by powers of two made into shifts, and constant offsets moved into addresses.
// Trees are folded many times on their way to the back end, so every rule must leave its own result alone.
#include "compiler/expr/fold/fold.h"

#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/constant_eval.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/rewrite.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace qz {
namespace {

// A set of nodes that needs no allocation for each one: the folder asks it about every node that it folds.
class NodeSet {
public:
    bool contains(const ExprNode* node) const
    {
        if (count_ == 0)
            return false;
        for (size_t slot = first_slot(node);; slot = (slot + 1) & mask())
            if (slots_[slot] == node || !slots_[slot])
                return slots_[slot] == node;
    }

    void insert(const ExprNode* node)
    {
        if (2 * (count_ + 1) > slots_.size())
            grow();
        size_t slot = first_slot(node);
        while (slots_[slot] && slots_[slot] != node)
            slot = (slot + 1) & mask();
        count_ += !slots_[slot];
        slots_[slot] = node;
    }

    // Keeps a small table for the next use, and gives a large one back.
    void clear()
    {
        if (slots_.size() > kept_slots)
            slots_ = {};
        else if (count_ != 0)
            std::fill(slots_.begin(), slots_.end(), nullptr);
        count_ = 0;
    }

private:
    static constexpr size_t kept_slots = 1024;

    size_t mask() const { return slots_.size() - 1; }

    size_t first_slot(const ExprNode* node) const
    {
        // Multiplying by 2^64 over the golden ratio spreads nodes that lie close together in their pool.
        constexpr uint64_t golden = 0x9E3779B97F4A7C15;
        uint64_t hash = (reinterpret_cast<uintptr_t>(node) >> 4) * golden;
        return static_cast<size_t>(hash >> (64 - std::countr_zero(slots_.size())));
    }

    void grow()
    {
        std::vector<const ExprNode*> old =
            std::exchange(slots_, std::vector<const ExprNode*>(std::max<size_t>(64, 2 * slots_.size())));
        count_ = 0;
        for (const ExprNode* node : old)
            if (node)
                insert(node);
    }

    std::vector<const ExprNode*> slots_;
    size_t count_ = 0;
};

struct FolderState {
    NodeSet finished_operands;
    bool stops_at_finished_operands = false;
};

FolderState folder;
const StateRegion folder_region{folder};

bool is_constant(const ExprNode* node, int64_t value)
{
    return node->is_integer_constant() && node->value == value;
}

bool is_far_pointer(const TypeRecord* type)
{
    return type->kind == TypeKind::far_pointer || type->kind == TypeKind::far16_pointer;
}

// The value 0, after `operand` has had its effects.
ExprNode* zero_after(ExprNode* operand, TypeRecord* type)
{
    return make_sequence(has_side_effects(operand) ? operand : nullptr, make_int_constant(0, type));
}

ExprNode* become_shift(ExprNode* node, ExprKind shift, int count)
{
    node->kind = shift;
    node->right = make_int_constant(count, TypeKind::unsigned_int);
    return node;
}

ExprNode* fold_named_constant(ExprNode* leaf)
{
    SymbolRecord* symbol = leaf->symbol;
    if (!symbol || symbol->kind != SymbolKind::named_constant || !cplusplus_mode)
        return leaf;
    symbol->flags.set(SymbolFlag::used);
    if (symbol->target && !in_evaluator())
        symbol->target->flags.set(SymbolFlag::used);

    TypeRecord* type = leaf->kind == O_FIELD ? symbol->type : leaf->type;
    ExprNode* constant = make_int_constant(wrap_to_type(symbol->value, symbol->type), type);
    constant->flags = node_flags_of(symbol->qualifiers());
    return constant;
}

// An operand that stands for an object, not for its value.
ExprNode* fold_object(ExprNode* object)
{
    if (object->kind != O_ID)
        return fold_tree(object);
    if (object->symbol)
        object->symbol = object->symbol->storage();
    return object;
}

ExprNode* fold_cast(ExprNode* cast)
{
    ExprNode* operand = cast->left = fold_tree(cast->left);
    TypeRecord* type = cast->type;
    if ((operand->type == type && !cast_rounds(type)) || operand->is_error())
        return operand;

    bool adds_segment = operand->type_kind() == TypeKind::near_pointer && is_far_pointer(type);
    if (operand->is_constant() && (type->is_arithmetic() || is_address_type(type)) && !adds_segment)
        return cast_constant(type, operand);

    // A comparison is an `int` that is 0 or 1, so the way through `bool` changes nothing.
    if (operand->kind == O_CAST && operand->type->is_bool() && is_condition_kind(operand->left->kind) &&
        operand->left->type == type)
        return operand->left;
    return cast;
}

ExprNode* fold_addition(ExprNode* node)
{
    if (node->left->kind == O_NON_ZERO && node->left->left)
        node->left = node->left->left;
    return reassociate(node);
}

ExprNode* fold_subtraction(ExprNode* node)
{
    ExprNode* right = node->right;
    if (!right->is_integer_constant())
        return node;
    if (right->value != 0 && node->type->is_integral() && has_unsigned_values(node->type))
        return node;
    TypeRecord* type = is_address_type(node->type) ? int_type() : right->type;
    node->kind = O_ADD;
    node->right = make_int_constant(combine_constants(O_MUL, right->value, -1), type);
    return fold_addition(node);
}

ExprNode* fold_multiplication(ExprNode* node)
{
    node = reassociate(node);
    if (node->kind != O_MUL || !node->right->is_integer_constant())
        return node;

    int64_t factor = node->right->value;
    ExprNode* left = node->left;
    if (factor == 0)
        return zero_after(left, node->type);
    if (CONFIG.speed_weight != 0 && left->kind == O_ADD && left->right->is_integer_constant()) {
        ExprNode* product = make_int_constant(combine_constants(O_MUL, left->right->value, factor), node->type);
        node->left = left->left;
        return reassociate(make_expr_node(O_ADD, node->type, fold_multiplication(node), product));
    }
    int count = factor > 0 ? exact_log2(factor) : -1;
    return count > 0 ? become_shift(node, O_LSH, count) : node;
}

ExprNode* fold_division(ExprNode* node)
{
    if (!node->right->is_integer_constant() || node->right->value <= 0)
        return node;
    int64_t divisor = node->right->value;
    if (divisor == 1)
        return node->kind == O_DIV ? retype_folded(node->type, node->left) : zero_after(node->left, node->type);

    int count = exact_log2(divisor);
    if (count < 0 || !has_unsigned_values(node->type))
        return node;
    if (node->kind == O_DIV)
        return become_shift(node, O_RSH, count);
    node->kind = O_AND;
    node->right = make_int_constant(divisor - 1, node->type);
    return reassociate(node);
}

ExprNode* fold_equality(ExprNode* node)
{
    if (is_constant(node->left, 0) && node->right->type->is_integral())
        std::swap(node->left, node->right);
    if (!is_constant(node->right, 0))
        return node;
    if (ExprNode* narrowed = narrow_integer_expression(node->left); narrowed->type->is_integral()) {
        node->left = narrowed;
        node->right = cast_constant(narrowed->type, node->right);
    }
    return node;
}

// Far pointers are ordered by their offsets alone.
ExprNode* fold_ordering(ExprNode* node)
{
    if (node->left->type_kind() == TypeKind::far_pointer)
        for (ExprNode** operand : {&node->left, &node->right})
            *operand = fold_cast(make_expr_node(O_CAST, unsigned_type(), *operand));
    return node;
}

ExprNode* fold_negation(ExprNode* node)
{
    ExprNode* test = node->left;
    if (!is_comparison_kind(test->kind))
        return node;
    // With a NaN, `a < b` and `a >= b` are both false.
    bool may_be_unordered = test->left->type->is_floating() && !CONFIG.fast_floating_point;
    if (may_be_unordered && test->kind != O_EQ && test->kind != O_NE)
        return node;
    test->kind = negate_comparison(test->kind);
    return test;
}

ExprNode* fold_conditional(ExprNode* node)
{
    if (!node->left->is_integer_constant())
        return node;
    ExprNode* chosen = node->left->value != 0 ? node->right->left : node->right->right;
    if (node->type->is_void())
        return make_void_expr(chosen);
    chosen->type = node->type;
    return chosen;
}

// (temporary = value, temporary) has the value of the assignment.
bool only_rereads_temporary(const ExprNode* sequence)
{
    const ExprNode* store = sequence->left;
    const ExprNode* value = sequence->right;
    return store->kind == O_ASG && value->kind == O_AUTO && value->symbol && value->symbol->is_temporary() &&
           (value->type->is_arithmetic() || value->type->is_pointer()) && store->type == sequence->type &&
           expr_trees_equal(store->left, value);
}

ExprNode* fold_sequence(ExprNode* node)
{
    if (node->left->is_error())
        return node->left;
    if (!has_side_effects(node->left))
        return retype_folded(node->type, node->right);
    if (cplusplus_mode && only_rereads_temporary(node))
        return node->left;
    if (cplusplus_mode)
        node->left = discard_expr_value(node->left);
    if (node->type->is_void() && !has_side_effects(node->right))
        return make_void_expr(node->left);
    return node;
}

ExprNode* without_pointer_casts(ExprNode* pointer)
{
    while (pointer->kind == O_CAST && pointer->left->type_kind() == pointer->type_kind())
        pointer = pointer->left;
    return pointer;
}

ExprNode* fold_pointer_difference(ExprNode* node)
{
    if (is_constant(node->right, 0))
        return retype_folded(node->type, node->left);

    ExprNode* a = without_pointer_casts(node->left);
    ExprNode* b = without_pointer_casts(node->right);
    if (a->kind == O_ADR && b->kind == O_ADR && a->left->is_leaf() && a->left->kind == b->left->kind &&
        a->left->symbol == b->left->symbol)
        return make_int_constant(int64_t{a->left->offset} - b->left->offset, node->type);

    auto is_offset_from = [](const ExprNode* sum, const ExprNode* base) {
        return sum->kind == O_ADD && sum->right->kind == O_ICON && expr_trees_equal(sum->left, base) &&
               !has_side_effects(base);
    };
    if (is_offset_from(a, b))
        return make_int_constant(a->right->value, node->type);
    if (is_offset_from(b, a))
        return make_int_constant(-b->right->value, node->type);
    return node;
}

// The object that `address` is the address of, if `indirection` reads it as what it is; else null.
ExprNode* object_behind(const ExprNode* indirection, ExprNode* address)
{
    if (address->kind != O_ADR || !is_object_designator(address->left) || address->left->type != indirection->type)
        return nullptr;
    ExprNode* object = address->left;
    object->flags.clear(NodeFlag::is_const);
    object->flags |= indirection->flags & node_qualifier_flags;
    return object;
}

ExprNode* fold_indirection(ExprNode* node)
{
    if (node->left->kind == O_NON_ZERO && node->left->left)
        node->left = node->left->left;
    // These flags say what the node is beyond an object, and would be lost with it.
    if (node->flags.has_any(NodeFlag::result_temp | NodeFlag::pascal_construction))
        return node;

    ExprNode* address = node->left;
    if (ExprNode* object = object_behind(node, address))
        return object;
    // Aggregates stay behind their addresses, because their members are reached that way.
    if (address->kind == O_SEQ && (node->type->is_arithmetic() || node->type->is_pointer()))
        if (ExprNode* object = object_behind(node, address->right))
            return make_sequence(address->left, object);
    return node;
}

// `node` is the address of an object that is folded already.
ExprNode* fold_address(ExprNode* node)
{
    check_stack_depth();
    ExprNode* object = node->left;
    if (object->kind == O_SEQ) {
        node->left = object->right;
        return make_sequence(object->left, fold_address(node));
    }
    return object->kind == O_IND ? retype_folded(node->type, object->left) : node;
}

ExprNode* simplify_operator(ExprNode* node)
{
    if (ExprNode* constant = fold_constant_operands(node); constant != node)
        return constant;

    bool is_exact = !node->type->is_floating() && !is_far_pointer(node->type);
    switch (node->kind) {
    case O_ADD: return is_exact ? fold_addition(node) : node;
    case O_SUB: return is_exact ? fold_subtraction(node) : node;
    case O_MUL: return is_exact ? fold_multiplication(node) : node;
    case O_DIV:
    case O_MOD: return fold_division(node);
    case O_AND:
    case O_OR:
    case O_XOR: return reassociate(node);
    case O_EQ:
    case O_NE: return fold_equality(node);
    case O_GT:
    case O_LT:
    case O_GE:
    case O_LE: return fold_ordering(node);
    case O_NOT: return fold_negation(node);
    case O_QUES: return fold_conditional(node);
    case O_SEQ: return fold_sequence(node);
    case O_SBP: return fold_pointer_difference(node);
    case O_IND: return fold_indirection(node);
    case O_ADR: return fold_address(node);
    case O_NON_ZERO: return node->left && node->left->kind == O_NON_ZERO ? retype_folded(node->type, node->left) : node;
    default: return node;
    }
}

} // namespace

bool cast_rounds(const TypeRecord* type)
{
    return type->is_floating() && type->kind != TypeKind::long_double && !CONFIG.fast_floating_point;
}

ExprNode* retype_folded(TypeRecord* type, ExprNode* tree)
{
    if (tree->type == type || tree->is_error())
        return tree;
    if (tree->is_constant() && !type->is_void())
        return cast_constant(type, tree);

    TypeKind from = type_kind_properties(value_kind(tree->type)).representation;
    if (from != type_kind_properties(value_kind(type)).representation || is_enumeration_field(tree))
        return make_expr_node(O_CAST, type, tree);
    tree->type = type;
    return tree;
}

ExprNode* offset_address(ExprNode* address, int32_t bytes)
{
    if (bytes == 0 || address->is_error())
        return address;
    return simplify_operator(make_expr_node(O_ADD, address->type, address, make_int_constant(bytes)));
}

ExprNode* fold_tree(ExprNode* tree)
{
    if (!tree || tree->is_error() || tree->flags.has(NodeFlag::dependent))
        return tree;

    // C++ keeps its enumerations until they are lowered, because overloading tells them from integers.
    if (tree->type->is_enum() && !cplusplus_mode && !is_enumeration_field(tree))
        tree->type = tree->type->underlying();
    if (tree->kind == O_ID || tree->kind == O_FIELD)
        return fold_named_constant(tree);
    if ((!tree->left && !tree->right) || (folder.stops_at_finished_operands && folder.finished_operands.contains(tree)))
        return tree;

    check_stack_depth();
    if (tree->kind == O_CAST)
        return fold_cast(tree);
    if (tree->kind == O_DTC_EXPR) {
        tree->left = fold_tree(tree->left);
        return tree;
    }

    bool left_is_object = tree->kind == O_ADR || is_assignment_kind(tree->kind);
    tree->left = left_is_object ? fold_object(tree->left) : fold_tree(tree->left);
    tree->right = fold_tree(tree->right);
    return simplify_operator(tree);
}

ExprNode* fold_operand(ExprNode* operand)
{
    folder.stops_at_finished_operands = true;
    operand = fold_tree(operand);
    folder.stops_at_finished_operands = false;
    if (!operand->is_leaf())
        folder.finished_operands.insert(operand);
    return operand;
}

void forget_folded_operand()
{
    folder.finished_operands.clear();
    folder.stops_at_finished_operands = false;
}

} // namespace qz
