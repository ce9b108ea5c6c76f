// The beginning and the end of a unit in the back end, and the code that it generates outside functions: thunks and
// the memory checker's start-up function.
#include "compiler/backend/backend.h"

#include "compiler/backend/debug/debug_info.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/dependencies.h"
#include "compiler/backend/object/omf_module.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/backend/object/string_pool.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/function_code.h"
#include "compiler/core/base/host.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/paths.h"

namespace qz {

using namespace backend;

namespace {

constexpr SegmentId first_code_segment = 1;

struct UnitNames {
    std::string source;
    std::string output;
};

UnitNames unit_names;
const StateRegion unit_names_region{unit_names};

// A name that the user gave keeps its extension, unless it is meant for the object that the assembler will make.
std::string with_output_extension(std::string_view name)
{
    std::string_view extension = CONFIG.assembly_output ? ".asm" : ".obj";
    return CONFIG.compile_via_assembly ? platform::replace_extension(name, extension)
                                       : platform::add_default_extension(name, extension);
}

void write_assembler_heading()
{
    put_asm("\t.", static_cast<int>(CONFIG.processor), "86p\r\n");
    put_asm("\tifdef ??version\r\n\tif    ??version GT 500H\r\n\t.mmx\r\n\tendif\r\n\tendif\r\n");
    put_asm("\tmodel flat\r\n");
    put_asm("\tifndef\t??version\r\n\t?debug\tmacro\r\n\tendm\r\n\tendif\r\n");
    put_asm("\t?debug\tS \"", unit_names.source, "\"\r\n");
    put_asm("\t?debug\tT \"", unit_names.source, "\"\r\n");
}

void finish_assembler_text()
{
    release_current_segment();
    write_asm_symbol_declarations();
    write_debug_info();
    release_current_segment();
    write_name_segment_text();

    std::span<const DependencyEntry> entries = dependency_list();
    for (auto entry = entries.rbegin(); entry != entries.rend() && !CONFIG.no_dependencies; ++entry)
        put_asm("\t?debug\tD \"", entry->name, "\" ", entry->age >> 16, ' ', entry->age & UINT16_MAX, "\r\n");
    write_type_file_comments();
    put_asm("\tend\r\n");
    close_output_file();
}

void commit_generated_code()
{
    commit_function_code();
    if (CONFIG.assembly_output)
        list_function_code();
}

// For each static object: its address, its size, and the gap behind it, which is negated for thread-local ones.
void emit_checked_objects(const SegmentRecord& segment, uint32_t segment_end)
{
    for (size_t i = 0; i < segment.symbols.size(); ++i) {
        Leaf* object = segment.symbols[i];
        if (object->op == Op::function)
            continue;
        uint32_t end = i + 1 < segment.symbols.size() ? segment.symbols[i + 1]->offset : segment_end;
        uint32_t extent = end - object->offset;
        uint32_t gap = (extent - object->placed_size) & UINT8_MAX;
        emit_node_address(*object, 0);
        emit_data_dword(extent - gap);
        emit_data_dword(object->symbol->has(SymbolFlag::thread_storage) ? -gap : gap);
    }
}

void generate_checker_startup()
{
    SymbolRecord* function = declare_generated_static("?qg_init");
    select_segment(first_code_segment);
    align_segment(sizeof(uint32_t));
    define_symbol_label(function);
    gen_checker_init_body(symbol_leaf_node(function));
    commit_generated_code();

    for (const SegmentRecord* segment : segment_table.named)
        if (!segment->is_debug_information())
            emit_checked_objects(*segment, segment->size);
    emit_data_dword(0);
    add_startup_table_entry(0, function);
}

Leaf* place_thunk(const ThunkRequest& request)
{
    // Whatever type the symbol has been given, it stands for code.
    Leaf* leaf = symbol_leaf_node(request.thunk);
    leaf->op = Op::function;
    define_symbol_label(request.thunk);
    return leaf;
}

ThunkThis this_of(const ThunkRequest& request)
{
    return {request.this_in_register, request.this_offset};
}

} // namespace

std::string backend_begin_unit(std::string_view source_name, std::string_view output_name)
{
    unit_names = {std::string(source_name), with_output_extension(output_name)};
    if (CONFIG.assembly_output) {
        open_output_file(unit_names.output);
        write_assembler_heading();
    }
    return unit_names.output;
}

void backend_end_unit(UnitOutcome outcome)
{
    if (outcome == UnitOutcome::failed)
        return discard_output_file();

    close_open_symbol();
    flush_string_pool();
    if (CONFIG.check_frames)
        generate_checker_startup();
    select_segment(first_code_segment);
    close_open_symbol();
    if (CONFIG.assembly_output)
        finish_assembler_text();
    else
        write_object_module(unit_names.output, unit_names.source);
}

bool builtin_kind_is_intrinsic(int kind)
{
    if (kind < 0 || kind > static_cast<int>(Intrinsic::copy_string))
        internal_error();
    return static_cast<Intrinsic>(kind) >= Intrinsic::compare_strings;
}

void gen_adjustor_thunk(const ThunkRequest& request, int32_t adjustment, SymbolRecord* target)
{
    if (diagnostics.errors_reported)
        return;
    gen_adjustor_thunk_code(place_thunk(request), this_of(request), adjustment, symbol_leaf_node(target));
    commit_generated_code();
    write_thunk_debug_symbol(request.thunk, adjustment, target, 0);
}

void gen_vbase_adjustor_thunk(const ThunkRequest& request, int32_t displacement_offset, int32_t adjustment,
                              SymbolRecord* target)
{
    if (diagnostics.errors_reported)
        return;
    gen_vbase_adjustor_thunk_code(place_thunk(request), this_of(request), displacement_offset, adjustment,
                                  symbol_leaf_node(target));
    commit_generated_code();
    write_thunk_debug_symbol(request.thunk, adjustment, target, 0);
}

void gen_vcall_thunk(const ThunkRequest& request, int32_t table_pointer_offset, int32_t slot_offset)
{
    if (diagnostics.errors_reported)
        return;
    gen_vcall_thunk_code(place_thunk(request), this_of(request), table_pointer_offset, slot_offset);
    commit_generated_code();
    write_thunk_debug_symbol(request.thunk, slot_offset, nullptr, table_pointer_offset);
}

void gen_dynamic_thunk(const ThunkRequest& request, int32_t table_pointer_offset, int32_t method_index,
                       SymbolRecord* dispatcher)
{
    if (diagnostics.errors_reported)
        return;
    gen_dynamic_thunk_code(place_thunk(request), this_of(request), method_index, symbol_leaf_node(dispatcher));
    commit_generated_code();
    write_thunk_debug_symbol(request.thunk, method_index, nullptr, table_pointer_offset);
}

void backend::backend_fatal(BackendMessage message, std::string_view argument)
{
    constexpr std::string_view backend_message_table[] = {
        "Out of memory",
        "Overflow in arithmetic operation",
        "LOOP/JCXZ distance out of range",
        "Could not create output file %s",
        "Write error on %s",
    };

    SourcePosition position = current_function.end_position;
    std::string text = format_text(backend_message_table[static_cast<size_t>(message)], {argument});
    host->post_message(
        format_text("Fatal %s %d: %s", {source_file_name_or_default(position.file), position.line, text}));
    ++diagnostics.error_count;
    ++diagnostics.message_count;
    diagnostics.errors_reported = true;
    leave_compilation(RecoveryCode::stopped);
}

} // namespace qz
