// One value of a static initializer. The front end has made sure that it is a constant, or an address plus one.
#include "compiler/backend/object/segment.h"
#include "compiler/backend/object/string_pool.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/tree/translator.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/expr/tree/node.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/bytes.h"

namespace qz {

using namespace backend;

namespace {

// The address of `target`, if there is one, plus `addend`.
struct LinkTimeValue {
    BackendNode* target = nullptr;
    int64_t addend = 0;

    LinkTimeValue plus(int64_t more) const { return {target, addend + more}; }
};

LinkTimeValue value_of(BackendNode* node);

LinkTimeValue address_of(BackendNode* object)
{
    if (object->op == Op::direct_ref)
        return address_of(object->left).plus(object->offset);
    if (object->op == Op::indirect_ref)
        return value_of(object->left).plus(object->offset);
    if (object->op >= Op::nothing)
        internal_error();
    return {object, 0};
}

LinkTimeValue value_of(BackendNode* node)
{
    check_stack_depth();
    if (node->is_integer_constant())
        return {nullptr, node->value};
    if (node->op == Op::address_of)
        return address_of(node->left);
    if (node->op == Op::function)
        return address_of(node);
    if (node->op == Op::convert || (node->op == Op::direct_ref && !is_object(node)))
        return value_of(node->left);
    if ((node->op == Op::add || node->op == Op::subtract) && node->right->is_integer_constant())
        return value_of(node->left).plus(node->op == Op::add ? node->right->value : -node->right->value);
    internal_error();
}

void emit_integer(int64_t value, int32_t size)
{
    uint8_t bytes[sizeof value];
    platform::store(bytes, value);
    switch (size) {
    case 1: return emit_data_byte(static_cast<uint8_t>(value));
    case 2: return emit_data_word(static_cast<uint16_t>(value));
    case 4: return emit_data_dword(static_cast<uint32_t>(value));
    case 8: return emit_data_bytes(bytes);
    default: internal_error();
    }
}

void emit_real(long double value, const BackendType* type)
{
    uint8_t bytes[extended_real_size];
    convert_float_constant(bytes, value, type);
    emit_data_bytes({bytes, static_cast<size_t>(type->size)});
}

void emit_translated(BackendNode* node)
{
    if (node->is_constant() && node->type->is_floating())
        return emit_real(*node->real, node->type);
    LinkTimeValue value = value_of(node);
    if (!value.target)
        return emit_integer(value.addend, node->type->size);
    if (node->type->size != types::pointer.size)
        internal_error();
    emit_node_address(*value.target, static_cast<int32_t>(value.addend));
}

} // namespace

void backend::convert_float_constant(uint8_t* out, long double value, const BackendType* type)
{
    if (type == &types::float32)
        platform::store(out, static_cast<float>(value));
    else if (type == &types::float64)
        platform::store(out, static_cast<double>(value));
    else
        std::memcpy(out, &value, extended_real_size);
}

void emit_initializer_value(ExprNode* value, InitializerTarget target)
{
    if (diagnostics.errors_reported)
        return;
    if (target == InitializerTarget::string_pool) {
        if (value->kind != O_ICON)
            internal_error();
        return append_string_pool_byte(static_cast<uint8_t>(value->value));
    }

    // Tables of integers can be huge, and need no nodes.
    const BackendType* type = backend_type_of(value->type);
    if (value->is_integer_constant() && !type->is_floating())
        emit_integer(value->value, type->size);
    else
        emit_translated(translate_expression(value));

    // The selector of a far pointer, which is always the flat one.
    if (value->type_kind() == TypeKind::far_pointer)
        emit_data_word(0);
}

} // namespace qz
