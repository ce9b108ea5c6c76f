// A function's statements are only collected while it is parsed. At its end they go through the passes, the code is
// placed in its segment, and the symbols learn where their variables have ended up.
#include "compiler/backend/tree/function.h"

#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/backend/scheduler/scheduler.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/jump_simplifier.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/tree/statement_builder.h"
#include "compiler/backend/x86/function_code.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/source_echo.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/omf.h"

namespace qz::backend {

FunctionRecord current_function;
const StateRegion current_function_region{current_function};

namespace {

constexpr int function_alignment = 4;
constexpr SegmentId function_segment_limit = 240;
constexpr int32_t checker_frame_header_size = 8;

struct FunctionPlacement {
    FunctionStart start;
    SegmentId last_function_segment = no_segment_id;
};

FunctionPlacement placement;
const StateRegion placement_region{placement};

bool lists_virdef_aliases()
{
    return CONFIG.assembly_output && CONFIG.function_virdefs && cplusplus_mode;
}

// With -vo a function gets a segment of its own, so that the linker can leave it out.
SegmentId segment_for(SymbolRecord* function)
{
    SegmentId declared = placement.start.segment;
    if (!CONFIG.segment_per_function || declared >= virtual_segment_base ||
        placement.last_function_segment >= function_segment_limit)
        return declared;

    std::string name = lists_virdef_aliases() ? "@@" : "";
    if (cplusplus_mode && uses_decorated_name(function))
        name += mangle_name_with_prefix("", function);
    else
        name += "@" + symbol_asm_name(function);
    name.resize(std::min(name.size(), omf::max_name_length));
    return placement.last_function_segment = define_segment(SegmentUse::code, function_alignment, {name, "", "CODE"});
}

void place_function(SymbolRecord* function)
{
    select_segment(segment_for(function));
    if (CONFIG.optimization == Optimization::on && CONFIG.speed_weight != 0)
        align_segment(function_alignment);
    define_symbol_label(function);
    if (lists_virdef_aliases()) {
        std::string name = symbol_asm_name(function);
        put_asm('@', name, "\tequ\t", name, "\r\n");
    }
}

void write_back_home(const Leaf& leaf)
{
    if (leaf.home_register != Register::none && !leaf.is_aliased())
        set_symbol_register(leaf.symbol, register_key(leaf.home_register));
    else
        set_symbol_offset(leaf.symbol, leaf.offset);
}

// A parameter that arrives on the stack is described there, even if a register takes it over.
void write_back_homes()
{
    for (const ParameterRecord& parameter : current_function.parameters) {
        if (parameter.arrives_in == Register::none)
            set_symbol_offset(parameter.leaf->symbol, parameter.stack_offset);
        else
            write_back_home(*parameter.leaf);
    }
    for (const Leaf* local : current_function.locals)
        if (local->symbol && local->op != Op::parameter)
            write_back_home(*local);
}

void list_function()
{
    const FunctionStart& start = placement.start;
    if (!CONFIG.compile_via_assembly)
        begin_source_echo(start.source_echo, start.position.file, start.position.line);
    list_function_code();
    if (!CONFIG.compile_via_assembly)
        end_source_echo();
    if (CONFIG.debug_info || CONFIG.line_numbers)
        put_asm("\t?debug L 0\r\n");
}

// Tables refer to these two kinds of places before they are known.
void settle_persistent_labels()
{
    for (LabelRecord* label : current_function.persistent_labels) {
        if (!label->code_label || !label->code_label->placed)
            internal_error();
        label->function = current_function.leaf;
        label->offset = static_cast<int32_t>(label->code_label->offset);
        label->listing_number = std::exchange(label->code_label, nullptr)->number;
    }
}

void settle_argument_temporaries()
{
    for (Leaf* temporary : current_function.argument_temporaries) {
        temporary->offset += current_function.saved_register_area;
        set_symbol_offset(temporary->symbol, temporary->offset);
        if (CONFIG.assembly_output)
            put_asm(temporary->name, " = ", temporary->offset, "\r\n");
    }
}

void generate(StatementList& body)
{
    FunctionRecord& function = current_function;
    place_function(function.leaf->symbol);
    simplify_jumps(body);
    generate_function_code(body);
    if (CONFIG.schedule_instructions)
        schedule_function_code(function_code(),
                               {function.has_inline_assembler, function.has_volatile_access, function.esp_frame});
    commit_function_code();

    write_back_homes();
    if (CONFIG.assembly_output)
        list_function();
    settle_argument_temporaries();
    write_function_debug_info();
    settle_persistent_labels();
}

// The leaves are about to go with the function's pool.
void detach_locals()
{
    for (Leaf* local : current_function.locals)
        if (local->symbol)
            local->symbol->leaf = nullptr;
    for (Leaf* temporary : current_function.argument_temporaries)
        temporary->symbol->leaf = nullptr;
    current_function.locals.clear();
    current_function.argument_temporaries.clear();
}

} // namespace

void backend_begin_function(const FunctionStart& start)
{
    SymbolRecord* symbol = start.symbol;
    TypeRecord* result = symbol->type->return_type();
    if (result && result->is_class())
        type_size(result); // reports a class that is still incomplete

    Leaf* leaf = symbol_leaf_node(symbol);
    leaf->type = backend_type_of(symbol->type);
    leaf->storage = LeafStorage::in_unit;
    leaf->traits.set(LeafFlag::naked, symbol->type->function_flags.has(FunctionFlag::naked));

    placement.start = start;
    current_function = {};
    current_function.leaf = leaf;
    current_function.start_position = start.position;
    current_function.no_parameter_list = !symbol->type->has_prototype();
    current_function.frame_counter = CONFIG.check_frames ? -checker_frame_header_size : 0;
    current_function.return_kind = is_ocl_class_constructor(symbol)  ? ReturnKind::class_constructor
                                   : is_ocl_class_destructor(symbol) ? ReturnKind::class_destructor
                                                                     : ReturnKind::ordinary;
    begin_statements();
}

void backend_end_function(SourcePosition end)
{
    StatementList& body = end_statements();
    current_function.end_position = end;
    if (!diagnostics.errors_reported)
        generate(body);
    detach_locals();
}

} // namespace qz::backend
