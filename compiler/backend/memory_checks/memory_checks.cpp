// Every check is a call of a routine whose name spells out what it is given: "_QG_", a family, and a letter for each
// argument in the order of pushing.
//
//   families    A an address, DA an access; L in front for an object in the frame, G for a static one
//   arguments   B the base that the address must stay with    E the size of the access
//               P a pointer     O the frame offset of the object     G the address of the static object
//               X an index      S its scale      Y a displacement    D an amount to subtract    Q another pointer
//
// A check that is sure to succeed is left out.
#include "compiler/backend/memory_checks/memory_checks.h"

#include "compiler/backend/object/string_pool.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>
#include <string>

namespace qz::backend {
namespace {

enum class Checked : uint8_t { address, access };

class CheckCall {
public:
    CheckCall& push(char letter, const Operand& argument)
    {
        emit_push(argument);
        letters_ += letter;
        return *this;
    }

    CheckCall& push(char letter, int32_t value) { return push(letter, Operand::constant(value)); }

    // Takes no register, since the checked code may be holding them all.
    CheckCall& push_address(char letter, const Operand& memory)
    {
        if (memory.is_absolute())
            return push(letter, memory.address());
        int32_t displacement = memory.displacement - (memory.base == Register::esp ? encoder.esp_adjustment : 0);
        push(letter, Operand::in(memory.base));
        if (displacement != 0)
            emit_alu(Alu::add, Operand::at(Register::esp, encoder.esp_adjustment), displacement);
        return *this;
    }

    CheckCall& push_base(const AccessBase& base)
    {
        if (!base.object)
            return push('B', base.pointer);
        if (base.object->in_frame())
            place_ = "L";
        return push_address('B', leaf_operand(*base.object));
    }

    CheckCall& push_size(Checked checked, int32_t size) { return checked == Checked::access ? push('E', size) : *this; }

    CheckCall& push_index(const Operand& memory)
    {
        return memory.index == Register::none ? *this : push('X', Operand::in(memory.index)).push('S', memory.scale);
    }

    CheckCall& in(const char* place)
    {
        place_ = place;
        return *this;
    }

    void call(std::string_view family) const
    {
        gen_helper_call("_QG_" + place_ + std::string(family) + "_" + letters_,
                        4 * static_cast<int32_t>(letters_.size()));
    }

    void call(Checked checked) const { call(checked == Checked::access ? "DA" : "A"); }

private:
    std::string place_;
    std::string letters_;
};

bool lies_inside(const Leaf& object, int32_t offset, int32_t size)
{
    int64_t object_size = object.op == Op::string_pool ? string_pool_size() : object.type->size;
    return offset >= 0 && int64_t{offset} + size <= object_size;
}

// Whether the check can be decided here. The literals have no bounds of their own before the unit is complete.
bool is_safe(const Leaf& object, const Operand& memory, int32_t offset, Checked checked)
{
    if (object.op == Op::function)
        return true;
    if (memory.index != Register::none)
        return false;
    if (object.op == Op::string_pool)
        return checked == Checked::address;
    return lies_inside(object, offset, checked == Checked::access ? memory.size : 0);
}

void check_static_object(const Operand& memory, Checked checked)
{
    if (is_safe(memory.symbol->as<Leaf>(), memory, memory.displacement, checked))
        return;
    CheckCall call;
    call.in("G").push_size(checked, memory.size).push('G', Operand::at(memory.symbol).address());
    call.push_index(memory).push('Y', memory.displacement).call(checked);
}

void check_frame_object(const Operand& memory, const Leaf* object, Checked checked)
{
    if (!CONFIG.check_frames || !object || object->storage != LeafStorage::frame)
        return;
    int32_t offset = memory.part(-object->offset).displacement;
    if (is_safe(*object, memory, offset, checked))
        return;
    CheckCall call;
    call.in("L").push_size(checked, memory.size).push('O', object->offset);
    call.push_index(memory).push('Y', offset).call(checked);
}

void check_through_pointer(const Operand& memory, Checked checked)
{
    bool is_pointer_itself = memory.index == Register::none && memory.displacement == 0;
    if (is_pointer_itself && checked == Checked::address)
        return;
    CheckCall call;
    call.push_size(checked, memory.size).push('P', Operand::in(memory.base));
    if (is_pointer_itself)
        return call.call("D");
    call.push_index(memory).push('Y', memory.displacement).call(checked);
}

void check_against_base(const Operand& memory, const AccessBase& base, Checked checked)
{
    CheckCall call;
    call.push_base(base).push_size(checked, memory.size);
    if (memory.index == Register::none)
        call.push_address('P', memory);
    else
        call.push('P', Operand::in(memory.base)).push_index(memory).push('Y', memory.displacement);
    call.call(checked);
}

Operand gen_checked_reference(const BackendNode* reference, RegisterMask wanted, Checked checked)
{
    AccessBase base;
    Operand memory = gen_reference(reference, wanted, &base);
    if (!memory.is_memory() || memory.in_thread_block || memory.label)
        return memory;

    bool in_frame = memory.base == Register::ebp || memory.base == Register::esp;
    if (base.is_saved()) {
        if (memory.base == Register::none || memory.base == Register::esp || memory.symbol)
            memory = address_into_register_operand(memory);
        check_against_base(memory, base, checked);
    } else if (in_frame) {
        check_frame_object(memory, base_variable(const_cast<BackendNode*>(reference)), checked);
    } else if (memory.symbol && memory.base == Register::none) {
        check_static_object(memory, checked);
    } else if (memory.base != Register::none) {
        check_through_pointer(memory, checked);
    }
    return memory;
}

const BackendNode* pointer_operand(const BackendNode& sum)
{
    return sum.op == Op::subtract || sum.left->type->is_pointer() ? sum.left : sum.right;
}

} // namespace

void save_base_address(AccessBase& base, const Leaf& object)
{
    bool is_checked = object.in_frame() ? CONFIG.check_frames && object.is_aliased()
                                        : object.is_variable() || object.op == Op::string_pool;
    if (base.wanted && is_checked)
        base.object = &object;
}

Operand gen_checked_access(const BackendNode* reference, RegisterMask wanted)
{
    return gen_checked_reference(reference, wanted, Checked::access);
}

Operand gen_address_checked_object(const BackendNode* object)
{
    return gen_checked_reference(object, any_register, Checked::address);
}

Operand gen_checked_address(const BackendNode& address_of, RegisterMask wanted)
{
    AccessBase base;
    Operand memory = gen_reference(address_of.left, wanted, &base);
    const Leaf* object = base_variable(address_of.left);
    bool is_known =
        object && memory.is_memory() && (object->in_frame() ? CONFIG.check_frames : !memory.in_thread_block);
    if (is_known && address_of.left->op != Op::indexed_ref) {
        int32_t offset = object->in_frame() ? memory.part(-object->offset).displacement : memory.displacement;
        is_known = object->op != Op::function && !lies_inside(*object, offset, 0);
    }

    Operand address = address_of_operand(memory, address_of.left->type, wanted);
    if (base.is_saved())
        CheckCall().push_base(base).push('P', address).call("A");
    else if (is_known && object->in_frame())
        CheckCall().in("L").push_address('B', leaf_operand(*object)).push('P', address).call("A");
    else if (is_known)
        CheckCall().in("G").push_address('B', leaf_operand(*object)).push('P', address).call("A");
    return address;
}

bool is_pointer_arithmetic(const BackendNode& node)
{
    return (node.op == Op::add || node.op == Op::subtract) && node.type->is_pointer() &&
           pointer_operand(node)->type->is_pointer();
}

Operand gen_checked_pointer(const BackendNode* node, AccessBase& base)
{
    base.wanted = true;
    if (node->op == Op::address_of && node->left->op != Op::code_label)
        return address_of_operand(gen_reference(node->left, any_register, &base), node->left->type, any_register);

    if (!is_pointer_arithmetic(*node)) {
        Operand pointer = into_register(gen_node(node));
        base.pointer = alloc_frame_temporary(4);
        emit_move(base.pointer, pointer);
        return pointer;
    }

    const BackendNode* pointer = pointer_operand(*node);
    const BackendNode* distance = pointer == node->left ? node->right : node->left;
    HeldOperand held = hold(into_scratch(gen_checked_pointer(pointer, base)), distance->need);
    Operand amount = gen_node(distance);
    Operand result = restore(held);
    emit_alu(alu_operation(node->op), result, amount);
    release(amount);
    return result;
}

Operand gen_checked_pointer_arithmetic(const BackendNode& node)
{
    AccessBase base;
    Operand result = gen_checked_pointer(&node, base);
    if (base.is_saved())
        CheckCall().push_base(base).push('P', result).call("A");
    return result;
}

void check_pointer_update(Alu operation, const Operand& pointer, const Operand& amount)
{
    if (operation == Alu::add)
        CheckCall().push('P', pointer).push('Y', amount).call("A");
    else if (operation == Alu::sub && amount.is_constant())
        CheckCall().push('P', pointer).push('Y', Operand::constant(-int64_t{amount.displacement})).call("A");
    else if (operation == Alu::sub)
        CheckCall().push('P', pointer).push('D', amount).call("A");
}

void check_pointer_difference(const Operand& left, const Operand& right)
{
    CheckCall().push('P', left).push('Q', right).call("A");
}

void check_string_copy(const Operand& target, const Operand& source)
{
    emit_push(target);
    emit_push(source);
    gen_helper_call("_QG_INTR_STRCPY", 8);
}

void check_this_pointer(const Leaf& self)
{
    emit_push(Operand::constant(class_data_size(self.symbol->type->base)));
    emit_push(leaf_operand(self));
    gen_helper_call(current_function_is_destructor() ? "_QG_DTORTHIS" : "_QG_THIS", 8);
}

void emit_frame_descriptor(CodeLabel* label)
{
    const FunctionRecord& function = current_function;
    std::vector<const Leaf*> variables;
    std::copy_if(function.locals.begin(), function.locals.end(), std::back_inserter(variables), [](const Leaf* leaf) {
        return leaf->storage == LeafStorage::frame && leaf->traits.has(LeafFlag::placed);
    });
    std::stable_sort(variables.begin(), variables.end(), [](auto* a, auto* b) { return a->offset > b->offset; });

    CodeLabel* pool = constant_pool_label();
    emit_constant_pool();
    place_tail_label(label);
    emit_code_dword(frame_signature);
    emit_symbol_dword(function.leaf, 0);
    emit_label_dword(pool);
    emit_code_dword(function.frame_size);
    emit_code_dword(function.parameter_area_end);
    emit_code_dword(static_cast<uint32_t>(variables.size()));
    for (const Leaf* variable : variables) {
        emit_code_dword(variable->offset);
        emit_code_dword(variable->op == Op::parameter && variable->type->size == 3 ? 4 : variable->type->size);
    }
}

} // namespace qz::backend
