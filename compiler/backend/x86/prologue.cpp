// Entry and exit code. The prologue is generated last, when it is known how large the frame is and which registers the
// body has touched. With a frame pointer the saved registers lie below the variables; without, above them.
#include "compiler/backend/x86/prologue.h"

#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {
namespace {

constexpr int32_t page_size = 4096;
constexpr int32_t empty_parameter_area = 8; // the saved EBP and the return address
constexpr Operand dl = Operand::in(Register::edx, 1);

bool has_frame_pointer()
{
    return !current_function.frame_flags.empty();
}

bool is_wanted_at_entry(const Leaf& parameter, CandidateSet live)
{
    return parameter.is_aliased() || !candidate_bit(parameter) || (live & candidate_bit(parameter));
}

void release_frame(int32_t size)
{
    if (size > 8)
        return emit_add_immediate(esp, size);
    for (; size > 0; size -= 4)
        emit_pop(ecx);
}

// Windows commits the stack page by page as it is touched, so a large frame must not skip any.
int32_t probe_pages(int32_t pages)
{
    constexpr int loop_length = 10;
    bool by_loop = pages > 1;
    if (by_loop) {
        emit_push(eax);
        emit_move(eax, Operand::constant(pages));
    }
    emit_add_immediate(esp, -(page_size - 4));
    emit_push(eax);
    if (!by_loop)
        return page_size;

    emit_add_immediate(eax, -1);
    emit_code(opcode::jcc_short + uint8_t(Condition::ne), -loop_length);
    emit_move(eax, current_function.esp_frame ? Operand::at(Register::esp, encoder.esp_adjustment + pages * page_size)
                                              : Operand::at(Register::ebp, CONFIG.check_frames ? -8 : -4));
    return pages * page_size + 4;
}

void allocate_frame(int32_t size)
{
    if (size == 4)
        return emit_push(ecx);
    if (size >= page_size)
        size -= probe_pages(size / page_size);
    emit_add_immediate(esp, -size);
}

void restore_registers_from_frame()
{
    int32_t offset = current_function.saved_register_area;
    for (int i = register_count; i-- > 0;) {
        if (!current_function.saved_registers.has(Register(i)))
            continue;
        emit_move(Operand::in(Register(i)), Operand::at(Register::ebp, offset));
        offset += 4;
    }
}

// The first two parameters of a Pascal-family constructor or destructor: the object, and a byte that is positive in
// the outermost call.
const ParameterRecord& class_parameter(size_t index)
{
    if (current_function.parameters.size() < 2)
        internal_error();
    return current_function.parameters[index];
}

void load_if_on_stack(const Operand& reg, const ParameterRecord& parameter)
{
    if (parameter.arrives_in == Register::none)
        emit_move(reg, Operand::at(Register::ebp, parameter.stack_offset));
}

void gen_class_create()
{
    const ParameterRecord& self = class_parameter(0);
    load_if_on_stack(dl, class_parameter(1));
    if (SymbolRecord* frame = CONFIG.global_destructor_count ? nullptr : function_eh_frame_symbol())
        emit_move(leaf_operand(*symbol_leaf_node(frame)).part(eh_frame_ctor_offset, 1), dl);

    CodeLabel* exists = new_code_label();
    emit_test(dl, dl);
    emit_conditional_jump(Condition::le, exists);
    load_if_on_stack(eax, self);
    gen_helper_call("__ClassCreate");
    if (self.arrives_in == Register::none)
        emit_move(Operand::at(Register::ebp, self.stack_offset), eax);
    place_code_label(exists);
}

void gen_before_destruction()
{
    load_if_on_stack(dl, class_parameter(1));
    load_if_on_stack(eax, class_parameter(0));
    gen_helper_call("__BeforeDestruction");
}

// Until the addresses are loaded, the variables that keep theirs in a register are reached in the frame.
Operand slot_or_register(const Leaf& leaf)
{
    return leaf.address_register == Register::none ? leaf_operand(leaf) : frame_operand(leaf.offset, leaf.type->size);
}

} // namespace

void move_parameters_home(CandidateSet live)
{
    const std::vector<ParameterRecord>& parameters = current_function.parameters;
    for (auto parameter = parameters.rbegin(); parameter != parameters.rend(); ++parameter) {
        const Leaf& leaf = *parameter->leaf;
        if (parameter->arrives_as_double) {
            emit_fld_operand(slot_or_register(leaf).resized(types::float64.size));
            emit_fst_operand(slot_or_register(leaf));
        }
        if (parameter->arrives_in != Register::none && is_wanted_at_entry(leaf, live))
            emit_move(slot_or_register(leaf), Operand::in(parameter->arrives_in, leaf.type->size));
    }
    for (auto parameter = parameters.rbegin(); parameter != parameters.rend(); ++parameter) {
        const Leaf& leaf = *parameter->leaf;
        if (leaf.home_register != Register::none && is_wanted_at_entry(leaf, live))
            load_if_on_stack(leaf_operand(leaf), *parameter);
    }
    for (const Leaf* leaf : current_function.locals)
        if (leaf->address_register != Register::none)
            emit_load_address(leaf->address_register, slot_or_register(*leaf));
}

void complete_frame()
{
    FunctionRecord& function = current_function;
    function.frame_size = function.frame_counter - scratch.temporary_maximum;
    if (!function.esp_frame && (function.frame_size != 0 || function.parameter_area_end != empty_parameter_area))
        function.frame_flags.set(FrameFlag::frame_pointer);
    function.saved_registers = scratch.touched & callee_saved_registers;
    if (has_frame_pointer())
        function.saved_registers -= Register::ebp;
    function.saved_register_area = function.frame_size - 4 * function.saved_registers.count();
}

void gen_epilogue()
{
    const FunctionRecord& function = current_function;
    if (CONFIG.check_frames)
        emit_move(Operand::at(Register::ebp, -4), ebp); // the signature goes, so the frame no longer counts as checked

    bool stack_pointer_unknown = function.frame_flags.has(FrameFlag::restore_from_frame);
    if (function.esp_frame)
        release_frame(-function.frame_size);
    if (stack_pointer_unknown)
        restore_registers_from_frame();
    else
        pop_registers(function.saved_registers);
    if (has_frame_pointer()) {
        if (stack_pointer_unknown || function.frame_size < -8)
            emit_move(esp, ebp);
        else
            release_frame(-function.frame_size);
        emit_pop(ebp);
    }

    int32_t argument_bytes = function.parameter_area_end - empty_parameter_area;
    if (argument_bytes == 0 || function.leaf->type->protocol == CallProtocol::caller_pops) {
        emit_code(opcode::ret);
    } else if (argument_bytes <= UINT16_MAX) {
        emit_code(opcode::ret_pop, argument_bytes, argument_bytes >> 8);
    } else { // more than RET can remove
        emit_pop(ecx);
        emit_add_immediate(esp, argument_bytes);
        emit_indirect(Indirect::jmp, ecx);
    }
}

void gen_prologue()
{
    const FunctionRecord& function = current_function;
    if (CONFIG.patchable_functions) { // five bytes that do nothing, for a jump to be patched over
        emit_sized(opcode::mov_load, machine_number(Register::eax), eax);
        emit_sized(opcode::mov_load, machine_number(Register::ecx), ecx);
        emit_code(opcode::fwait);
    }
    if (has_frame_pointer()) {
        emit_push(ebp);
        emit_move(ebp, esp);
    }
    if (function.esp_frame)
        push_registers(function.saved_registers);
    if (CONFIG.check_frames)
        emit_push(Operand::constant(frame_signature));
    allocate_frame(-function.frame_size - (CONFIG.check_frames ? 4 : 0));
    if (!function.esp_frame)
        push_registers(function.saved_registers);
}

void gen_class_entry_hook()
{
    if (current_function.return_kind == ReturnKind::class_constructor)
        gen_class_create();
    else
        gen_before_destruction();
}

void gen_class_exit_hook()
{
    bool constructs = current_function.return_kind == ReturnKind::class_constructor;
    CodeLabel* done = new_code_label();
    emit_alu(Alu::cmp, leaf_operand(*class_parameter(1).leaf).resized(1), 0);
    emit_conditional_jump(constructs ? Condition::e : Condition::le, done);
    emit_move(eax, leaf_operand(*class_parameter(0).leaf));
    gen_helper_call(constructs ? "__AfterConstruction" : "__ClassDestroy");
    place_code_label(done);
}

} // namespace qz::backend
