#include "compiler/core/target/output_segments.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/symbol.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace qz {

CurrentSegments current_segments;
const StateRegion current_segments_region{current_segments};

namespace {

constexpr int data_alignment = 4;
constexpr int table_alignment = 2;
constexpr int far_data_alignment = 16;
constexpr uint32_t far_data_capacity = 0x10000;

// A name that begins with '*' asks for the default.
std::string chosen_name(OptionText option, std::string_view default_name)
{
    return platform::upper_case(!option || option.text().starts_with('*') ? default_name : option.text());
}

SegmentNameSet chosen_names(const SegmentNaming& options, const SegmentNameSet& defaults)
{
    return {chosen_name(options.segment, defaults.segment), chosen_name(options.group, defaults.group),
            chosen_name(options.class_name, defaults.class_name)};
}

SegmentId define(SegmentUse use, int alignment, const SegmentNameSet& names)
{
    return define_segment(use, alignment, {names.segment, names.group, names.class_name});
}

// The back end adds the extension where -o leaves it out.
std::string output_name()
{
    if (CONFIG.object_name && !CONFIG.compile_via_assembly)
        return std::string(CONFIG.object_name.text());
    return platform::make_dir_prefix(CONFIG.output_directory.text()) + current_segments.base_name +
           (CONFIG.assembly_output ? ".asm" : ".obj");
}

void define_program_segments(CurrentSegments& segments)
{
    SegmentNameSet code{"_TEXT", "", "CODE"}, data{"_DATA", "DGROUP", "DATA"}, bss{"_BSS", "DGROUP", "BSS"};
    if (CONFIG.memory_model == MemoryModel::huge) {
        data = {segments.base_name + "_DATA", "", "FAR_DATA"};
        bss = {"_BSS", "", ""};
    }
    if (CONFIG.memory_model != MemoryModel::flat && CONFIG.memory_model != MemoryModel::compact)
        code.segment = segments.base_name + "_TEXT";

    segments.code_names = chosen_names(CONFIG.code_names, code);
    segments.default_code = define(SegmentUse::code, code_segment_alignment(), segments.code_names);
    segments.code = segments.active_code = segments.default_code;
    segments.data = define(SegmentUse::data, data_alignment, chosen_names(CONFIG.data_names, data));
    bss = chosen_names(CONFIG.bss_names, bss);
    segments.bss = bss.class_name.empty() ? segments.data : define(SegmentUse::uninitialized, data_alignment, bss);
}

void define_debug_segments(CurrentSegments& segments)
{
    segments.debug_symbols = define_segment(SegmentUse::debug, 1, {"$$QSYMS", "", "DEBSYM"});
    segments.debug_types = define_segment(SegmentUse::debug, 1, {"$$QTYPES", "", "DEBTYP"});
    segments.debug_names = define_segment(SegmentUse::debug, 1, {"$$QNAMES", "", "DEBNAM"});
    segments.browse = define_segment(SegmentUse::debug, 1, {"$$BROWSE", "", "DEBSYM"});
    segments.browse_files = define_segment(SegmentUse::debug, 1, {"$$BROWFILE", "", "DEBSYM"});
}

void add_table_entry(const SegmentNames& table, uint8_t priority, SymbolRecord* function)
{
    SegmentSelection selection(define_segment(SegmentUse::data, table_alignment, table));
    emit_data_byte(function->type->function_flags.has(FunctionFlag::is_far));
    emit_data_byte(priority);
    emit_symbol_address(function);
}

} // namespace

void open_default_segments(std::string_view main_file_name)
{
    current_segments.base_name = platform::base_name_of(main_file_name);
    current_segments.output_name = backend_begin_unit(main_file_name, output_name());
    define_program_segments(current_segments);
    if (CONFIG.debug_info)
        define_debug_segments(current_segments);
}

int code_segment_alignment()
{
    return CONFIG.target_kind == TargetKind::console ? 1 : 2;
}

SegmentId tls_segment()
{
    if (current_segments.tls == no_segment_id)
        current_segments.tls = define_segment(SegmentUse::data, data_alignment, {"_TLS", "", "TLS"});
    return current_segments.tls;
}

SegmentId far_data_segment(uint32_t bytes_needed)
{
    SegmentId& segment = current_segments.far_data;
    if (bytes_needed == 0 || segment == no_segment_id || segment_offset(segment) + bytes_needed > far_data_capacity) {
        std::string name =
            current_segments.base_name + std::to_string(current_segments.next_far_data_number++) + "_DATA";
        segment =
            define(SegmentUse::data, far_data_alignment, chosen_names(CONFIG.far_data_names, {name, "", "FAR_DATA"}));
    }
    return segment;
}

void add_startup_table_entry(uint8_t priority, SymbolRecord* function)
{
    add_table_entry({"_INIT_", "", "INITDATA"}, priority, function);
}

void add_exit_table_entry(uint8_t priority, SymbolRecord* function)
{
    add_table_entry({"_EXIT_", "", "EXITDATA"}, priority, function);
}

} // namespace qz
