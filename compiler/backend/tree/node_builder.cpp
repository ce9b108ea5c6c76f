// Constructors of back-end nodes. They fold what costs nothing to fold: offsets into references, conversions into
// constants, and the address of what a pointer points to.
#include "compiler/backend/tree/node_builder.h"

#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "platform/paths.h"

#include <cstring>

namespace qz::backend {
namespace {

constexpr size_t real_size = 10;

int32_t wrapping_add(int32_t first, int32_t second)
{
    return static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(second));
}

bool is_truth_value(const BackendNode* node)
{
    return is_comparison(node->op) || is_between(node->op, Op::logical_and, Op::logical_not);
}

bool only_changes_width(const BackendNode* node)
{
    return (node->op == Op::convert || node->op == Op::direct_ref) && node->offset == 0 && node->type->fits_register();
}

BackendNode* address_of_copy(BackendNode* value)
{
    Leaf* copy = new_compiler_temporary(value->type);
    return make_sequence(make_store(copy, value), make_address_node(copy));
}

} // namespace

void internal_error(const char* file, int line)
{
    SourcePosition position = current_function.start_position;
    report_backend_error(std::string(platform::base_name_of(file)) + ':', line,
                         position.known() ? source_file_name_or_default(position.file) : "???",
                         static_cast<int>(position.line));
}

int64_t wrap_to_type(int64_t value, const BackendType* type)
{
    if (type->size <= 0 || type->size >= 8)
        return value;
    int unused_bits = 64 - 8 * type->size;
    uint64_t raised = static_cast<uint64_t>(value) << unused_bits;
    return type->is_signed ? static_cast<int64_t>(raised) >> unused_bits : static_cast<int64_t>(raised >> unused_bits);
}

BackendNode* make_constant_node(int64_t value, const BackendType* type)
{
    BackendNode* node = new_node(Op::constant, type);
    node->value = wrap_to_type(value, type);
    return node;
}

BackendNode* make_real_node(long double value, const BackendType* type)
{
    BackendNode* node = new_node(Op::constant, type);
    node->real = new_temp<long double>(value);
    return node;
}

BackendNode* make_unary_node(Op op, const BackendType* type, BackendNode* operand)
{
    return make_binary_node(op, type, operand, nullptr);
}

BackendNode* make_binary_node(Op op, const BackendType* type, BackendNode* left, BackendNode* right)
{
    BackendNode* node = new_node(op, type);
    node->left = left;
    node->right = right;
    return node;
}

BackendNode* make_indirect_node(const BackendType* type, BackendNode* pointer, int32_t offset)
{
    if (pointer->op == Op::address_of)
        return make_direct_ref(type, pointer->left, offset);
    BackendNode* node = make_unary_node(Op::indirect_ref, type, pointer);
    node->offset = offset;
    return node;
}

BackendNode* make_direct_ref(const BackendType* type, BackendNode* object, int32_t offset)
{
    BackendNode* node = is_reference(object->op) ? object : make_unary_node(Op::direct_ref, type, object);
    node->type = type;
    node->offset = wrapping_add(node->offset, offset);
    if (node->op != Op::direct_ref || !node->left->is_variable())
        return node;

    // A register can stand for a variable only while all that is asked of it is its low end.
    const BackendType* whole = node->left->type;
    if (node->offset != 0 || !type->fits_register() || !whole->fits_register() || type->size > whole->size)
        mark_address_taken(node);
    return node;
}

BackendNode* make_indexed_node(BackendNode* reference, BackendNode* index, int32_t factor)
{
    constexpr int largest_scale = 3;

    BackendNode* node = make_binary_node(Op::indexed_ref, reference->type, reference, nullptr);
    node->offset = std::exchange(reference->offset, 0);
    if (reference->op == Op::direct_ref)
        node->left = reference->left;
    else
        reference->type = block_backend_type(0, ValueKind::array);
    mark_address_taken(node->left);

    for (; factor % 2 == 0 && node->scale < largest_scale; factor /= 2)
        ++node->scale;
    node->right = make_scaled_node(index, factor);
    return node;
}

BackendNode* make_arg_cell(BackendNode* value, BackendNode* next)
{
    return make_binary_node(Op::cell, value->type, value, next);
}

BackendNode* make_scaled_node(BackendNode* node, int32_t factor)
{
    if (factor == 1)
        return node;
    if (node->type->size != types::int32.size)
        node = make_conversion_node(&types::int32, node);
    if (factor > 0 && std::has_single_bit(static_cast<uint32_t>(factor))) {
        int count = std::countr_zero(static_cast<uint32_t>(factor));
        return make_binary_node(Op::shift_left, &types::int32, node, make_constant_node(count));
    }
    return make_binary_node(Op::multiply, &types::int32, node, make_constant_node(factor));
}

bool is_object(const BackendNode* node)
{
    while (node->op == Op::direct_ref)
        node = node->left;
    return is_reference(node->op) || node->op == Op::code_label || (node->is_leaf() && node->op != Op::pseudo_register);
}

BackendNode* make_address_node(BackendNode* object)
{
    check_stack_depth();
    if (is_object(object)) {
        mark_address_taken(object);
        return make_unary_node(Op::address_of, &types::pointer, object);
    }
    if (object->op == Op::sequence)
        return make_sequence(object->left, make_address_node(object->right));
    if (object->op == Op::conditional) {
        BackendNode* arms = object->right;
        arms->left = make_address_node(arms->left);
        arms->right = make_address_node(arms->right);
        object->type = arms->type = &types::pointer;
        return object;
    }
    if (is_plain_store(object->op) && !has_effects(object->left))
        return make_sequence(object, make_address_node(copy_tree(object->left)));
    return address_of_copy(object);
}

BackendNode* make_conversion_node(const BackendType* type, BackendNode* node)
{
    const BackendType* source = node->type;
    if (source == type)
        return node;
    if (node->is_constant() && !source->is_block() && type->is_floating()) {
        if (source->is_floating())
            return make_real_node(round_to_type(*node->real, type), type);
        long double whole = source->is_signed ? static_cast<long double>(node->value)
                                              : static_cast<long double>(static_cast<uint64_t>(node->value));
        return make_real_node(round_to_type(whole, type), type);
    }
    if (node->is_integer_constant() && (type->fits_register() || type->is_int64()))
        return make_constant_node(node->value, type);

    // The low end of a value comes first in memory, so to narrow an object is to read less of it.
    bool narrows = type->fits_register() && source->fits_register() && type->size <= source->size;
    if (!narrows || node->is_volatile())
        return make_unary_node(Op::convert, type, node);
    return make_direct_ref(type, node, 0);
}

long double round_to_type(long double value, const BackendType* type)
{
    if (type == &types::float32)
        return static_cast<float>(value);
    return type == &types::float64 ? static_cast<double>(value) : value;
}

BackendNode* make_condition_value(BackendNode* value)
{
    BackendNode* inner = value;
    while (only_changes_width(inner))
        inner = inner->left;
    if (is_truth_value(inner))
        return inner;

    const BackendType* type = value->type;
    if (value->is_constant())
        return make_constant_node(type->is_floating() ? *value->real != 0 : value->value != 0);
    if (type->is_floating())
        return make_binary_node(Op::float_not_equal, &types::int32, value, make_real_node(0, type));
    if (type->is_int64())
        return make_binary_node(Op::not_equal64, &types::int32, value, make_constant_node(0, type));
    return value;
}

BackendNode* make_store(BackendNode* target, BackendNode* value)
{
    const BackendType* type = target->type;
    Op op = type->is_floating() ? Op::float_store
            : type->is_int64()  ? Op::store64
            : type->is_block()  ? Op::block_store
                                : Op::store;
    return make_binary_node(op, type, target, value);
}

BackendNode* make_sequence(BackendNode* effects, BackendNode* value)
{
    effects = discard_value(effects);
    return effects->op == Op::nothing ? value : make_binary_node(Op::sequence, value->type, effects, value);
}

BackendNode* discard_value(BackendNode* node)
{
    check_stack_depth();
    if (!node->value_used())
        return node;
    switch (node->op) {
    case Op::sequence:
    case Op::first_of_sequence: {
        BackendNode* first = discard_value(node->left);
        BackendNode* second = discard_value(node->right);
        if (first->op == Op::nothing || second->op == Op::nothing)
            return first->op == Op::nothing ? second : first;
        node = make_binary_node(Op::sequence, &types::none, first, second);
        break;
    }
    case Op::conditional:
        node->right->left = discard_value(node->right->left);
        node->right->right = discard_value(node->right->right);
        node->type = node->right->type = &types::none;
        break;
    case Op::convert: return discard_value(node->left);
    case Op::post_increment: node->op = Op::add_assign; break;
    case Op::post_decrement: node->op = Op::subtract_assign; break;
    case Op::post_increment64: node->op = Op::add_assign64; break;
    case Op::post_decrement64: node->op = Op::subtract_assign64; break;
    case Op::float_post_increment: node->op = Op::float_add_assign; break;
    case Op::float_post_decrement: node->op = Op::float_subtract_assign; break;
    default:
        if (node->op == Op::direct_ref && !node->is_volatile())
            return discard_value(node->left);
        if (!op_has_effect(node->op))
            return has_effects(node) ? node : new_node(Op::nothing);
    }
    node->flags.set(NodeFlag::value_unused);
    return node;
}

BackendNode* copy_tree(BackendNode* tree)
{
    if (!tree || tree->op < Op::nothing)
        return tree;
    check_stack_depth();
    BackendNode* copy = new_temp<BackendNode>(*tree);
    copy->left = copy_tree(tree->left);
    copy->right = copy_tree(tree->right);
    return copy;
}

void mark_address_taken(BackendNode* object)
{
    while (object->op == Op::direct_ref)
        object = object->left;
    if (object->is_variable())
        object->as<Leaf>().traits.set(LeafFlag::in_memory);
}

Leaf* base_variable(BackendNode* reference)
{
    while (reference->op == Op::direct_ref || reference->op == Op::indexed_ref)
        reference = reference->left;
    return reference->is_variable() || reference->op == Op::string_pool ? &reference->as<Leaf>() : nullptr;
}

bool has_effects(const BackendNode* tree)
{
    check_stack_depth();
    for (; tree; tree = tree->left)
        if (op_has_effect(tree->op) || tree->flags.has_any(NodeFlag::is_volatile | NodeFlag::defines_temporary) ||
            (tree->right && has_effects(tree->right)))
            return true;
    return false;
}

bool same_tree(const BackendNode* first, const BackendNode* second)
{
    check_stack_depth();
    for (; first != second; first = first->left, second = second->left) {
        if (!first || !second || first->op < Op::nothing)
            return false;
        if (first->op != second->op || first->type != second->type || first->offset != second->offset ||
            first->scale != second->scale)
            return false;
        if (first->is_constant())
            return first->type->is_floating() ? std::memcmp(first->real, second->real, real_size) == 0
                                              : first->value == second->value;
        if (!same_tree(first->right, second->right))
            return false;
    }
    return true;
}

} // namespace qz::backend
