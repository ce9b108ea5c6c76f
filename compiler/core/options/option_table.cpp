// The table of switches. Most rows set one byte of CONFIG, and every row that spells the whole switch is applied, so a
// switch with two effects is two rows. When none does, the longest name that has a handler takes the rest of the text.
#include "compiler/core/base/compilation.h"
#include "compiler/core/base/host.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switch_handlers.h"
#include "compiler/core/options/switches.h"

#include <algorithm>

namespace qz {
namespace {

enum class Action : uint8_t {
    flag,    // takes "", "+", "-", or "." for the value at the start of the compile
    value,   // takes nothing
    restore, // takes nothing; the value at the start of the compile
    text,
    path,
    handler,
};

struct OptionEntry {
    std::string_view name;
    CompilePhase last_phase; // in which it may still be applied
    Action action;
    uint16_t offset = 0; // in the option record
    uint8_t value = 0;
    bool (*handler)(std::string_view rest) = nullptr;
};

constexpr CompilePhase before_source = CompilePhase::no_source;
constexpr CompilePhase before_code = CompilePhase::source_open;
constexpr CompilePhase any_time = CompilePhase::output_open;

#define FIELD(name) offsetof(OptionRecord, name)

constexpr OptionEntry flag(std::string_view name, uint16_t offset, CompilePhase last_phase = any_time)
{
    return {name, last_phase, Action::flag, offset};
}

constexpr OptionEntry value(std::string_view name, uint16_t offset, auto value, CompilePhase last_phase = any_time)
{
    return {name, last_phase, Action::value, offset, static_cast<uint8_t>(value)};
}

constexpr OptionEntry restore(std::string_view name, uint16_t offset, CompilePhase last_phase = any_time)
{
    return {name, last_phase, Action::restore, offset};
}

constexpr OptionEntry text(std::string_view name, uint16_t offset)
{
    return {name, before_code, Action::text, offset};
}

constexpr OptionEntry path(std::string_view name, uint16_t offset, CompilePhase last_phase)
{
    return {name, last_phase, Action::path, offset};
}

constexpr OptionEntry handler(std::string_view name, bool (*handle)(std::string_view),
                              CompilePhase last_phase = any_time)
{
    return {name, last_phase, Action::handler, 0, 0, handle};
}

bool ignore(std::string_view)
{
    return true;
}

constexpr OptionEntry option_table[] = {
    // Processor and floating point
    value("3", FIELD(processor), Processor::i386),
    value("4", FIELD(processor), Processor::i486),
    value("5", FIELD(processor), Processor::pentium),
    value("6", FIELD(processor), Processor::pentium_pro),
    restore("3.", FIELD(processor)),
    restore("4.", FIELD(processor)),
    restore("5.", FIELD(processor)),
    restore("6.", FIELD(processor)),
    value("f", FIELD(floating_point), FloatingPoint::emulated, before_code),
    value("f+", FIELD(floating_point), FloatingPoint::emulated, before_code),
    value("f-", FIELD(floating_point), FloatingPoint::none, before_code),
    restore("f.", FIELD(floating_point), before_code),
    flag("ff", FIELD(fast_floating_point)),
    flag("fp", FIELD(fdiv_check)),

    // Language
    handler("A", set_ansi),
    value("A-", FIELD(language_level), LanguageLevel::extended),
    value("AT", FIELD(language_level), LanguageLevel::extended),
    value("AU", FIELD(language_level), LanguageLevel::unix_v),
    value("AK", FIELD(language_level), LanguageLevel::kernighan_ritchie),
    restore("A.", FIELD(language_level)),
    flag("C", FIELD(nested_comments)),
    handler("CP", set_code_page),
    flag("K", FIELD(unsigned_char)),
    handler("P", set_cplusplus, before_source),
    handler("i", set_identifier_length, before_code),
    flag("RT", FIELD(rtti)),
    flag("Ja", FIELD(expand_all_template_members)),
    value("Jg", FIELD(template_generation), TemplateGeneration::define),
    value("Jgd", FIELD(template_generation), TemplateGeneration::define),
    value("Jgx", FIELD(template_generation), TemplateGeneration::external),
    value("Jgi", FIELD(template_generation), TemplateGeneration::list),
    restore("Jg.", FIELD(template_generation)),

    // Exceptions
    flag("x", FIELD(exceptions)),
    flag("x", FIELD(destructor_cleanup)),
    flag("xd", FIELD(destructor_cleanup)),
    flag("xds", FIELD(static_destructor_cleanup)),
    handler("xdg", set_global_destructor_count),
    flag("xp", FIELD(throw_locations)),
    flag("xf", FIELD(fast_exception_prologs)),
    flag("xs", FIELD(slow_exception_epilogs)),
    handler("xv", set_exception_variables),

    // Data layout and calls
    value("a", FIELD(alignment), 8),
    value("a-", FIELD(alignment), 0),
    value("a1", FIELD(alignment), 0),
    value("a2", FIELD(alignment), 2),
    value("a4", FIELD(alignment), 4),
    value("a8", FIELD(alignment), 8),
    value("a16", FIELD(alignment), 8),
    restore("a.", FIELD(alignment)),
    flag("b", FIELD(int_sized_enums)),
    flag("d", FIELD(merge_strings)),
    value("dc", FIELD(string_placement), StringPlacement::code),
    value("dc-", FIELD(string_placement), StringPlacement::data),
    value("df", FIELD(string_placement), StringPlacement::far_data),
    value("df-", FIELD(string_placement), StringPlacement::data),
    value("p", FIELD(calling_convention), DefaultConvention::pascal_call),
    value("p+", FIELD(calling_convention), DefaultConvention::pascal_call),
    value("p-", FIELD(calling_convention), DefaultConvention::cdecl_call),
    value("pc", FIELD(calling_convention), DefaultConvention::cdecl_call),
    value("pr", FIELD(calling_convention), DefaultConvention::fastcall),
    value("ps", FIELD(calling_convention), DefaultConvention::stdcall),
    restore("p.", FIELD(calling_convention)),
    flag("u", FIELD(underscores), before_code),

    // The C++ object model
    value("V", FIELD(virtual_tables), VirtualTables::virdef, before_source),
    value("V0", FIELD(virtual_tables), VirtualTables::external, before_source),
    value("V1", FIELD(virtual_tables), VirtualTables::exported, before_source),
    value("Vs", FIELD(virtual_tables), VirtualTables::local, before_source),
    value("Vmd", FIELD(member_pointer_model), MemberPointerModel::smallest),
    value("Vms", FIELD(member_pointer_model), MemberPointerModel::single),
    value("Vmm", FIELD(member_pointer_model), MemberPointerModel::multiple),
    value("Vmv", FIELD(member_pointer_model), MemberPointerModel::general),
    restore("Vm.", FIELD(member_pointer_model)),
    flag("Vmp", FIELD(honour_member_pointer_precision)),
    flag("Va", FIELD(class_arguments_by_reference)),
    flag("Vc", FIELD(no_constructor_displacements)),
    flag("Vd", FIELD(old_for_scope)),
    flag("Ve", FIELD(empty_bases_take_no_space)),
    flag("Vl", FIELD(ignore_base_alignment)),
    flag("Vp", FIELD(this_first_in_pascal)),
    flag("Vt", FIELD(virtual_table_pointer_last)),
    flag("Vv", FIELD(old_virtual_base_layout)),
    flag("Vx", FIELD(empty_members_take_no_space)),
    flag("VC", FIELD(unmangled_conventions)),
    flag("VI", FIELD(search_includer_directories)),
    flag("V?", FIELD(function_virdefs)),
    flag("V!", FIELD(expose_runtime_variables)),
    flag("Vo", FIELD(old_virtual_base_layout)),
    flag("Vo", FIELD(old_virtual_base_pointers)),
    flag("Vo", FIELD(this_first_in_pascal)),
    flag("Vo", FIELD(no_constructor_displacements)),
    flag("Vo", FIELD(virtual_table_pointer_last)),
    flag("Vo", FIELD(old_for_scope)),
    flag("Vo", FIELD(empty_members_take_no_space)),
    restore("Vo.", FIELD(class_arguments_by_reference)),
    value("VF", FIELD(foreign_library), ForeignLibrary::version_4),
    value("VF4", FIELD(foreign_library), ForeignLibrary::version_4),
    value("VF3", FIELD(foreign_library), ForeignLibrary::version_3),
    value("VF-", FIELD(foreign_library), ForeignLibrary::none),
    restore("VF.", FIELD(foreign_library)),

    // Optimization
    handler("O", set_optimization),
    value("G", FIELD(speed_weight), full_speed_weight),
    value("G+", FIELD(speed_weight), full_speed_weight),
    value("G-", FIELD(speed_weight), 0),
    restore("G.", FIELD(speed_weight)),
    flag("N", FIELD(stack_check)),
    flag("Z", FIELD(suppress_reloads)),
    flag("k", FIELD(standard_stack_frame)),
    value("r", FIELD(register_variables), RegisterVariables::automatic),
    value("r+", FIELD(register_variables), RegisterVariables::automatic),
    value("r-", FIELD(register_variables), RegisterVariables::none),
    value("rd", FIELD(register_variables), RegisterVariables::declared),
    restore("r.", FIELD(register_variables)),

    // Debugging; debug information turns inline expansion off
    flag("v", FIELD(debug_info), before_code),
    value("v", FIELD(inline_expansion), false, before_code),
    value("v+", FIELD(inline_expansion), false, before_code),
    value("v-", FIELD(inline_expansion), true, before_code),
    restore("v.", FIELD(inline_expansion), before_code),
    value("v4", FIELD(debug_info), true, before_code),
    value("v4", FIELD(inline_expansion), false, before_code),
    flag("vi", FIELD(inline_expansion)),
    flag("vo", FIELD(segment_per_function)),
    flag("vp", FIELD(patchable_functions)),
    flag("vs", FIELD(profile_entries)),
    flag("vu", FIELD(decorated_exports)),
    flag("y", FIELD(line_numbers)),
    flag("R", FIELD(browser_info), before_code),

    // Memory checks
    flag("vGd", FIELD(check_frames)),
    flag("vGt", FIELD(check_this)),
    flag("vGc", FIELD(check_pointers)),
    flag("vG", FIELD(check_frames)),
    flag("vG", FIELD(check_this)),
    flag("vG", FIELD(check_pointers)),
    value("vG0", FIELD(check_frames), false),
    value("vG0", FIELD(check_this), false),
    value("vG0", FIELD(check_pointers), false),
    value("vG1", FIELD(check_frames), true),
    value("vG1", FIELD(check_this), false),
    value("vG1", FIELD(check_pointers), false),
    value("vG2", FIELD(check_frames), true),
    value("vG2", FIELD(check_this), true),
    value("vG2", FIELD(check_pointers), false),
    value("vG3", FIELD(check_frames), true),
    value("vG3", FIELD(check_this), true),
    value("vG3", FIELD(check_pointers), true),

    // Messages
    handler("w", set_warning_option),
    handler("g", set_warning_limit),
    handler("j", set_error_limit),
    handler("q", ignore, before_source),
    handler("s", ignore, before_code),

    // Input
    handler("D", add_option_macros, before_source),
    handler("U", remove_option_macro, before_source),
    handler("I", add_include_directories, before_source),
    handler("L", add_library_directories, before_source),

    // Precompiled headers
    value("H", FIELD(precompiled_headers), PrecompiledHeaders::generate_and_use, before_source),
    value("H-", FIELD(precompiled_headers), PrecompiledHeaders::off, before_source),
    value("Hu", FIELD(precompiled_headers), PrecompiledHeaders::use_only, before_source),
    flag("Hc", FIELD(cache_pch), before_source),
    flag("He", FIELD(external_type_file), before_source),
    flag("Hs", FIELD(protect_cached_pch), before_source),
    handler("H=", set_pch_file, before_source),
    handler("Hh=", set_pch_stop_file, before_source),
    handler("H", set_quoted_pch_stop_file, before_source),
    handler("Hr", set_header_replacement, before_source),

    // Output
    flag("c", FIELD(compile_only), before_source),
    flag("B", FIELD(compile_via_assembly), before_source),
    flag("S", FIELD(assembly_output), before_source),
    flag("X", FIELD(no_dependencies), before_source),
    handler("T", add_assembler_option, before_source),
    path("e", FIELD(executable_name), before_source),
    path("n", FIELD(output_directory), before_code),
    path("o", FIELD(object_name), before_code),
    text("zC", FIELD(code_names.segment)),
    text("zP", FIELD(code_names.group)),
    text("zA", FIELD(code_names.class_name)),
    text("zR", FIELD(data_names.segment)),
    text("zS", FIELD(data_names.group)),
    text("zT", FIELD(data_names.class_name)),
    text("zD", FIELD(bss_names.segment)),
    text("zG", FIELD(bss_names.group)),
    text("zB", FIELD(bss_names.class_name)),

    // The kind of program
    handler("tW", set_windows_target, before_code),
    handler("W", set_windows_target, before_code),
    flag("tWM", FIELD(multithreaded), before_code),
    flag("WM", FIELD(multithreaded), before_code),
    flag("tWU", FIELD(unicode), before_code),
    flag("WU", FIELD(unicode), before_code),
    value("tD", FIELD(target_kind), TargetKind::console, before_code),
};

#undef FIELD

uint8_t& byte_at(OptionRecord& options, size_t offset)
{
    return reinterpret_cast<uint8_t*>(&options)[offset];
}

// The byte that a row gives to its field, when it spells the whole switch.
std::optional<uint8_t> new_value(const OptionEntry& entry, std::string_view rest)
{
    bool is_flag = entry.action == Action::flag;
    if (entry.action == Action::value && rest.empty())
        return entry.value;
    if (is_flag && (rest.empty() || rest == "+" || rest == "-"))
        return rest != "-";
    bool restores = is_flag ? rest == "." : entry.action == Action::restore && rest.empty();
    if (restores && compile_phase != CompilePhase::no_source)
        return byte_at(option_snapshot, entry.offset);
    return std::nullopt;
}

bool apply_simple_options(std::string_view text)
{
    bool was_unsigned = CONFIG.unsigned_char, applied = false;
    for (const OptionEntry& entry : option_table) {
        if (compile_phase > entry.last_phase || !text.starts_with(entry.name))
            continue;
        if (auto value = new_value(entry, text.substr(entry.name.size()))) {
            byte_at(CONFIG, entry.offset) = *value;
            applied = true;
        }
    }
    if (CONFIG.unsigned_char != was_unsigned)
        char_signedness_changed();
    return applied;
}

const OptionEntry* longest_entry_with_argument(std::string_view text)
{
    const OptionEntry* best = nullptr;
    for (const OptionEntry& entry : option_table)
        if (entry.action >= Action::text && text.starts_with(entry.name))
            if (!best || entry.name.size() > best->name.size())
                best = &entry;
    return best;
}

bool match_option_table(std::string_view text)
{
    if (apply_simple_options(text))
        return true;
    const OptionEntry* entry = longest_entry_with_argument(text);
    if (!entry || compile_phase > entry->last_phase)
        return false;
    std::string_view rest = text.substr(entry->name.size());
    if (entry->action == Action::handler)
        return entry->handler(rest);

    std::string argument(without_enclosing_quotes(rest));
    if (entry->action == Action::path)
        std::erase(argument, '"');
    *reinterpret_cast<OptionText*>(&byte_at(CONFIG, entry->offset)) = OptionText(argument);
    return true;
}

} // namespace

bool apply_option(OptionLevel level, std::string_view text)
{
    bool names_paths = text.starts_with('I') || text.starts_with('L');
    if (level == (names_paths ? OptionLevel::without_paths : OptionLevel::paths_only))
        return true;
    if (std::optional<bool> accepted = host->apply_own_switch(text))
        return *accepted;
    return match_option_table(text);
}

} // namespace qz
