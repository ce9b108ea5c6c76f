// The header phase of a compile. The leading directives of the main source are looked up in the precompiled-header
// file. If a set for them still applies, it replaces the compiler's state and the scanner skips their lines. Otherwise
// they are compiled as usual, and the state behind them is written as a new set.
//
// The state is complete only between two declarations, and the scanner is always a token ahead of the parser. So when
// the scanner passes the last of those lines it slips in a `;`, and the set is written when the parser meets that.
#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/object/segment.h"
#include "compiler/backend/object/string_pool.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/memory/save_space.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/pch/external_types.h"
#include "compiler/core/pch/header_set.h"
#include "compiler/core/pch/image.h"
#include "compiler/core/pragmas/pragma_handlers.h"
#include "compiler/core/preprocess/macro_table.h"
#include "compiler/core/preprocess/macro_text.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/decl/symbols/type.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <span>
#include <unordered_map>

namespace qz {
namespace {

constexpr std::string_view default_file_name = "QZ32DEF.CSM";

enum class Progress : uint8_t { idle, compiling_headers, at_end_of_headers };

struct HeaderPhase {
    Progress progress = Progress::idle;
    LeadingDirectives directives;
    std::string file_name;
    std::string source_name;
    OptionSnapshot options;
    std::vector<MacroEntry> macros;
    size_t segment_count = 0; // that every unit has
    std::span<const std::byte> image;
} phase;

const StateRegion header_phase_region{phase};

struct LoadedImage {
    std::shared_ptr<SaveSpace> space; // null for none
    std::span<std::byte> bytes;
    uint64_t checksum = 0;
};

// With -Hc and -Hs the last image stays in memory from one compile to the next.
LoadedImage kept;

bool keeps_image()
{
    return CONFIG.cache_pch && CONFIG.protect_cached_pch;
}

std::string read_main_source()
{
    std::string text;
    HostFile file = open_with_retry(phase.source_name);
    if (file == no_host_file)
        return text;
    char block[SourceFile::block_size];
    for (int32_t count = 0; (count = host->read_file(file, block, sizeof block)) > 0;)
        text.append(block, count);
    host->close_file(file);
    return text;
}

std::vector<MacroEntry> defined_macros()
{
    std::vector<MacroEntry> macros;
    for (const NameRecord* name : name_table.identifier_hash_table)
        for (; name; name = name->next)
            if (const MacroText* macro = name->macro)
                macros.push_back({std::string(name->view()),
                                  macro->is_function_like ? macro->parameter_count : MacroEntry::object_like,
                                  std::string(macro->replacement())});
    std::reverse(macros.begin(), macros.end());
    return macros;
}

bool is_ignorable(const MacroEntry& macro)
{
    const std::vector<std::string>& names = phase.directives.ignored_macros;
    return macro.parameter_count == MacroEntry::object_like &&
           std::find(names.begin(), names.end(), macro.name) != names.end();
}

std::vector<MacroEntry> significant(std::vector<MacroEntry> macros)
{
    std::erase_if(macros, is_ignorable);
    return macros;
}

// A name in quotes is first looked for beside the source, so the same directive may mean another file elsewhere.
uint64_t identity_of(PchFile::Key key)
{
    uint64_t identity = 0;
    for (const LeadingDirective& directive : key) {
        identity = checksum(platform::as_bytes(directive.text), identity + static_cast<uint64_t>(directive.type));
        if (directive.type == DirectiveType::include_quoted)
            identity = checksum(platform::as_bytes(platform::directory_of(phase.source_name)), identity);
    }
    return identity;
}

// What a search finds now: the name that it gives and the file that the name reaches.
struct FoundNow {
    std::string name;
    platform::FileIdentity file;
};

FoundNow find_now(const IncludeLookup& lookup, std::span<const std::string_view> includers)
{
    std::string name = find_included_file(lookup.written_name, lookup.form, includers);
    platform::FileIdentity file = platform::file_identity(name).value_or(platform::FileIdentity{});
    return {std::move(name), file};
}

// The file is what counts, not the text of its name: the same relative name reaches other files from another working
// directory, and the same folders may be spelt otherwise. The set keeps the recorded names (as dependencies, in its
// file table and in __FILE__), so a name spelt otherwise now is taken only where the recorded one still reaches the
// same file from here. A file that only the host holds has no identity and is matched by its name alone.
bool finds_the_recorded_file(const IncludeLookup& lookup, const FoundNow& found)
{
    if (found.name.empty() || found.file != lookup.found_file)
        return false;
    if (found.name == lookup.found_name)
        return true;
    return found.file != platform::FileIdentity{} && platform::file_identity(lookup.found_name) == found.file;
}

// Each search is made again as the directive would make it now, from the file in which it stood: the includer that
// was found for it, under the name that finds it now, as long as all searches so far agree. A search depends only on
// the name, its form and the directories of the includers, and a guarded header is included again and again, so equal
// searches are made once. A compile that loads a set pays one status query per distinct search besides the probe of
// the search itself, and a second one where the file is spelt otherwise than recorded.
bool includes_find_the_same_files(const std::vector<IncludeLookup>& lookups)
{
    std::vector<std::string_view> includers;
    std::vector<std::string> found_names(lookups.size()); // kept in place: `includers` points into it
    std::unordered_map<std::string, FoundNow> found_by_search;
    for (size_t index = 0; index < lookups.size(); ++index) {
        const IncludeLookup& lookup = lookups[index];
        includers.clear();
        for (uint32_t includer = lookup.includer; includer != IncludeLookup::in_main_source;
             includer = lookups[includer].includer) {
            if (includer >= index || includers.size() == index)
                return false; // no file includes one found after it; only a damaged list says so
            includers.push_back(found_names[includer]);
        }
        includers.push_back(phase.source_name);

        std::string search(1, static_cast<char>(lookup.form));
        search += lookup.written_name;
        for (std::string_view includer : includers)
            (search += '\0') += platform::directory_of(includer);
        auto [known, is_new] = found_by_search.try_emplace(std::move(search));
        if (is_new)
            known->second = find_now(lookup, includers);
        if (!finds_the_recorded_file(lookup, known->second))
            return false;
        found_names[index] = known->second.name;
    }
    return true;
}

bool still_applies(const HeaderSet& set)
{
    auto is_unchanged = [](const IncludedFileStamp& file) { return file == stamp_of(file.name); };
    return set.options == phase.options && significant(set.macros) == significant(phase.macros) &&
           (CONFIG.precompiled_headers == PrecompiledHeaders::use_only ||
            std::all_of(set.included_files.begin(), set.included_files.end(), is_unchanged)) &&
           includes_find_the_same_files(set.include_lookups);
}

// Into a space of its own, so that a damaged image leaves the compile as it was.
LoadedImage read_image(const PchFile& file, const HeaderSet& set)
{
    auto space = std::make_shared<SaveSpace>();
    ImageUnpacker unpacker({space->base(), SaveSpace::capacity});
    auto bytes = read_packed_image(file, set, unpacker) ? unpacker.image() : std::nullopt;
    if (!bytes)
        return {};
    LoadedImage image{space, *bytes, set.image_checksum};
    if (keeps_image()) {
        space->protect_image(bytes->size());
        kept = image;
    }
    return image;
}

void repeat_pragma_effect(const PragmaEffect& effect)
{
    switch (effect.type) {
    case EffectType::option:
        apply_pragma_option(effect.text == "push" || effect.text == "pop" ? effect.text : '-' + effect.text);
        break;
    case EffectType::package: announce_package(); break;
    default: find_warning_id(static_cast<WarningSetting>(effect.type), effect.text);
    }
}

void continue_from(const HeaderSet& set, const LoadedImage& image)
{
    ensure_output_segments();
    adopt_save_image(image.space, image.bytes.size());
    restore_roots(set.roots, image.bytes);
    phase.image = image.bytes;
    backend::set_external_type_file(set.external_types, image.bytes);

    for (const PragmaEffect& effect : set.pragma_effects)
        repeat_pragma_effect(effect);
    pragma_options.anon_struct = set.anon_struct;
    CONFIG.alignment = set.alignment;
    append_string_pool_bytes(set.string_pool);
    for (SourceFileId id = 1; const std::string& name : set.source_files)
        add_source_file_entry(id++, name);
    for (const IncludedFileStamp& file : set.included_files)
        note_dependency(file.name);
    for (const MacroEntry& macro : phase.macros) {
        if (is_ignorable(macro)) {
            undefine_macro(macro.name);
            store_macro(intern_name(macro.name), {false, {}, macro.replacement, {}});
        }
    }
}

// The last line end is left for the scanner, which needs it to see that a line begins.
void skip_source_before(uint32_t line)
{
    for (int c = read_char(); c != end_of_source; c = read_char()) {
        if (is_line_end(c) && lexer.current_line + 1 == line)
            break;
        if (is_line_end(c))
            count_newline(c);
    }
    unread_char();
}

bool load_precompiled_header()
{
    PchFile file(phase.file_name);
    PchFile::Match match = file.deepest_match(phase.directives.prefix);
    PchFile::Key key = PchFile::Key(phase.directives.prefix).first(match.length);
    std::optional<HeaderSet> set = read_header_set(file, match.area, identity_of(key));
    if (!set || !still_applies(*set) || (CONFIG.compile_via_assembly && !set->needs_assembler))
        return false;
    if (set->needs_assembler && !CONFIG.assembly_output)
        leave_compilation(RecoveryCode::restart_through_assembly);

    bool is_cached = kept.space && kept.checksum == set->image_checksum;
    LoadedImage image = is_cached ? kept : read_image(file, *set);
    if (!image.space)
        return false;
    continue_from(*set, image);
    skip_source_before(key.back().next_line);
    if (compile_mode == CompileMode::compile)
        host->post_message(is_cached ? "Loaded cached pre-compiled headers.\n" : "Loaded pre-compiled headers.\n");
    return true;
}

// A name that came from the file is used only when it is one that we might have given.
std::string own_external_file(const PchFile& file)
{
    PchFile::Match match = file.deepest_match(phase.directives.prefix);
    std::string name = match.length == phase.directives.prefix.size() ? external_file_of(file, match.area) : "";
    return is_external_file_name(name, phase.file_name) ? name : "";
}

backend::ExternalTypeFile export_debug_types(PchFile& file)
{
    std::string name = own_external_file(file);
    if (CONFIG.external_type_file) {
        if (name.empty())
            name = external_file_name(phase.file_name, file.next_external_file_number());
        if (auto written = write_external_debug_types(name))
            return *written;
        report_warning(Message::cannot_create_precompiled_header, "write failed");
        CONFIG.external_type_file = false;
    }
    if (!name.empty())
        host->delete_file(name);
    return {};
}

HeaderSet describe_headers()
{
    HeaderSet set;
    set.options = phase.options;
    set.needs_assembler = header_notes.needs_assembler;
    set.anon_struct = pragma_options.anon_struct;
    set.alignment = CONFIG.alignment;
    set.macros = phase.macros;
    set.included_files = header_notes.included_files;
    set.include_lookups = header_notes.include_lookups;
    set.roots = capture_roots().value_or(platform::Bytes());
    set.pragma_effects = header_notes.pragma_effects;
    set.string_pool.assign(string_pool_bytes().begin(), string_pool_bytes().end());
    for (SourceFileId id = 1; id <= source_file_count(); ++id)
        set.source_files.emplace_back(source_file_name(id));
    return set;
}

bool write_precompiled_header()
{
    PchFile file(phase.file_name, platform::IfAbsent::create);
    if (!file.is_open())
        return false;
    backend::ExternalTypeFile external_types = export_debug_types(file);
    HeaderSet set = describe_headers();
    set.external_types = external_types;
    phase.image = save_image();
    backend::set_external_type_file(external_types, phase.image);

    PchFile::Key key = phase.directives.prefix;
    if (!write_header_set(file, key, identity_of(key), set, capture_image())) {
        host->delete_file(phase.file_name);
        return false;
    }
    if (keeps_image())
        read_image(file, set);
    return true;
}

// Without a back end nothing reaches a segment, and only the note tells that something would have.
bool headers_have_output()
{
    if (compile_mode != CompileMode::compile)
        return header_notes.stop.has_value();
    return any_segment_has_data() || backend::segment_table.segments.size() != phase.segment_count;
}

void report_header_content()
{
    HeaderStop stop =
        header_notes.stop.value_or(HeaderStop{HeaderContent::initialized_data, current_source_position()});
    ScopedValue file(FILENAME, source_file_name_or_default(stop.position.file));
    ScopedValue line(lexer.message_line, stop.position.line);
    report_warning(Message::cannot_create_precompiled_header,
                   stop.content == HeaderContent::code ? "code in header" : "initialized data in header");
}

void stop_recording()
{
    phase.progress = Progress::idle;
    header_notes.is_recording = false;
    input.end_of_headers_line = 0;
}

void refuse_header_set()
{
    stop_recording();
    if (headers_have_output())
        report_header_content();
    else if (diagnostics.error_count == 0)
        report_warning(Message::cannot_create_precompiled_header, "header incomplete");

    PchFile file(phase.file_name, platform::IfAbsent::fail);
    if (std::string name = own_external_file(file); !name.empty())
        host->delete_file(name);
    if (PchFile::Match match = file.deepest_match(phase.directives.prefix);
        match.length == phase.directives.prefix.size())
        invalidate_header_set(file, match.area);
}

} // namespace

void begin_header_phase()
{
    if (!keeps_image())
        kept = {};
    if (CONFIG.precompiled_headers == PrecompiledHeaders::off)
        return;
    phase.source_name = FILENAME;
    phase.directives = prescan(read_main_source());
    if (phase.directives.prefix.empty())
        return;
    uint32_t end_line = phase.directives.prefix.back().next_line;
    if (compile_mode == CompileMode::kibitz &&
        (phase.source_name != kibitz.file_name || kibitz.line < static_cast<int>(end_line)))
        return; // the completion point lies in what would be skipped

    phase.file_name = !phase.directives.file_name.empty() ? phase.directives.file_name
                      : CONFIG.pch_file_name              ? CONFIG.pch_file_name.text()
                                                          : default_file_name;
    phase.options = snapshot_header_options();
    phase.macros = defined_macros();
    if (load_precompiled_header() || CONFIG.precompiled_headers == PrecompiledHeaders::use_only)
        return;
    phase.progress = Progress::compiling_headers;
    header_notes.is_recording = true;
    input.end_of_headers_line = end_line;
}

void note_default_segments()
{
    phase.segment_count = backend::segment_table.segments.size();
}

bool is_prescanned_line()
{
    return include_depth() == 1 && lexer.current_line < phase.directives.end_line;
}

void pass_end_of_headers()
{
    if (include_depth() != 1)
        return;
    input.end_of_headers_line = 0;
    if (!at_any(TokenCode::none, TokenCode::semicolon, TokenCode::right_brace))
        return refuse_header_set();
    phase.progress = Progress::at_end_of_headers;
    push_string_source(";\r\n");
    --lexer.current_line;
    --CUMLINENO;
}

void note_file_level_semicolon()
{
    if (phase.progress != Progress::at_end_of_headers)
        return;
    bool is_the_slipped_in_one = lexer.current_line < phase.directives.prefix.back().next_line &&
                                 include_depth() == 1 && lexer.pushed_back_token.code == TokenCode::none &&
                                 !is_recording_tokens();
    if (!is_the_slipped_in_one || diagnostics.error_count != 0 || headers_have_output() || !capture_roots())
        return refuse_header_set();
    if (!write_precompiled_header())
        report_warning(Message::cannot_create_precompiled_header, "write failed");
    stop_recording();
}

void note_class_definition(TypeRecord* type)
{
    if (reinterpret_cast<uintptr_t>(type) - reinterpret_cast<uintptr_t>(phase.image.data()) < phase.image.size())
        type->debug_index = backend::debug_index_to_rewrite;
}

void abandon_pch_file()
{
    if (phase.progress != Progress::idle)
        host->delete_file(phase.file_name);
    stop_recording();
}

void end_header_phase()
{
    if (phase.progress != Progress::idle)
        refuse_header_set();
}

} // namespace qz
