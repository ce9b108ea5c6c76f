// Tokens are written as they were spelled; what lies between them arrives through the scanner's observer calls.
#include "tools/VPP32/token_writer.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"

namespace qz {
namespace {

using enum TokenCode;

template <class... Codes>
constexpr bool is_one_of(TokenCode code, Codes... codes)
{
    return ((code == codes) || ...);
}

// Whether the two operators would be read as something else without a blank between them.
constexpr bool would_join(TokenCode first, TokenCode second)
{
    if (is_one_of(second, assign, equal))
        return is_one_of(first, assign, plus, minus, star, slash, percent, ampersand, bar, caret, shift_left,
                         shift_right, less, greater, exclamation);
    bool begins_with_greater = is_one_of(second, greater, greater_equal, shift_right, shift_right_assign);
    switch (first) {
    case dot: return is_one_of(second, ellipsis, dot, dot_star, star, star_assign);
    case arrow: return is_one_of(second, star, star_assign);
    case plus: return is_one_of(second, plus, plus_assign, increment);
    case minus: return begins_with_greater || is_one_of(second, minus, minus_assign, decrement, arrow, arrow_star);
    case ampersand: return is_one_of(second, ampersand, ampersand_assign, logical_and);
    case bar: return is_one_of(second, bar, bar_assign, logical_or);
    case less: return is_one_of(second, less, less_equal, shift_left, shift_left_assign);
    case greater: return begins_with_greater;
    case colon: return is_one_of(second, colon, scope);
    case slash: return is_one_of(second, star, star_assign, slash, slash_assign);
    default: return false;
    }
}

// The usual spelling, unless the current language lacks it.
std::string_view keyword_spelling()
{
    const char* usual = token_name(current_token.code);
    return intern_name(usual)->code == current_token.code ? usual : current_token.name->view();
}

std::string literal_spelling()
{
    if (input.spelling_quote == 0)
        return std::string(input.spelling);
    std::string text = current_token.is_wide ? "L" : "";
    return (text += input.spelling_quote).append(input.spelling) += input.spelling_quote;
}

} // namespace

void TokenWriter::list_all_macros()
{
    for (const NameRecord* bucket : name_table.identifier_hash_table)
        for (const NameRecord* name = bucket; name; name = name->next)
            if (name->macro) {
                note_macro("define", name);
                output_.write_char('\n');
            }
}

void TokenWriter::write_token_stream()
{
    while (next_token() != end_of_input) {
        write_token();
        previous_ = current_token.code;
        follows_number_ = at_any(int_constant, int64_constant, float_constant) && input.spelling_quote == 0;
        line_has_tokens_ = true;
        if (at(kw_asm))
            copy_assembler_text();
    }
}

void TokenWriter::write_token()
{
    if (!is_in_pragma_)
        output_.break_long_line();
    if (at(identifier)) {
        write_word(current_token.name->view());
    } else if (is_keyword(current_token.code)) {
        write_word(keyword_spelling());
    } else if (at_any(char_constant, int_constant, int64_constant, float_constant, string_literal)) {
        write_word(literal_spelling());
    } else {
        if (would_join(previous_, current_token.code))
            output_.write_char(' ');
        output_.write_text(token_name(current_token.code));
    }
}

// What follows a number stays attached to it, so that text which is not C, such as `1st`, comes through unchanged.
void TokenWriter::write_word(std::string_view text)
{
    if (is_identifier_char(output_.last_char()) && !follows_number_)
        output_.write_char(' ');
    output_.write_text(text);
}

// Assembler text is not made of tokens. It is copied up to the end of its line or its braces.
void TokenWriter::copy_assembler_text()
{
    enum class Place { before_text, in_line, in_braces } place = Place::before_text;
    ScopedValue in_assembler_text(is_in_assembler_text_, true);
    for (int c = read_char();; c = read_char()) {
        if (c == end_of_source || (is_line_end(c) && place == Place::in_line))
            return unread_char();
        if (is_line_end(c)) {
            count_newline(c);
            continue;
        }
        if (c == token_separator && input.top != input.file)
            continue;
        output_.write_char(static_cast<char>(c));
        if (place == Place::in_braces && (c == '{' || c == '}'))
            return;
        if (place == Place::before_text && !is_blank(c))
            place = c == '{' ? Place::in_braces : Place::in_line;
    }
}

void TokenWriter::layout(char c)
{
    if (keeps_layout())
        output_.write_char(c);
}

void TokenWriter::line_started(LineBreak cause)
{
    if (is_in_pragma_ && cause != LineBreak::plain && !is_in_kept_comment_)
        return;
    if (cause == LineBreak::splice && keeps_layout() && !is_in_kept_comment_)
        output_.write_text(is_identifier_char(output_.last_char()) ? " \\" : "\\");
    if (cause != LineBreak::in_literal) {
        output_.write_text("\r\n");
        output_.forget_pending_blanks();
    }
    if (cause == LineBreak::plain)
        is_in_pragma_ = line_has_tokens_ = false;
    if (!switches_.is_readable && !is_in_kept_comment_ && !is_in_assembler_text_)
        write_line_marker();
}

void TokenWriter::write_line_marker()
{
    std::string line = std::to_string(lexer.current_line);
    if (switches_.marks_every_line) {
        write_comment_text("/* " + std::string(FILENAME) + ' ' + line + ": */");
    } else if (marked_file_ != FILENAME && output_.last_char() == '\n') {
        marked_file_ = FILENAME;
        output_.write_text("#line " + line + " \"" + marked_file_ + "\"\r\n");
    }
}

// Behind a division sign, an opener would make a line comment.
void TokenWriter::write_comment_text(std::string_view text)
{
    if (previous_ == slash && output_.last_char() == '/')
        output_.write_char(' ');
    output_.write_text(text);
}

void TokenWriter::comment_opened()
{
    is_in_kept_comment_ = keeps_layout();
    if (is_in_kept_comment_)
        write_comment_text("/*");
}

void TokenWriter::comment_char(char c)
{
    if (is_in_kept_comment_)
        output_.write_char(c);
}

void TokenWriter::note_macro(std::string_view directive, const NameRecord* name)
{
    if (switches_.lists_macros)
        write_comment_text("/* " + std::string(directive) + ' ' + name->text() + " */");
}

// A macro's name at the end of the line before has been written only now, when it is known to be no call.
void TokenWriter::pragma_started()
{
    if (line_has_tokens_)
        output_.write_text("\r\n");
    output_.forget_pending_blanks();
    output_.write_text("#pragma ");
    is_in_pragma_ = true;
}

} // namespace qz
