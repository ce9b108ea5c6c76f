// The road of one function through the code generator: optimization, the choice of register variables and of the frame,
// the body, the epilogue, the constants, the prologue, and at last the sizes of the jumps.
#include "compiler/backend/x86/function_code.h"

#include "compiler/backend/memory_checks/memory_checks.h"
#include "compiler/backend/optimize/optimizer.h"
#include "compiler/backend/registers/register_allocation.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/backend/x86/frame.h"
#include "compiler/backend/x86/prologue.h"
#include "compiler/backend/x86/statements.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"

namespace qz::backend {
namespace {

// A function that runs short of registers is generated again, first without registers that hold addresses, then
// without register variables.
enum class Caution : uint8_t { none, no_address_registers, full };

bool has_class_hooks()
{
    return current_function.return_kind != ReturnKind::ordinary;
}

// Code that the tree knows nothing of reads these parameters.
void keep_hidden_uses_in_memory()
{
    FunctionRecord& function = current_function;
    if (CONFIG.check_this && function.this_leaf)
        function.this_leaf->traits.set(LeafFlag::in_memory);
    for (size_t i = 0; has_class_hooks() && i < std::min<size_t>(2, function.parameters.size()); ++i)
        function.parameters[i].leaf->traits.set(LeafFlag::in_memory);
}

// Assembler statements may push, so they cannot address variables from ESP.
void choose_frame()
{
    FunctionRecord& function = current_function;
    if (CONFIG.standard_stack_frame || CONFIG.has_memory_checks())
        function.frame_flags.set(FrameFlag::frame_pointer);
    function.esp_frame =
        function.frame_flags.empty() && !function.has_inline_assembler && function.frame_counter == 0 &&
        function.parameter_area_end == FunctionRecord{}.parameter_area_end && CONFIG.optimization == Optimization::on;
}

// Code that the run-time library or the program's own machine code enters, or that runs before the addresses are
// loaded, could not rely on a register that holds one. The pointer checker tells the accesses to the frame by their
// form.
bool may_hold_addresses(const RegisterAnalysis& analysis, Caution caution)
{
    const FunctionRecord& function = current_function;
    return caution == Caution::none && CONFIG.processor != Processor::pentium && !CONFIG.check_pointers &&
           !analysis.entered_from_outside && !function.has_inline_assembler &&
           !function.frame_flags.has(FrameFlag::persistent_labels) && !has_class_hooks() &&
           !function.leaf->traits.has(LeafFlag::naked) && !function_has_eh_frame();
}

void choose_registers(const RegisterAnalysis& analysis, Caution caution)
{
    scratch.allocatable = current_function.esp_frame ? any_register : general_registers;
    scratch.named = scratch.touched = analysis.named_registers;
    scratch.preferred = caller_saved_registers;
    scratch.cautious = caution == Caution::full;
    scratch.x87_held = 0;
    scratch.temporary_maximum = 0;
    for (Leaf* leaf : current_function.locals)
        leaf->home_register = leaf->address_register = Register::none;

    // An instruction may use registers that its text does not name.
    RegisterMask reserved = analysis.named_registers;
    if (current_function.has_inline_assembler)
        reserved |= caller_saved_registers;
    scratch.register_variables = scratch.cautious ? 0 : assign_register_variables(scratch.allocatable, reserved);
    if (CONFIG.register_variables != RegisterVariables::none && may_hold_addresses(analysis, caution)) {
        RegisterMask addresses = assign_address_registers(scratch.allocatable, reserved, analysis.need);
        scratch.allocatable -= addresses;
        scratch.touched |= addresses;
    }
    for (const Leaf* leaf : current_function.locals)
        scratch.touched |= leaf->home_register;
}

void gen_entry(const RegisterAnalysis& analysis, CodeLabel* descriptor)
{
    function_code().lines.push_back({0, current_function.start_position});
    if (descriptor)
        emit_move(Operand::at(Register::ebp, -8), Operand::at(descriptor).address());
    if (has_class_hooks())
        gen_class_entry_hook();
    move_parameters_home(analysis.live_at_entry);
    if (CONFIG.check_this && current_function.this_leaf)
        check_this_pointer(*current_function.this_leaf);
}

void gen_function(const StatementList& body, const RegisterAnalysis& analysis, Caution caution)
{
    choose_registers(analysis, caution);
    assign_frame_slots();
    begin_function_code(current_function.leaf);
    reset_constant_pool();
    encoder = {};

    bool is_naked = current_function.leaf->traits.has(LeafFlag::naked);
    CodeLabel* descriptor = CONFIG.check_frames && !is_naked ? new_code_label() : nullptr;
    CodeLabel* exit = new_code_label();
    gen_entry(analysis, descriptor);
    gen_function_body(body, exit);
    place_code_label(exit);
    if (has_class_hooks())
        gen_class_exit_hook();

    note_line(current_function.end_position);
    complete_frame();
    if (!is_naked)
        gen_epilogue();
    place_code_label(function_code().end_label);
    function_code().end_label->described = true;
    if (descriptor)
        emit_frame_descriptor(descriptor);
    else
        emit_constant_pool();

    uint32_t prologue_start = code_offset();
    if (!is_naked)
        gen_prologue();
    finish_function_code(prologue_start, is_naked ? Ending::runs_on : Ending::returns);
}

} // namespace

void generate_function_code(StatementList& body)
{
    layout_parameters();
    keep_hidden_uses_in_memory();
    optimize_function_tree(body);
    RegisterAnalysis analysis = allocate_register_variables(body);
    choose_frame();

    for (Caution caution : {Caution::none, Caution::no_address_registers, Caution::full}) {
        try {
            return gen_function(body, analysis, caution);
        } catch (const RegisterShortage&) {
            continue;
        }
    }
    internal_error();
}

} // namespace qz::backend
