// Macro calls: recognizing them, collecting and expanding their arguments, and substituting those for the marks.
//
// A macro's name is not expanded again inside its own replacement, so `#define z z[0]` ends. When such a name is copied
// into an argument it is marked, and so stays unexpanded wherever the argument goes.
#include "compiler/core/preprocess/macro_expansion.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/preprocess/macro_table.h"

namespace qz {

// Both texts lie behind the record. Only those that the macro uses are made.
struct MacroArgument {
    MacroArgument* next = nullptr;
    const char* raw = nullptr;      // as it was written
    const char* expanded = nullptr; // with a separator at its end
};

namespace {

constexpr char separator_text[] = {static_cast<char>(token_separator), '\0'};

void free_arguments(MacroArgument* argument)
{
    while (argument)
        free_block(std::exchange(argument, argument->next));
}

void copy_word(MacroTextBuilder& builder, const NameRecord* name, bool is_unexpandable)
{
    if (is_unexpandable)
        builder.put_mark(no_expand_mark);
    builder.put_encoded(name->view());
}

void copy_literal(MacroTextBuilder& builder, int quote)
{
    builder.put_char(quote);
    builder.put_chars(read_closed_text(quote));
    builder.put_char(quote);
}

// Copies what `c`, just read, begins, if that is neither a word nor a line end.
void copy_other(MacroTextBuilder& builder, int c)
{
    if (is_digit(c)) {
        unread_char();
        copy_number(builder);
    } else if (is_blank(c) || (c == '/' && skip_comment())) {
        builder.put_blank();
    } else if (c == token_separator) {
        builder.put_separator();
    } else if (is_quote(c)) {
        copy_literal(builder, c);
    } else if (c == 0 && check_completion_cut()) {
        stop_at_completion_point(KibitzKind::identifier);
    } else if (c != '\\' || !skip_splice()) {
        builder.put_char(c);
        if (int trail = c >= 0x80 ? read_trail_byte(c) : 0)
            builder.put_char(trail);
    }
}

// Up to the end of the line or of the argument that is being expanded.
void copy_expanded(MacroTextBuilder& builder)
{
    check_stack_depth();
    int c = read_char();
    for (; !ends_line(c); c = read_char()) {
        if (!is_identifier_start(c)) {
            copy_other(builder, c);
            continue;
        }
        unread_char();
        Word word = read_word();
        NameRecord* name = word.name();
        bool is_unexpandable = word.is_unexpandable || name->is_expanding;
        if (may_be_macro(name) && !is_unexpandable && !word.is_wide_prefix() && recognize_macro(name))
            builder.put_separator();
        else
            copy_word(builder, name, is_unexpandable);
    }
    unread_char();
}

struct RawArgument {
    MacroTextBuilder builder;
    bool has_macros = false;
    int terminator = 0; // a comma, a closing parenthesis or end_of_source
};

void collect_macro_argument(RawArgument& argument)
{
    for (int depth = 0;;) {
        int c = read_char();
        if (is_identifier_start(c)) {
            unread_char();
            Word word = read_word();
            NameRecord* name = word.name();
            bool is_unexpandable = word.is_unexpandable || name->is_expanding;
            argument.has_macros |= may_be_macro(name) && !is_unexpandable;
            copy_word(argument.builder, name, is_unexpandable);
        } else if ((c == ',' || c == ')') && depth == 0) {
            argument.terminator = c;
            return;
        } else if (c == end_of_source || (is_line_end(c) && lexer.line_ends_significant)) {
            unread_char();
            argument.terminator = end_of_source;
            return;
        } else if (is_line_end(c)) {
            count_newline(c);
            argument.builder.put_blank();
        } else {
            depth += (c == '(') - (c == ')');
            copy_other(argument.builder, c);
        }
    }
}

MacroArgument* make_argument(std::string_view raw, std::string_view expanded)
{
    constexpr size_t framing = 4; // a zero before, between and behind the texts, and the separator
    auto* argument = new (alloc_block(sizeof(MacroArgument) + raw.size() + expanded.size() + framing)) MacroArgument;
    char* next = reinterpret_cast<char*>(argument + 1);
    *next++ = '\0';
    argument->raw = next;
    next += raw.copy(next, raw.size());
    *next++ = '\0';
    argument->expanded = next;
    next += expanded.copy(next, expanded.size());
    std::memcpy(next, separator_text, sizeof separator_text);
    return argument;
}

// The argument is expanded by itself: end_of_source keeps a call inside it from reaching for what follows.
[[gnu::noinline]] MacroArgument* expand_argument(std::string_view raw, bool keeps_raw, bool& lost_text)
{
    push_enclosed_macro_text(raw);
    MacroTextBuilder expanded;
    copy_expanded(expanded);
    pop_input_source();
    lost_text |= expanded.is_full();
    return make_argument(keeps_raw ? raw : "", expanded.text());
}

MacroArgument* prepare_argument(const RawArgument& argument, const MacroText& macro, size_t index)
{
    std::string_view raw = argument.builder.text();
    bool is_expanded = macro.expanded_parameters & MacroText::parameter_bit(index);
    bool lost_text = argument.builder.is_full();
    MacroArgument* prepared = is_expanded && argument.has_macros && !lost_text
                                  ? expand_argument(raw, macro.has_operators, lost_text)
                                  : make_argument(macro.has_operators ? raw : "", is_expanded ? raw : "");
    if (lost_text)
        report_error(Message::macro_expansion_too_long);
    return prepared;
}

void begin_macro_source(NameRecord* name, MacroArgument* arguments)
{
    InputSource& source = push_macro_text(name->macro->text());
    source.macro_name = name;
    source.arguments = arguments;
    name->is_expanding = true;
}

// Looks past blanks and, outside directives, line ends. If no `(` is there, what was passed is made up for.
bool accept_argument_list()
{
    bool has_blank = false;
    bool is_at_line_start = false;
    for (;;) {
        int c = read_char();
        if (c == '(')
            return true;
        if (is_line_end(c) && !lexer.line_ends_significant) {
            count_newline(c);
            has_blank = is_at_line_start = true;
        } else if (is_blank(c) || (c == '/' && skip_comment())) {
            has_blank = true;
        } else if (c != token_separator && (c != '\\' || !skip_splice())) {
            put_back_char(c);
            input.directive_is_next = is_at_line_start && c == '#';
            push_single_char(has_blank ? ' ' : token_separator);
            return false;
        }
    }
}

// A call with the wrong number of arguments yields nothing.
void call_macro(NameRecord* name)
{
    const MacroText& macro = *name->macro;
    MacroArgument* arguments = nullptr;
    MacroArgument** tail = &arguments;
    size_t count = 0;
    int terminator = ',';
    while (terminator == ',') {
        RawArgument argument;
        collect_macro_argument(argument);
        terminator = argument.terminator;
        if (count == 0 && terminator == ')' && argument.builder.empty() && !argument.builder.is_full())
            break;
        *tail = prepare_argument(argument, macro, count++);
        tail = &(*tail)->next;
    }

    if (terminator == ')' && count == macro.parameter_count)
        return begin_macro_source(name, arguments);
    report_error(Message::wrong_macro_argument_count, name->view());
    free_arguments(arguments);
}

bool start_macro_call(NameRecord* name)
{
    if (!name->macro->is_function_like)
        begin_macro_source(name, nullptr);
    else if (accept_argument_list())
        call_macro(name);
    else
        return false;
    return true;
}

// The operand is never expanded.
bool scan_defined_operator()
{
    skip_blanks_and_comments();
    bool has_parentheses = accept_char('(');
    if (!is_identifier_start(skip_blanks_and_comments())) {
        report_error(Message::expression_syntax);
        return false;
    }
    NameRecord* name = scan_directive_name();
    lexer.guard_name = name;
    if (has_parentheses && skip_blanks_and_comments() != ')')
        report_error(Message::expression_syntax);
    else if (has_parentheses)
        skip_char();
    return name_is_defined(name);
}

void push_value(std::string_view source_text)
{
    push_string_source(std::string(source_text) + separator_text);
}

bool recognize_reserved_name(NameRecord* name)
{
    settle_reserved_macros(name);
    if (BuiltinMacro builtin = builtin_macro_index(name); builtin != BuiltinMacro::none)
        push_value(builtin_macro_value(builtin));
    else if (lexer.line_ends_significant && name->view() == "defined")
        push_value(scan_defined_operator() ? "1" : "0");
    else
        return false;
    return true;
}

// The literal whose value is the argument's spelling. A backslash outside the argument's own literals begins an escape.
std::string stringize(std::string_view argument)
{
    std::string spelling = decode_macro_text(argument);
    std::string literal = "\"";
    int open_quote = 0;
    bool is_escaped = false;
    for (size_t index = 0; index < spelling.size(); ++index) {
        int c = static_cast<uint8_t>(spelling[index]);
        bool is_last = index + 1 == spelling.size();
        if ((c == '"' && (open_quote || !is_escaped)) || (c == '\\' && (open_quote || (is_last && !is_escaped))))
            literal += '\\';
        literal += spelling[index];
        if (is_lead_byte(c) && !is_last)
            literal += spelling[++index];
        else if (is_quote(c) && !is_escaped && (!open_quote || c == open_quote))
            open_quote = open_quote ? 0 : c;
        is_escaped = c == '\\' && !is_escaped;
    }
    return literal + '"';
}

int next_byte()
{
    return static_cast<uint8_t>(*input.position);
}

int take_byte()
{
    return static_cast<uint8_t>(*input.position++);
}

const MacroArgument& argument_for(int parameter_mark)
{
    const MacroArgument* argument = input.top->arguments;
    for (int mark = first_parameter_mark; mark < parameter_mark; ++mark)
        argument = argument->next;
    return *argument;
}

} // namespace

bool recognize_macro(NameRecord* name)
{
    if (name->is_reserved && recognize_reserved_name(name))
        return true;
    if (!name->macro || name->is_expanding || !start_macro_call(name))
        return false;
    if (CONFIG.browser_info && name->symbol)
        note_symbol_reference(name->symbol);
    return true;
}

std::string scan_expanded_line()
{
    ScopedValue in_directive(lexer.line_ends_significant, true);
    MacroTextBuilder line;
    copy_expanded(line);
    if (line.is_full())
        report_error(Message::macro_expansion_too_long);
    return decode_macro_text(line.text());
}

void follow_macro_mark(int mark)
{
    switch (mark) {
    case no_expand_mark: break; // the identifier looks back at it
    case escape_mark: push_single_char(take_byte()); break;
    case stringize_mark: push_string_source(stringize(argument_for(take_byte()).raw)); break;
    case paste_mark:
        if (is_parameter_mark(next_byte()))
            push_macro_text(argument_for(take_byte()).raw);
        break;
    default: push_macro_text(next_byte() == paste_mark ? argument_for(mark).raw : argument_for(mark).expanded);
    }
}

void end_macro_expansion(const InputSource& source)
{
    source.macro_name->is_expanding = false;
    free_arguments(source.arguments);
}

} // namespace qz
