// The dispatcher of directives, and the small ones: #undef, #line and #error.
#include "compiler/core/preprocess/directives.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/options/options.h"
#include "compiler/core/preprocess/conditionals.h"
#include "compiler/core/preprocess/macro_expansion.h"
#include "compiler/core/preprocess/macro_table.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/text.h"

#include <charconv>

namespace qz {
namespace {

struct DirectiveEntry {
    std::string_view name;
    Directive directive;
};

constexpr DirectiveEntry directive_table[] = {
    {"define", Directive::define},         {"if", Directive::if_condition}, {"ifdef", Directive::if_defined},
    {"ifndef", Directive::if_not_defined}, {"endif", Directive::end_if},    {"else", Directive::else_group},
    {"elif", Directive::else_if},          {"line", Directive::line},       {"pragma", Directive::pragma},
    {"undef", Directive::undefine},        {"include", Directive::include}, {"error", Directive::error},
};

// The word is valid until more is read.
Directive read_directive_name(std::string_view& word)
{
    int c = skip_blanks_and_comments();
    if (ends_line(c))
        return Directive::none;
    if (is_identifier_char(c))
        word = read_word().text;
    for (const DirectiveEntry& entry : directive_table)
        if (entry.name == word && !in_evaluator())
            return entry.directive;
    return Directive::unknown;
}

void reject_unknown_directive(std::string_view name)
{
    if (in_evaluator())
        report_error(Message::expression_expected);
    else
        report_error(Message::unknown_directive, name);
    skip_line_rest();
}

void do_undef()
{
    if (!is_identifier_start(peek_char()))
        return reject_directive("undef");
    NameRecord* name = scan_directive_name();
    skip_directive_rest();
    if (builtin_macro_index(name) != BuiltinMacro::none || name->view() == "defined")
        return reject_directive("undef");

    name->macro = nullptr;
    if (input.observer)
        input.observer->macro_undefined(name);
}

void do_line_directive()
{
    std::string text = scan_expanded_line();
    uint32_t line = 0;
    auto [number_end, error] = std::from_chars(text.data(), text.data() + text.size(), line);
    std::string_view name = platform::trim(std::string_view(text).substr(number_end - text.data()));
    if (error != std::errc() || name.starts_with("L\""))
        return reject_directive("line");

    if (!name.empty()) {
        if (name.size() < 2 || name.front() != '"' || name.back() != '"')
            return report_error(Message::bad_file_name_format, "line");
        name = name.substr(1, name.size() - 2);
        rename_source_file(CONFIG.is_ansi() ? decode_string_text(name) : std::string(name));
    }

    // The end of this very line makes the next one `line`.
    lexer.current_line = lexer.message_line = line - 1;
    note_file_change();
}

void do_error_directive()
{
    report_fatal(Message::error_directive, read_raw_line());
}

void execute_directive(GuardSearch guard_search)
{
    check_stack_depth();
    lexer.message_line = lexer.current_line;
    std::string_view word;
    Directive directive = read_directive_name(word);
    if (directive == Directive::unknown)
        return reject_unknown_directive(word);

    skip_blanks_and_comments();
    switch (directive) {
    case Directive::define: return define_macro();
    case Directive::if_condition: return do_if_group(guard_search);
    case Directive::if_defined: return do_ifdef();
    case Directive::if_not_defined: return do_ifndef(guard_search);
    case Directive::end_if: return do_endif();
    case Directive::else_group: return do_else_group();
    case Directive::else_if: return do_elif();
    case Directive::line: return do_line_directive();
    case Directive::pragma: return input.observer ? input.observer->pragma_started() : do_pragma();
    case Directive::undefine: return do_undef();
    case Directive::include: return do_include();
    case Directive::error: return do_error_directive();
    case Directive::none:
    case Directive::unknown: return;
    }
}

} // namespace

void do_directive()
{
    execute_directive(GuardSearch::off);
}

void do_first_directive()
{
    execute_directive(GuardSearch::on);
}

Directive identify_directive()
{
    std::string_view word;
    return read_directive_name(word);
}

bool skip_to_directive()
{
    while (is_line_end(skip_blanks_and_comments()))
        count_newline(read_char());
    return accept_char('#');
}

void reject_directive(std::string_view name)
{
    report_error(Message::bad_directive_syntax, name);
    skip_line_rest();
}

std::string read_raw_line()
{
    std::string text;
    for (int c = peek_char(); !ends_line(c); c = peek_char()) {
        skip_char();
        text += static_cast<char>(c);
        if (int trail = read_trail_byte(c))
            text += static_cast<char>(trail);
    }
    return text;
}

} // namespace qz
