// The dispatcher of pragmas, and those that switch warnings, show a text, or mark a symbol or the next function.
// A pragma's name is never expanded, and an unknown one is ignored.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/warnings.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/pragmas/pragma_handlers.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"

#include <optional>
#include <vector>

namespace qz {

PragmaState pragmas;
const StateRegion pragmas_region{pragmas};

namespace {

void show_text(const std::string& text)
{
    if (warning_state(Message::user_message))
        host->post_message(text);
}

void show_text(Text format, MessageArguments arguments = {})
{
    show_text(format_text(load_resource_text(format), arguments));
}

// A name, or exactly the four digits of a number; empty otherwise.
std::string read_warning_id()
{
    constexpr size_t number_length = sizeof(WarningEntry::number);
    if (is_letter(skip_blanks_and_comments()))
        return std::string(read_word().text);
    std::string digits;
    while (digits.size() < number_length && is_digit(peek_char()))
        digits += static_cast<char>(read_char());
    return digits.size() == number_length ? digits : "";
}

void pragma_warn()
{
    int sign = peek_char();
    if (sign != '+' && sign != '-' && sign != '.')
        return report_bad_pragma();
    skip_char();
    std::string id = read_warning_id();
    if (id.empty() || !find_warning_id(static_cast<WarningSetting>(sign), id))
        return report_bad_pragma();
    if (include_depth() > 1)
        note_warn_effect(static_cast<char>(sign), id);
}

// The warning pragma knows a few warnings by the numbers that headers written for other compilers use.
std::string_view warning_id_of_number(uint64_t number)
{
    switch (number) {
    case 4005: return "dup";
    case 4035: return "rvl";
    case 4100: return "par";
    case 4103: return "pck";
    case 4214: return "bbf";
    case 4705: return "eff";
    case 4706: return "pia";
    case 4710: return "inl";
    default: return {};
    }
}

struct WarningChange {
    WarningSetting setting;
    std::string_view id;
};

// `specifier : numbers ; ...`, up to the first token that does not fit.
std::vector<WarningChange> read_warning_clauses()
{
    std::vector<WarningChange> changes;
    DirectiveTokens tokens;
    while (at_any(TokenCode::identifier, TokenCode::kw_default)) {
        std::string_view specifier = current_token.name->view();
        if (next_token() != TokenCode::colon)
            break;
        while (next_token() == TokenCode::int_constant) {
            std::string_view id = warning_id_of_number(current_token.integer);
            if (!id.empty() && (specifier == "disable" || specifier == "default"))
                changes.push_back({specifier == "disable" ? WarningSetting::off : WarningSetting::initial, id});
        }
        if (!accept(TokenCode::semicolon))
            break;
    }
    return changes;
}

void pragma_warning()
{
    if (!accept_char('('))
        return;
    for (WarningChange change : read_warning_clauses()) {
        find_warning_id(change.setting, change.id);
        if (include_depth() > 1)
            note_warn_effect(static_cast<char>(change.setting), change.id);
    }
}

std::optional<std::string> read_message_strings()
{
    std::string text;
    DirectiveTokens tokens;
    for (; at(TokenCode::string_literal); next_token())
        append_string_literal(text, StringWidth::narrow);
    if (accept(TokenCode::right_paren) && at(TokenCode::end_of_line))
        return text;
    return std::nullopt;
}

void pragma_message()
{
    std::optional<std::string> text = accept_char('(') ? read_message_strings() : read_raw_line();
    if (text)
        show_text(*text + '\n');
    else
        report_warning(Message::ill_formed_pragma);
}

void pragma_alignment()
{
    show_text(Text::alignment_and_enum_size, {CONFIG.alignment, CONFIG.int_sized_enums ? 4 : 1});
}

void pragma_curious_george()
{
    show_text(Text::puzzle_pieces);
}

void show_size(SymbolRecord* symbol)
{
    TypeRecord* type = symbol->type;
    uint32_t size = type_size(type);
    uint32_t alignment = type_alignment(type);
    if (type->is_enum())
        show_text(Text::size_of_type, {symbol->name->view(), size, alignment});
    else if (symbol->is_typedef() || symbol->is_tag())
        show_text(Text::size_of_type, {type_text(type), size, alignment});
    else
        show_text(Text::size_of_variable, {symbol->name->view(), type_text(type), size, alignment});
}

void pragma_sizeof()
{
    DirectiveTokens tokens;
    if (!accept(TokenCode::left_paren))
        return pragma_error(Message::opening_parenthesis_expected);
    bool is_tag = accept(TokenCode::kw_struct) || accept(TokenCode::kw_union) || accept(TokenCode::kw_class);
    if (!at(TokenCode::identifier))
        return pragma_error(Message::identifier_expected);

    SymbolRecord* symbol = lookup_identifier(current_token.name, is_tag ? NameSpace::tag : NameSpace::ordinary);
    if (symbol && symbol->type)
        show_size(symbol);
    if (next_token() != TokenCode::right_paren)
        pragma_error(Message::closing_parenthesis_expected);
}

void pragma_gpfault()
{
    scan_directive_name();
}

// It means something only among the leading directives, where the reader of precompiled headers takes it.
void pragma_hdrignore()
{
    if (CONFIG.precompiled_headers != PrecompiledHeaders::off && !is_prescanned_line())
        report_bad_pragma();
}

void pragma_argsused()
{
    pragma_options.args_used = true;
}

void pragma_noretval()
{
    pragmas.noretval = true;
}

void pragma_extref()
{
    if (!is_identifier_start(peek_char()))
        return report_bad_pragma();
    SymbolRecord* symbol = read_pragma_symbol();
    if (symbol && at_pragma_end())
        symbol->flags.set(SymbolFlag::used);
    else if (symbol)
        report_bad_pragma();
}

void pragma_obsolete()
{
    SymbolRecord* symbol = read_pragma_symbol();
    if (!symbol)
        return;
    symbol->flags.set(SymbolFlag::obsolete);
    if (!at_pragma_end())
        report_bad_pragma();
}

void pragma_init_seg()
{
    if (!accept_char('('))
        return report_bad_pragma();
    skip_blanks_and_comments();
    std::string_view name = scan_directive_name()->view();
    InitializationGroup group = name == "compiler" ? InitializationGroup::compiler
                                : name == "lib"    ? InitializationGroup::library
                                : name == "user"   ? InitializationGroup::user
                                                   : InitializationGroup::unspecified;
    if (group == InitializationGroup::unspecified || skip_blanks_and_comments() != ')')
        return report_bad_pragma();
    pragmas.initialization_group = group;
}

void pragma_inline()
{
    if (include_depth() > 1)
        note_inline_pragma();
    if (!CONFIG.assembly_output)
        leave_compilation(RecoveryCode::restart_through_assembly);
}

struct PragmaEntry {
    std::string_view name;
    void (*handler)();
};

constexpr PragmaEntry pragma_table[] = {
    {"warn", pragma_warn},
    {"inline", pragma_inline},
    {"option", pragma_option},
    {"startup", pragma_startup},
    {"exit", pragma_exit},
    {"argsused", pragma_argsused},
    {"noretval", pragma_noretval},
    {"codestring", pragma_codestring},
    {"samecodeseg", pragma_samecodeseg},
    {"intrinsic", pragma_intrinsic},
    {"codeseg", pragma_codeseg},
    {"pack", pragma_pack},
    {"extref", pragma_extref},
    {"comment", pragma_comment},
    {"hdrignore", pragma_hdrignore},
    {"obsolete", pragma_obsolete},
    {"message", pragma_message},
    {"anon_struct", pragma_anon_struct},
    {"nopackwarning", pragma_nopackwarning},
    {"nopushoptwarn", pragma_nopushoptwarn},
    {"init_seg", pragma_init_seg},
    {"link", pragma_link},
    {"resource", pragma_resource},
    {"implements", pragma_implements},
    {"package", pragma_package},
    {"gpfault", pragma_gpfault},
    {"curious_george", pragma_curious_george},
    {"sizeof", pragma_sizeof},
    {"warning", pragma_warning},
    {"alignment", pragma_alignment},
    {"checkoption", pragma_checkoption},
    {"ostrelheader", pragma_ostrelheader},
};

bool names_warning(std::string_view id, const WarningEntry& entry)
{
    if (is_digit(id.front()))
        return id == std::string_view(entry.number, sizeof entry.number);
    return id.starts_with(std::string_view(entry.id, sizeof entry.id));
}

} // namespace

void do_pragma()
{
    if (is_letter(peek_char())) {
        std::string name(read_word().text);
        skip_blanks_and_comments();
        for (const PragmaEntry& entry : pragma_table)
            if (entry.name == name)
                entry.handler();
    }
    skip_line_rest();
}

void pragma_error(Message message, std::string_view argument)
{
    if (!CONFIG.is_ansi())
        report_error(message, argument);
}

void report_bad_pragma()
{
    pragma_error(Message::bad_directive_syntax, "pragma");
}

bool at_pragma_end()
{
    return ends_line(skip_blanks_and_comments());
}

SymbolRecord* read_pragma_symbol()
{
    NameRecord* name = scan_directive_name();
    SymbolRecord* symbol = lookup_identifier(name);
    if (!symbol)
        pragma_error(Message::undefined_symbol, name->view());
    return symbol;
}

bool find_warning_id(WarningSetting setting, std::string_view id)
{
    bool is_known = false;
    for (int index = 0; index < warning_count; ++index) {
        const WarningEntry& entry = WARNINGS.entries[index];
        if (!names_warning(id, entry))
            continue;
        is_known = true;
        if (!is_recording_tokens())
            warning_states[index] = setting == WarningSetting::initial ? entry.on : setting == WarningSetting::on;
    }
    if (is_known && is_recording_tokens())
        record_pragma(RecordedPragma::warn, static_cast<char>(setting) + std::string(id));
    return is_known;
}

void apply_recorded_pragma(RecordedPragma pragma, std::string_view text)
{
    switch (pragma) {
    case RecordedPragma::warn: find_warning_id(static_cast<WarningSetting>(text.front()), text.substr(1)); break;
    case RecordedPragma::option: apply_pragma_option(text); break;
    case RecordedPragma::checkoption: check_options(text); break;
    }
}

} // namespace qz
