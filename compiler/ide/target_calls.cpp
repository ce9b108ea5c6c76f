// Calls of functions of the program under test: the arguments placed as the function's calling convention wants
// them, on the program's stack and in its registers, the kernel's call code run, and the result taken from the
// registers or from the room of a class result.
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/tree/build.h"
#include "compiler/ide/evaluator.h"

#include <algorithm>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

// Room for a call's arguments in the program's stack: the services give the old top of a downward area.
uint32_t DbEval32::reserve_stack(uint32_t size)
{
    uint32_t top = services_ ? host_reserve_stack_space(size) : 0;
    if (!top)
        return 0;
    if (!reserved_stack_)
        reserved_stack_ = top;
    return (top + 1 - size) & ~3u;
}

struct CallArgument {
    ExprNode* tree;
    std::vector<uint8_t> bytes;
    bool in_register = false;
    const ExprNode* literal = nullptr;
};

namespace {

uint32_t rounded(uint32_t size)
{
    return (size + 3) & ~3u;
}

// A scalar argument's value as the bytes that the callee reads: floating types in their own widths, a long double in
// 10 of its 12 bytes, integers, pointers and enumerations in 4 or 8.
void set_scalar_bytes(CallArgument& argument, const ExprNode* value)
{
    TypeKind kind = stored_kind(argument.tree->type);
    if (kind == TypeKind::float_type) {
        argument.bytes.resize(4);
        platform::store<float>(argument.bytes.data(), float(value->real()));
    } else if (kind == TypeKind::double_type) {
        argument.bytes.resize(8);
        platform::store<double>(argument.bytes.data(), double(value->real()));
    } else if (kind == TypeKind::long_double) {
        argument.bytes.resize(12);
        long double real = value->real();
        std::memcpy(argument.bytes.data(), &real, 10);
    } else {
        argument.bytes.resize(argument.tree->type->is_int64() ? 8 : 4);
        std::memcpy(argument.bytes.data(), &value->value, argument.bytes.size());
    }
}

// What a function that returns no class gives back in EAX, EDX and the top of the floating-point stack.
ExprNode* returned_value(TypeRecord* result_type, uint32_t eax, uint32_t edx, long double real)
{
    if (result_type->is_void())
        return make_int_constant(0, int_type());
    if (result_type->is_floating())
        return make_ldouble_constant(real, result_type);
    if (result_type->is_int64())
        return make_int_constant(int64_t(uint64_t(eax) | uint64_t(edx) << 32), result_type);
    TypeKind kind = stored_kind(result_type);
    if (result_type->is_pointer_or_reference())
        return make_int_constant(eax, result_type);
    int32_t truncated = truncate_to_type(kind, int32_t(eax));
    return make_int_constant(result_type->is_unsigned() ? int64_t(uint32_t(truncated)) : truncated, result_type);
}

// The literal of the expression that an argument passes, seen through the conversions of its pointer.
const ExprNode* literal_leaf(const ExprNode* tree)
{
    while (tree->kind == O_CAST || tree->kind == O_NOP)
        tree = tree->left;
    return tree->kind == O_ADR && tree->left->kind == O_ID ? tree->left : nullptr;
}

// The front end passes the room of a class result that comes back through memory as the address of a temporary.
bool is_result_room(const ExprNode* argument, TypeRecord* result_type)
{
    return result_type->is_class() && argument && argument->kind == O_ADR && argument->left->symbol &&
           argument->left->symbol->is_temporary() && type_size(argument->left->type) == type_size(result_type);
}

// A member function's type names `this` first.
bool takes_this(const TypeRecord* function)
{
    return function->parameters && function->parameters->name == this_name() && function->parameters->is_hidden();
}

// The order in which the arguments go to the program. The register convention takes the room of a class result
// last; pushed from left to right, `this` is pushed last, unless its class is one that pushes it first.
void order_for_convention(std::vector<CallArgument>& arguments, TypeRecord* function, bool room_given)
{
    const CallingConvention convention = function->convention;
    if (room_given && convention == CallingConvention::fastcall)
        std::rotate(arguments.begin(), arguments.begin() + 1, arguments.end());
    const size_t this_at = room_given && convention != CallingConvention::fastcall ? 1 : 0;
    if (takes_this(function) && convention == CallingConvention::pascal_call && arguments.size() > this_at &&
        !(function->parameters->type->base && function->parameters->type->base->is_class() &&
          function->parameters->type->base->has_model(ClassModel::this_pushed_first)))
        std::rotate(arguments.begin() + ptrdiff_t(this_at), arguments.begin() + ptrdiff_t(this_at) + 1,
                    arguments.end());
}

// The register convention passes the first three arguments that fit a word, from the left, in EAX, EDX and ECX.
// How many registers it used.
int pass_in_registers(std::vector<CallArgument>& arguments, uint32_t (&values)[3])
{
    int used = 0;
    for (CallArgument& argument : arguments) {
        TypeRecord* type = argument.tree->type;
        bool fits = !type->is_int64() && !type->is_floating() &&
                    (!type->is_class() || (!returned_in_memory(type) && argument.bytes.size() <= 4));
        if (fits && used < 3) {
            argument.in_register = true;
            values[used++] = platform::load<uint32_t>(argument.bytes.data());
        }
    }
    return used;
}

} // namespace

// The thread's block of thread-local data of a module, as the module's code finds it: through the run-time
// library's function for it, called in the program. 0 when there is none or it cannot be called.
uint32_t DbEval32::thread_block(int module)
{
    if (phase_building_headers_)
        return 0;
    int saved = reader_.current_slot();
    reader_.select_debug_module(module);
    const DebugSymbol* helper = nullptr;
    for (std::string_view name : {"__System__GetTls", "@System@@GetTls"})
        if (!helper)
            if (const DebugSymbol* found = reader_.find_global_symbol(LookupKey::ordinary, name);
                found && found->has(symbol_flag::procedure))
                helper = found;
    SymbolRecord* function = helper ? import_symbol(*helper) : nullptr;
    reader_.restore_selection(saved);
    if (!function || !function->type->is_function())
        return 0;
    ExprNode* call = make_expr_node(O_CALL, function->type->return_type(), make_symbol_leaf(function, O_ID), nullptr);
    ExprNode* block = call_target_function(call);
    return block->kind == O_ICON ? uint32_t(block->value) : 0;
}

// Where the thread's block begins, which its FS selector maps: the block names its own address at 0x18, which the
// thread itself reads through FS. The program runs the read in the call bracket of the kernel; the answer holds for
// the thread's life and is kept.
std::optional<uint32_t> DbEval32::thread_block_base()
{
    const uint32_t thread = services_ ? host_get_eval_thread_id() : 0;
    if (!services_ || calling_ || phase_building_headers_)
        return std::nullopt;
    if (auto known = thread_blocks_.find(thread); known != thread_blocks_.end())
        return known->second;
    static constexpr uint8_t read_self[] = {0x64, 0xA1, 0x18, 0x00, 0x00, 0x00, 0xC3}; // mov eax, fs:[0x18]; ret
    auto saved = registers();
    const uint32_t return_address = host_start_func_call();
    std::optional<uint32_t> base;
    if (return_address) {
        const uint32_t code = reserve_stack(rounded(sizeof read_self));
        if (code && write_target_bytes(sizeof read_self, read_self, {LocationKind::target, code}) == sizeof read_self) {
            auto block = registers();
            platform::store<uint32_t>(&block[ebx_offset], code);
            platform::store<uint32_t>(&block[esi_offset], 0);
            platform::store<uint32_t>(&block[edi_offset], platform::load<uint32_t>(&block[esp_offset]));
            platform::store<uint32_t>(&block[ebp_offset], return_address);
            host_set_registers(block.data());
            calling_ = true;
            const bool returned = host_call_function(0);
            switch_state_context(context_);
            evaluator = this;
            calling_ = false;
            block = registers();
            if (returned && platform::load<uint32_t>(&block[ecx_offset]) == 0)
                base = platform::load<uint32_t>(&block[eax_offset]);
        }
        host_set_registers(saved.data());
        host_done_func_call();
    }
    if (base)
        thread_blocks_[thread] = *base;
    return base;
}

// Where the code of a selected member function lies: a virtual one's is the one that the object's table names.
// 0 when the program has none.
uint32_t DbEval32::function_address_of(ExprNode* selection)
{
    SymbolRecord* function = selection->symbol;
    if (!function)
        return 0;
    const bool dispatches = function->is_virtual() && !selection->flags.has(NodeFlag::non_virtual);
    if (dispatches && selection->right) {
        const SymbolRecord* pointer = find_vptr_member(function->owner);
        ExprNode* object = interpret_tree(selection->right);
        uint32_t table = 0, address = 0;
        if (!pointer || object->kind != O_ICON ||
            read_target_bytes(4, &table, {LocationKind::target, uint32_t(object->value) + uint32_t(pointer->value)}) !=
                4 ||
            read_target_bytes(4, &address, {LocationKind::target, table + uint32_t(function->virtual_index - 1)}) != 4)
            return 0;
        return address;
    }
    auto found = imported_.find(function);
    return found != imported_.end() ? found->second.debug.value : 0;
}

// A virtual call: the object's table gives the function of its dynamic class, which is then called with the object.
ExprNode* DbEval32::call_virtual_function(ExprNode* call)
{
    if (phase_building_headers_)
        return make_error_node();
    SymbolRecord* method = call->symbol;
    if (!method || !method->is_function() || !method->is_virtual())
        report_error(Message::cannot_evaluate_call);
    ExprNode* object = interpret_tree(call->right);
    if (object->kind != O_ICON)
        report_error(Message::cannot_evaluate_call);
    const uint32_t self = uint32_t(object->value);
    uint32_t table = 0, address = 0;
    if (read_target_bytes(4, &table, {LocationKind::target, self + uint32_t(call->vptr_offset)}) != 4 || !table ||
        read_target_bytes(4, &address, {LocationKind::target, table + uint32_t(method->virtual_index - 1)}) != 4 ||
        !address)
        report_error_name(Message::function_not_available, method->name);
    TypeRecord* function = method->type;
    ExprNode* callee = make_expr_node(O_IND, function, make_int_constant(address, make_pointer_type(function)));
    // The object goes where `this` goes: first, after the room of a class result.
    ExprNode* arguments = call->left;
    ExprNode* this_argument = make_int_constant(self, call->right->type);
    ExprNode* first = arguments && arguments->kind == O_ARG ? arguments->left : arguments;
    if (is_result_room(first, function->return_type()))
        arguments = prepend_call_argument(
            first, prepend_call_argument(this_argument, arguments->kind == O_ARG ? arguments->right : nullptr));
    else
        arguments = prepend_call_argument(this_argument, arguments);
    return call_target_function(make_expr_node(O_CALL, call->type, callee, arguments));
}

// A call of a function of the program under test as it is prepared: its arguments, the room of its result and the
// area that it takes on the program's stack, and the registers that it finds and leaves.
struct TargetCall {
    TypeRecord* function = nullptr;
    TypeRecord* result_type = nullptr;
    uint32_t address = 0;
    std::vector<CallArgument> arguments;
    bool class_result = false;
    bool room_given = false;     // the front end passed the room of a class result as the first argument
    bool hidden_pointer = false; // the room's address goes to the callee, which returns the class through it
    uint32_t room_size = 0, literal_size = 0, area = 0;
    uint32_t bottom = 0; // of the area reserved on the program's stack
    uint32_t stack = 0;  // the last word pushed
    uint32_t room = 0;   // where a class result lies
    uint32_t register_values[3] = {};
    std::array<uint8_t, dbeval_register_block_size> saved{}; // the registers before the call
    uint32_t return_address = 0;
    // What the call left in the registers.
    uint32_t eax = 0, edx = 0;
    long double real = 0;
};

// Calls a function of the program under test with the argument passing of its convention. The kernel's call code
// takes the function in EBX, the number of argument words in ESI, the words in EDI (the first at the lowest
// address) and the return address in EBP; it reports an exception in ECX and EAX.
ExprNode* DbEval32::call_target_function(ExprNode* call)
{
    if (phase_building_headers_)
        return make_error_node();
    TargetCall target = plan_target_call(call);
    begin_call_bracket(target);
    copy_literal_arguments(target);
    push_call_arguments(target);
    run_target_call(target);
    return call_result_value(target);
}

// The callee, its arguments in the order of its convention, and the size of the area that the call needs.
TargetCall DbEval32::plan_target_call(ExprNode* call)
{
    TargetCall target;
    ExprNode* callee = call->left;
    target.function = callee->type->is_function_pointer() ? callee->type->base : callee->type;
    if (!target.function->is_function())
        report_error(Message::cannot_evaluate_call);
    target.address = called_address(callee);
    target.arguments = call_arguments(call->right);

    target.result_type = target.function->return_type();
    target.class_result = target.result_type->is_class();
    // The front end may have passed the room for a class result already, as the address of a temporary.
    target.room_given = !target.arguments.empty() && is_result_room(target.arguments[0].tree, target.result_type);
    target.room = target.room_given ? platform::load<uint32_t>(target.arguments[0].bytes.data()) : 0;
    order_for_convention(target.arguments, target.function, target.room_given);
    target.hidden_pointer = target.class_result && !target.room_given && returned_in_memory(target.result_type);
    target.room_size = target.class_result && !target.room_given ? rounded(type_size(target.result_type)) : 0;
    for (const CallArgument& argument : target.arguments)
        if (argument.literal)
            target.literal_size += rounded(type_size(argument.literal->type));
    uint32_t words_size = 0;
    for (const CallArgument& argument : target.arguments)
        words_size += rounded(uint32_t(argument.bytes.size()));
    target.area = rounded(words_size + target.literal_size + target.room_size + (target.hidden_pointer ? 4 : 0));
    return target;
}

// Opens the kernel's call bracket with the registers kept, and reserves the call's area on the program's stack.
void DbEval32::begin_call_bracket(TargetCall& target)
{
    target.saved = registers();
    target.return_address = host_start_func_call();
    if (!target.return_address) {
        host_set_registers(target.saved.data());
        report_error(Message::cannot_evaluate_call);
    }
    target.bottom = reserve_stack(target.area);
    if (!target.bottom)
        abandon_call(target);
    target.stack = target.bottom + target.area;
}

// Closes the call bracket, puts the registers back and reports that the call cannot be made.
void DbEval32::abandon_call(const TargetCall& target)
{
    host_done_func_call();
    host_set_registers(target.saved.data());
    report_error(Message::cannot_evaluate_call);
}

// String literals of the expression are copied into the program and passed by their new address; the room of a
// class result lies below them.
void DbEval32::copy_literal_arguments(TargetCall& target)
{
    for (CallArgument& argument : target.arguments) {
        if (!argument.literal)
            continue;
        uint32_t size = type_size(argument.literal->type);
        std::vector<uint8_t> text(size);
        read_target_bytes(size, text.data(),
                          {LocationKind::evaluator, imported_[argument.literal->symbol].debug.value});
        target.stack -= rounded(size);
        if (write_target_bytes(size, text.data(), {LocationKind::target, target.stack}) != size)
            abandon_call(target);
        platform::store<uint32_t>(argument.bytes.data(), target.stack);
    }
    target.stack -= target.room_size;
    if (!target.room_given)
        target.room = target.stack;
}

// The pascal and register conventions push one argument at a time from the first; the others push one block whose
// first word is the first argument.
void DbEval32::push_call_arguments(TargetCall& target)
{
    auto push = [&](const std::vector<uint8_t>& bytes) {
        target.stack -= rounded(uint32_t(bytes.size()));
        std::vector<uint8_t> padded(rounded(uint32_t(bytes.size())));
        std::memcpy(padded.data(), bytes.data(), bytes.size());
        if (write_target_bytes(uint32_t(padded.size()), padded.data(), {LocationKind::target, target.stack}) !=
            padded.size())
            abandon_call(target);
    };
    std::vector<uint8_t> pointer_word(4);
    platform::store<uint32_t>(pointer_word.data(), target.room);

    const CallingConvention convention = target.function->convention;
    int registers_used =
        convention == CallingConvention::fastcall ? pass_in_registers(target.arguments, target.register_values) : 0;
    if (convention == CallingConvention::pascal_call || convention == CallingConvention::fastcall) {
        if (target.hidden_pointer && convention == CallingConvention::pascal_call)
            push(pointer_word);
        for (const CallArgument& argument : target.arguments)
            if (!argument.in_register)
                push(argument.bytes);
        if (target.hidden_pointer && convention == CallingConvention::fastcall) {
            if (registers_used < 3)
                target.register_values[registers_used++] = target.room;
            else
                push(pointer_word);
        }
        return;
    }
    std::vector<uint8_t> block;
    if (target.hidden_pointer)
        block = pointer_word;
    for (const CallArgument& argument : target.arguments) {
        std::vector<uint8_t> padded(rounded(uint32_t(argument.bytes.size())));
        std::memcpy(padded.data(), argument.bytes.data(), argument.bytes.size());
        block.insert(block.end(), padded.begin(), padded.end());
    }
    if (block.size() > 1024)
        abandon_call(target);
    if (!block.empty())
        push(block);
}

// Hands the call to the kernel's call code and waits until the program stops again; then closes the bracket with
// the registers as they were, keeping what the call returned in them.
void DbEval32::run_target_call(TargetCall& target)
{
    calling_ = true;
    auto block = registers();
    const uint32_t words = (target.bottom + target.area - target.room_size - target.literal_size - target.stack) / 4;
    platform::store<uint32_t>(&block[ebx_offset], target.address);
    platform::store<uint32_t>(&block[esi_offset], words);
    platform::store<uint32_t>(&block[edi_offset], target.stack);
    platform::store<uint32_t>(&block[ebp_offset], target.return_address);
    platform::store<uint32_t>(&block[eax_offset], target.register_values[0]);
    platform::store<uint32_t>(&block[edx_offset], target.register_values[1]);
    platform::store<uint32_t>(&block[ecx_offset], target.register_values[2]);
    host_set_registers(block.data());
    const bool returned = host_call_function(0);
    // Others may have used the compiler while the program ran: this evaluation's state comes back first.
    switch_state_context(context_);
    evaluator = this;
    calling_ = false;
    if (!returned)
        abandon_call(target);
    block = registers();
    uint32_t ecx = platform::load<uint32_t>(&block[ecx_offset]);
    if (ecx) {
        uint32_t at = platform::load<uint32_t>(&block[eax_offset]);
        host_done_func_call();
        host_set_registers(target.saved.data());
        report_error(Message::call_ended_by_exception, int64_t(ecx), int64_t(at));
    }
    target.eax = platform::load<uint32_t>(&block[eax_offset]);
    target.edx = platform::load<uint32_t>(&block[edx_offset]);
    std::memcpy(&target.real, &block[st0_offset], st0_size);
    host_set_registers(target.saved.data());
    host_done_func_call();
}

// The value of the call: a class by the address of its room (which receives what came back in registers), anything
// else from the registers.
ExprNode* DbEval32::call_result_value(const TargetCall& target)
{
    if (!target.class_result)
        return returned_value(target.result_type, target.eax, target.edx, target.real);
    class_result_ = class_result_ || target.hidden_pointer || target.room_given;
    if (!target.hidden_pointer && !target.room_given) {
        uint8_t bytes[8] = {};
        platform::store<uint32_t>(bytes, target.eax);
        platform::store<uint32_t>(bytes + 4, target.edx);
        write_target_bytes(type_size(target.result_type), bytes, {LocationKind::target, target.room});
    }
    return make_int_constant(target.room, target.result_type);
}

uint32_t DbEval32::called_address(ExprNode* callee)
{
    uint32_t address = 0;
    if (callee->kind == O_ADR || callee->type->is_function()) {
        Location where = location_of(callee->kind == O_ADR ? callee->left : callee);
        address = where.kind == LocationKind::target ? where.value : 0;
    } else {
        ExprNode* value = interpret_tree(callee);
        address = value->kind == O_ICON ? uint32_t(value->value) : 0;
    }
    if (!address) {
        SymbolRecord* symbol = callee->kind == O_ADR ? callee->left->symbol : callee->symbol;
        if (symbol)
            report_error_name(Message::function_not_available, symbol->name);
        report_error(Message::cannot_evaluate_call);
    }
    return address;
}

std::vector<CallArgument> DbEval32::call_arguments(ExprNode* list)
{
    std::vector<CallArgument> arguments;
    while (list) {
        ExprNode* tree = list->kind == O_ARG ? list->left : list;
        list = list->kind == O_ARG ? list->right : nullptr;
        CallArgument argument{tree, {}};
        const ExprNode* literal = literal_leaf(tree);
        if (literal && imported_.count(literal->symbol) && imported_[literal->symbol].is_literal) {
            argument.bytes.resize(4); // its address in the program, once it is copied there
            argument.literal = literal;
        } else if (tree->type->is_class()) {
            Location where = location_of(tree);
            argument.bytes.resize(rounded(type_size(tree->type)));
            read_target_bytes(type_size(tree->type), argument.bytes.data(), where);
        } else {
            ExprNode* value = interpret_tree(tree);
            if (!has_value(value))
                report_error(Message::cannot_evaluate_call);
            set_scalar_bytes(argument, value);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

} // namespace qz::ide
