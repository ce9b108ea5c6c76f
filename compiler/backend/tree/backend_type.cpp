// From the front end's types to the back end's descriptors.
#include "compiler/backend/tree/backend_type.h"

#include "compiler/core/base/state.h"
#include "compiler/core/memory/memory.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <unordered_map>

namespace qz::backend {
namespace {

struct BlockTypes {
    std::unordered_map<int32_t, const BackendType*> arrays;
    std::unordered_map<int32_t, const BackendType*> structures;
};

BlockTypes block_types;
const StateRegion block_types_region{block_types};

constexpr BackendType function_types[] = {
    {ValueKind::function, 4, false, CallProtocol::in_registers},
    {ValueKind::function, 4, false, CallProtocol::caller_pops},
    {ValueKind::function, 4, false, CallProtocol::left_to_right},
    {ValueKind::function, 4, false, CallProtocol::callee_pops},
};

constexpr BackendType segment_pointer{ValueKind::pointer, 2};

CallProtocol protocol_of(const TypeRecord* function)
{
    // Only the caller of a variadic function knows how much there is to remove.
    if (function->is_variadic())
        return CallProtocol::caller_pops;
    switch (function->convention) {
    case CallingConvention::fastcall: return CallProtocol::in_registers;
    case CallingConvention::pascal_call: return CallProtocol::left_to_right;
    case CallingConvention::stdcall: return CallProtocol::callee_pops;
    default: return CallProtocol::caller_pops;
    }
}

} // namespace

const BackendType* block_backend_type(int32_t size, ValueKind kind)
{
    const BackendType*& type = (kind == ValueKind::array ? block_types.arrays : block_types.structures)[size];
    if (!type)
        type = new_in_arena<BackendType>(kind, size);
    return type;
}

const BackendType* call_conv_backend_type(CallProtocol protocol)
{
    return &function_types[static_cast<int>(protocol)];
}

const BackendType* backend_type_of(const TypeRecord* type)
{
    using enum TypeKind;
    switch (backend_type_kind(type)) {
    case signed_char: return &types::int8;
    case unsigned_char: return &types::uint8;
    case short_type: return &types::int16;
    case unsigned_short: return &types::uint16;
    case int_type:
    case long_type: return &types::int32;
    case unsigned_int:
    case unsigned_long: return &types::uint32;
    case int64: return &types::int64;
    case unsigned_int64: return &types::uint64;
    case float_type: return &types::float32;
    case double_type: return &types::float64;
    case long_double: return &types::float80;
    case near_pointer:
    case far_pointer:
    case far16_pointer: return &types::pointer;
    case segment_pointer: return &backend::segment_pointer;
    case function: return call_conv_backend_type(protocol_of(type));
    case array: return block_backend_type(known_size(type), ValueKind::array);
    case class_type:
    case member_pointer: return block_backend_type(known_size(type), ValueKind::structure);
    default: return &types::none;
    }
}

} // namespace qz::backend
