#include "compiler/core/driver/unit_driver.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/object/dependencies.h"
#include "compiler/backend/object/object_names.h"
#include "compiler/backend/object/output_file.h"
#include "compiler/core/base/evaluator.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/characters.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_macros.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/profiling.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/symbols/intrinsics.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {
namespace {

struct UnitState {
    CompileClient* client = nullptr;
    std::string main_file;
    std::vector<std::string> pending_dependency_names; // noted before the output was open
    bool back_end_started = false;
} unit;

const StateRegion unit_region{unit};

bool only_preprocessing()
{
    return unit.client && unit.client->only_preprocesses();
}

// Browse and code-completion compiles run the same parsers against a back end that builds nothing.
void select_back_end()
{
    bool generates_code = compile_mode == CompileMode::compile && !in_evaluator();
    codegen_entry_table = generates_code ? codegen_entry_list : codegen_stub_list;
    lowering_hooks = cplusplus_mode ? lowering_hooks_cxx : lowering_hooks_c;
    if (compile_mode != CompileMode::compile)
        lowering_hooks.lower_tree = lower_to_error_node;
}

void open_output_segments()
{
    compile_phase = CompilePhase::output_open;
    if (only_preprocessing())
        return unit.client->open_output();
    if (!in_evaluator()) {
        unit.back_end_started = true;
        open_default_segments(unit.main_file);
        note_default_segments();
    }
    declare_intrinsics();
    apply_intrinsic_options();
    for (const std::string& name : std::exchange(unit.pending_dependency_names, {}))
        add_dependency_file(name);
}

void end_output(UnitOutcome outcome)
{
    if (unit.back_end_started)
        backend_end_unit(outcome);
    unit.back_end_started = false;
}

} // namespace

void ensure_output_segments()
{
    if (compile_phase != CompilePhase::output_open)
        open_output_segments();
}

void note_dependency(std::string_view file_name)
{
    if (unit.back_end_started)
        add_dependency_file(file_name);
    else if (!only_preprocessing())
        unit.pending_dependency_names.emplace_back(file_name);
}

void init_front_end()
{
    cplusplus_mode = in_evaluator() ? evaluator->cplusplus : CONFIG.is_cplusplus();
    select_back_end();
    init_code_page();
    init_lexer();
    init_types();
    init_keywords();
}

void open_unit(std::string_view file_name, CompileClient& client)
{
    unit.client = &client;
    unit.main_file = file_name;
    init_front_end();
    make_unnamed_namespace_name(file_name);
    FILENAME = arena_text(file_name);
    if (open_source_file(unit.main_file) == OpenResult::not_found)
        report_fatal(Message::cannot_open_input_file, file_name);
    compile_phase = CompilePhase::source_open;
    note_dependency(file_name);
    define_option_macros();
    define_predefined_macros();
}

void start_unit()
{
    if (!in_evaluator())
        next_token();
    ensure_output_segments();
    declare_runtime_helpers();
}

void compile_unit()
{
    begin_header_phase();
    start_unit();
    if (at(TokenCode::end_of_input) && CONFIG.is_ansi())
        report_error(Message::empty_unit);
    parse_declaration_seq(SequenceEnd::end_of_file);
    end_header_phase();
    set_segment_report_handle(static_cast<int32_t>(lexer.current_line) - 1);
    close_linkage_specifications();
    generate_pending_items();
    emit_profile_info_table();
}

void finish_compilation()
{
    auto wants_output = [] { return diagnostics.error_count == 0 && compile_mode == CompileMode::compile; };
    if (wants_output() && !only_preprocessing())
        check_unit_symbols();
    close_all_sources();
    end_output(wants_output() ? UnitOutcome::succeeded : UnitOutcome::failed);
}

void abandon_unit()
{
    close_all_sources();
    discard_output_file();
    end_output(UnitOutcome::failed);
}

} // namespace qz
