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

constexpr std::array<bool, 256> copies_as_itself = [] {
    std::array<bool, 256> table = {};
    for (char c : std::string_view("!#%&()*+,-.:;<=>?[]^{|}~"))
        table[c] = true;
    return table;
}();

void free_arguments(MacroArgument* argument)
{
    while (argument)
        free_block(std::exchange(argument, argument->next));
}

void copy_word(MacroTextBuilder& builder, std::string_view text, bool is_unexpandable)
{
    if (is_unexpandable)
        builder.put_mark(no_expand_mark);
    builder.put_source_text(text);
}

void copy_literal(MacroTextBuilder& builder, int quote)
{
    builder.put_char(quote);
    builder.put_chars(read_closed_text(quote));
    builder.put_char(quote);
}

void copy_rare(MacroTextBuilder& builder, int c)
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

// Copies what `c`, just read, begins, if that is neither a word nor a line end.
inline void copy_other(MacroTextBuilder& builder, int c)
{
    if (c == ' ')
        builder.put_blank();
    else if (copies_as_itself[c])
        builder.put_mark(c);
    else
        copy_rare(builder, c);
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
        if (!may_be_macro(name) || is_unexpandable || word.is_wide_prefix())
            copy_word(builder, word.text, is_unexpandable);
        else if (recognize_macro(name))
            builder.put_separator();
        else
            builder.put_encoded(name->view());
    }
    unread_char();
}

struct RawArgument {
    MacroTextBuilder builder;
    bool has_macros = false;
    int terminator = 0; // a comma, a closing parenthesis or end_of_source
};

bool cuts_call_short(int c)
{
    return c == end_of_source || (is_line_end(c) && lexer.line_ends_significant);
}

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
            copy_word(argument.builder, word.text, is_unexpandable);
        } else if ((c == ',' || c == ')') && depth == 0) {
            argument.terminator = c;
            return;
        } else if (cuts_call_short(c)) {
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

// Assertions and traces that are switched off are calls whose arguments nobody wants. Returns the terminator.
int skip_macro_argument()
{
    for (int depth = 0;;) {
        skip_plain_run<'(', ')', ',', '"', '\'', '/', '\\'>();
        int c = read_char();
        if ((c == ',' || c == ')') && depth == 0)
            return c;
        if (cuts_call_short(c)) {
            unread_char();
            return end_of_source;
        }
        depth += (c == '(') - (c == ')');
        if (is_quote(c))
            read_closed_text(c);
        else if (is_line_end(c))
            count_newline(c);
        else if (c == '/')
            skip_comment();
        else if (c == '\\')
            skip_splice();
        else if (c == 0 && check_completion_cut())
            stop_at_completion_point(KibitzKind::identifier);
    }
}

MacroArgument* make_argument(std::string_view raw, std::string_view expanded)
{
    constexpr size_t framing = 4 + run_width; // a zero before, between and behind the texts, and the separator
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

MacroArgument* read_argument(const MacroText& macro, size_t index, int& terminator)
{
    bool is_operand = macro.operand_parameters & MacroText::parameter_bit(index);
    bool is_expanded = macro.expanded_parameters & MacroText::parameter_bit(index);
    if (!is_operand && !is_expanded) {
        terminator = skip_macro_argument();
        return new_block<MacroArgument>();
    }

    RawArgument argument;
    collect_macro_argument(argument);
    terminator = argument.terminator;
    std::string_view raw = argument.builder.text();
    bool lost_text = argument.builder.is_full();
    MacroArgument* prepared = is_expanded && argument.has_macros && !lost_text
                                  ? expand_argument(raw, is_operand, lost_text)
                                  : make_argument(is_operand ? raw : "", is_expanded ? raw : "");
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

struct Gap {
    bool has_blank = false;
    bool has_line_end = false;
};

// Passes blanks, comments and, outside directives, line ends. Returns the next character, as peek_char does.
int skip_gap(Gap& gap)
{
    for (;;) {
        int c = peek_char();
        bool crosses_line = is_line_end(c) && !lexer.line_ends_significant;
        if (!crosses_line && !is_blank(c) && c != token_separator && c != '/')
            return c;
        skip_char();
        if (c == '/' && !skip_comment()) {
            put_back_char(c);
            return c;
        }
        if (crosses_line)
            count_newline(c);
        gap.has_blank |= c != token_separator;
        gap.has_line_end |= crosses_line;
    }
}

// If no `(` is there, what was passed on the way is made up for.
bool accept_argument_list()
{
    Gap gap;
    int c = skip_gap(gap);
    if (c == '(') {
        skip_char();
        return true;
    }
    input.directive_is_next = gap.has_line_end && c == '#';
    push_single_char(gap.has_blank ? ' ' : token_separator);
    return false;
}

// A call with the wrong number of arguments yields nothing.
void call_macro(NameRecord* name)
{
    MacroArgument* arguments = nullptr;
    MacroArgument** tail = &arguments;
    size_t count = 0;
    Gap gap;
    int terminator = skip_gap(gap) == ')' ? read_char() : ',';
    while (terminator == ',') {
        *tail = read_argument(*name->macro, count++, terminator);
        tail = &(*tail)->next;
    }

    if (terminator == ')' && count == name->macro->parameter_count)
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
