// The pragmas that reach into the object module: start-up and exit functions, code segments, intrinsics, and the
// comment records that speak to the linker.
#include "compiler/backend/backend.h"
#include "compiler/backend/listing/listing.h"
#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/pragmas/pragma_handlers.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/symbols/intrinsics.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <optional>

namespace qz {
namespace {

constexpr uint8_t default_priority = 100;
constexpr size_t longest_base_name = 256;

enum class VendorSubtype : char { link = 8, resource = 9, implements = 10 };

void report_ill_formed()
{
    report_warning(Message::ill_formed_pragma);
}

// Null after an error.
SymbolRecord* find_pragma_function()
{
    SymbolRecord* symbol = read_pragma_symbol();
    if (!symbol || symbol->is_function())
        return symbol;
    pragma_error(Message::type_not_allowed);
    return nullptr;
}

uint8_t read_priority()
{
    if (!is_digit(skip_blanks_and_comments()))
        return default_priority;
    unsigned priority = 0;
    while (is_digit(peek_char()))
        priority = priority * 10 + digit_value(read_char());
    return static_cast<uint8_t>(priority);
}

void read_table_entry(void (*add_entry)(uint8_t priority, SymbolRecord* function))
{
    if (!is_identifier_start(peek_char()))
        return report_bad_pragma();
    SymbolRecord* function = find_pragma_function();
    if (!function)
        return;
    if (function->type->parameters)
        return pragma_error(Message::type_not_allowed);
    function->flags.set(SymbolFlag::used | SymbolFlag::address_taken);

    uint8_t priority = read_priority();
    if (!at_pragma_end())
        return report_bad_pragma();
    add_entry(priority, function);
}

// The bytes of the string literals that come next, as they stand: no macro is expanded.
std::string read_adjacent_strings()
{
    std::string bytes;
    while (skip_blanks_and_comments() == '"')
        bytes += decode_string_text(read_closed_text(read_char()));
    return bytes;
}

// In a list whose items stand between commas or blanks.
bool has_next_item()
{
    while (skip_blanks_and_comments() == ',')
        skip_char();
    return !at_pragma_end();
}

void switch_intrinsic(std::string_view name, IntrinsicUse use)
{
    NameRecord* intrinsic_name = intern_name("__" + std::string(name) + "__");
    SymbolRecord* symbol = lookup_in_scope_without_using(symbol_table.file_scope, intrinsic_name);
    if (symbol && symbol->kind == SymbolKind::intrinsic && symbol->type && builtin_kind_is_intrinsic(symbol->value))
        enable_intrinsic(symbol, use);
    else
        report_ill_formed();
}

// Empty when there is none.
std::string read_segment_name()
{
    return platform::upper_case(scan_directive_name()->view());
}

// segment ["class"] [group], the last two in any order.
std::optional<SegmentNameSet> read_segment_names()
{
    SegmentNameSet names;
    names.segment = read_segment_name();
    if (names.segment.empty())
        return std::nullopt;
    while (!at_pragma_end()) {
        bool is_class = accept_char('"');
        std::string name = read_segment_name();
        if (is_class ? !accept_char('"') : name.empty())
            return std::nullopt;
        if (!std::exchange(is_class ? names.class_name : names.group, name).empty())
            report_ill_formed();
    }
    return names;
}

struct CommentKind {
    std::string_view name;
    std::optional<CommentClass> comment_class; // none is recorded without one
    bool needs_text;
};

constexpr CommentKind comment_kinds[] = {
    {"lib", CommentClass::library, true},
    {"exestr", CommentClass::executable_string, true},
    {"user", CommentClass::user, false},
    {"linker", std::nullopt, false},
};

// The linker comment is tolerated for the sake of the foreign class library's headers.
const CommentKind* comment_kind_at_token()
{
    if (at(TokenCode::identifier))
        for (const CommentKind& kind : comment_kinds)
            if (kind.name == current_token.name->view())
                return kind.comment_class || CONFIG.foreign_library != ForeignLibrary::none ? &kind : nullptr;
    return nullptr;
}

std::string current_base_name()
{
    return std::string(platform::base_name_of(FILENAME).substr(0, longest_base_name));
}

void queue_vendor_comment(VendorSubtype subtype, const std::string& text)
{
    queue_comment(CommentClass::vendor, static_cast<char>(subtype) + text + '\0');
}

// A star in the name stands for the base name of the current source file.
void read_named_file(VendorSubtype subtype)
{
    ensure_output_segments();
    if (peek_char() != '"')
        return report_bad_pragma();
    std::string name;
    for (char c : read_adjacent_strings())
        name += c == '*' ? current_base_name() : std::string(1, c);
    if (!at_pragma_end())
        return report_bad_pragma();
    queue_vendor_comment(subtype, name);
}

void read_package_options()
{
    DirectiveTokens tokens;
    while (at(TokenCode::identifier)) {
        std::string_view option = current_token.name->view();
        if (option == "smart_init")
            pragmas.package_flags.set(PackageFlag::smart_init);
        else if (option == "weak")
            pragmas.package_flags.set(PackageFlag::weak);
        else if (option == "deny")
            pragmas.package_flags.set(PackageFlag::deny);
        else
            pragma_error(Message::unknown_unit_directive, option);
        next_token();
        if (!accept(TokenCode::comma))
            break;
    }
    if (!at(TokenCode::right_paren))
        report_bad_pragma();
}

} // namespace

void queue_comment(CommentClass comment_class, std::string_view text)
{
    auto length = static_cast<uint32_t>(text.size());
    pragmas.comment_queue = new_saved_with_tail<CommentRecord>(length, pragmas.comment_queue, length, comment_class);
    text.copy(reinterpret_cast<char*>(pragmas.comment_queue + 1), length);
}

void pragma_startup()
{
    read_table_entry(add_startup_table_entry);
}

void pragma_exit()
{
    read_table_entry(add_exit_table_entry);
}

void pragma_codestring()
{
    ensure_output_segments();
    SegmentSelection selection(current_segments.code);
    for (uint8_t byte : read_adjacent_strings())
        emit_data_byte(byte);
    if (!at_pragma_end())
        report_ill_formed();
    note_code_in_header();
}

void pragma_samecodeseg()
{
    ensure_output_segments();
    while (has_next_item()) {
        if (!is_identifier_char(peek_char()))
            return report_ill_formed();
        if (SymbolRecord* function = find_pragma_function())
            function->segment = current_segments.code;
    }
}

void pragma_intrinsic()
{
    ensure_output_segments();
    while (has_next_item()) {
        IntrinsicUse use = accept_char('-') ? IntrinsicUse::off : IntrinsicUse::on;
        if (use == IntrinsicUse::on)
            accept_char('+');
        if (!is_identifier_char(peek_char()))
            return report_ill_formed();
        switch_intrinsic(scan_directive_name()->view(), use);
    }
}

void pragma_codeseg()
{
    ensure_output_segments();
    if (at_pragma_end()) {
        current_segments.code = current_segments.default_code;
        return;
    }
    std::optional<SegmentNameSet> names = read_segment_names();
    if (!names)
        return report_ill_formed();
    if (names->class_name.empty())
        names->class_name = current_segments.code_names.class_name;
    current_segments.code =
        define_segment(SegmentUse::code, code_segment_alignment(), {names->segment, names->group, names->class_name});
    set_current_source_file(lexer.current_file_id);
}

// The text is recorded as it is written, so a library's path needs no doubled backslashes.
void pragma_comment()
{
    ensure_output_segments();
    DirectiveTokens tokens;
    const CommentKind* kind = accept(TokenCode::left_paren) ? comment_kind_at_token() : nullptr;
    if (!kind)
        return report_bad_pragma();

    bool has_text = next_token() == TokenCode::comma;
    if (has_text ? next_token() != TokenCode::string_literal : kind->needs_text)
        return report_bad_pragma();
    std::string text;
    for (; has_text && at(TokenCode::string_literal); next_token())
        text += input.spelling;
    if (!accept(TokenCode::right_paren))
        return report_bad_pragma();

    if (!at(TokenCode::end_of_line))
        report_ill_formed();
    if (has_text && kind->comment_class)
        queue_comment(*kind->comment_class, text);
}

void pragma_link()
{
    read_named_file(VendorSubtype::link);
}

void pragma_resource()
{
    read_named_file(VendorSubtype::resource);
}

void pragma_implements()
{
    read_named_file(VendorSubtype::implements);
}

void pragma_package()
{
    Flags<PackageFlag> earlier_flags = std::exchange(pragmas.package_flags, PackageFlag::is_package);
    bool is_repeated = std::exchange(pragmas.package_seen, true);
    if (!is_repeated)
        queue_vendor_comment(VendorSubtype::implements, current_base_name());
    if (accept_char('('))
        read_package_options();

    if (is_repeated) {
        if (pragmas.package_flags != earlier_flags)
            report_error(Message::package_redeclared);
        return;
    }
    if (include_depth() > 1)
        note_package_effect(pragmas.package_flags.bits());
    announce_package();
}

void announce_package()
{
    if (CONFIG.assembly_output && compile_phase == CompilePhase::output_open)
        backend::write_asm_package_line();
}

} // namespace qz
