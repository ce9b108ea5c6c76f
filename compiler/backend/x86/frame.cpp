// Lays out the stack frame. With a frame pointer, parameters lie above EBP and variables below it; without, there are
// no parameters on the stack, and the variables lie upward from ESP.
#include "compiler/backend/x86/frame.h"

#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/compilation.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>

namespace qz::backend {
namespace {

// No stack could hold more, and offsets stay clear of overflow.
constexpr int64_t largest_frame = 0x7000'0000;

// So large is the largest scalar. Variables up to this size lie nearest the frame pointer, where offsets are short.
constexpr int32_t small_variable_size = 10;

int32_t checked_offset(int64_t offset)
{
    if (offset > largest_frame || offset < -largest_frame)
        fatal_out_of_memory();
    return static_cast<int32_t>(offset);
}

bool may_arrive_in_register(const Leaf& parameter)
{
    const BackendType* type = parameter.type;
    if (!type->is_block())
        return type->fits_register();
    return (type->size == 1 || type->size == 2 || type->size == 4) &&
           can_pass_struct_in_register(parameter.symbol->type);
}

ParameterRecord make_parameter_record(Leaf& leaf, RegisterMask registers_left)
{
    ParameterRecord parameter{.leaf = &leaf};
    if (may_arrive_in_register(leaf))
        parameter.arrives_in = registers_left.first();
    parameter.arrives_as_double =
        current_function.no_parameter_list && leaf.type->is_floating() && leaf.type->size == types::float32.size;
    parameter.stack_size = parameter.arrives_as_double ? 8 : checked_offset((leaf.type->size + int64_t{3}) & ~3);
    return parameter;
}

void place_on_stack(ParameterRecord& parameter)
{
    if (parameter.arrives_in != Register::none)
        return;
    int32_t& end = current_function.parameter_area_end;
    parameter.stack_offset = parameter.leaf->offset = end;
    parameter.leaf->traits.set(LeafFlag::placed);
    end = checked_offset(int64_t{end} + parameter.stack_size);
}

void place_in_frame(Leaf& leaf)
{
    if (leaf.traits.has(LeafFlag::placed) || leaf.storage != LeafStorage::frame)
        return;
    leaf.traits.set(LeafFlag::placed);
    // An array gets its size from its initializer, after it has been declared.
    if (leaf.type->size == 0 && leaf.symbol)
        leaf.type = backend_type_of(leaf.symbol->type);

    int32_t& counter = current_function.frame_counter;
    int64_t size = leaf.type->size;
    int64_t alignment = leaf.type->alignment();
    if (current_function.esp_frame) {
        leaf.offset = checked_offset(-(counter & -alignment));
        counter = checked_offset(-(leaf.offset + size));
    } else {
        int64_t guard_byte = CONFIG.check_frames;
        leaf.offset = counter = checked_offset((counter - guard_byte - size) & -alignment);
    }
}

} // namespace

void layout_parameters()
{
    FunctionRecord& function = current_function;
    if (std::exchange(function.parameters_laid_out, true))
        return;

    CallProtocol protocol = function.leaf->type->protocol;
    RegisterMask available = protocol == CallProtocol::in_registers ? caller_saved_registers : RegisterMask{};
    for (Leaf* leaf : function.locals) {
        if (leaf->op != Op::parameter)
            continue;
        function.parameters.push_back(make_parameter_record(*leaf, available - function.parameter_registers));
        function.parameter_registers |= function.parameters.back().arrives_in;
    }

    // What is pushed last lies nearest the return address.
    if (protocol == CallProtocol::in_registers || protocol == CallProtocol::left_to_right)
        std::for_each(function.parameters.rbegin(), function.parameters.rend(), place_on_stack);
    else
        std::for_each(function.parameters.begin(), function.parameters.end(), place_on_stack);
}

void assign_frame_slot(Leaf& leaf)
{
    leaf.traits.set(LeafFlag::in_memory);
    place_in_frame(leaf);
}

void assign_frame_slots()
{
    for (bool small : {true, false})
        for (Leaf* leaf : current_function.locals)
            if (leaf->home_register == Register::none && leaf->origin != LeafOrigin::common_subexpression &&
                (leaf->type->size <= small_variable_size) == small)
                place_in_frame(*leaf);
    current_function.frame_counter &= ~3;
}

Leaf* new_compiler_temporary(const BackendType* type)
{
    Leaf* leaf = new_node<Leaf>(Op::variable, type);
    leaf->storage = LeafStorage::frame;
    leaf->origin = LeafOrigin::temporary;
    current_function.locals.push_back(leaf);
    return leaf;
}

} // namespace qz::backend
