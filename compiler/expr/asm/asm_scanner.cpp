#include "compiler/expr/asm/asm_scanner.h"

#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/macro_expansion.h"
#include "compiler/core/preprocess/source_files.h"
#include "compiler/expr/asm/asm_keywords.h"
#include "compiler/expr/asm/asm_statement.h"

namespace qz {
namespace {

constexpr unsigned hexadecimal = 16;

bool is_assembler_letter(int c)
{
    return c == '$' || c == '@';
}

void take_char(std::string& text)
{
    text += static_cast<char>(peek_char());
    skip_char();
}

bool next_is_one_of(std::string_view letters)
{
    return letters.find(static_cast<char>(peek_char())) != letters.npos;
}

// False when it was a macro, whose expansion is read next.
bool scan_asm_identifier(std::string& text)
{
    if (is_identifier_start(peek_char())) {
        Word word = read_word();
        NameRecord* name = word.name();
        if (!is_assembler_letter(peek_char()) && may_be_macro(name) && !word.is_unexpandable && recognize_macro(name))
            return false;
        text = name->view();
    }
    while (is_identifier_char(peek_char()) || is_assembler_letter(peek_char()))
        take_char(text);
    return true;
}

// C's 0x1FUL becomes the assembler's 01FH.
void scan_asm_number(std::string& text)
{
    take_char(text);
    bool has_prefix = text == "0" && (accept_char('x') || accept_char('X'));
    while (digit_value(peek_char()) < hexadecimal)
        take_char(text);
    if (has_prefix)
        text += 'H';
    else if (next_is_one_of(".Hh"))
        take_char(text);
    while (next_is_one_of("UuLl"))
        skip_char();
}

void scan_quoted_text(std::string& text)
{
    int quote = peek_char();
    do
        take_char(text);
    while (peek_char() != quote && !ends_line(peek_char()));
    if (peek_char() == quote)
        take_char(text);
}

TokenCode punctuation_code(int c)
{
    switch (c) {
    case '(': return TokenCode::left_paren;
    case '.': return TokenCode::dot;
    case ';': return TokenCode::semicolon;
    case '{': return TokenCode::left_brace;
    case '}': return TokenCode::right_brace;
    default: return TokenCode::asm_punctuation;
    }
}

void classify_word(AsmToken& token)
{
    const AsmKeyword* keyword = find_asm_keyword(token.text);
    token.code = keyword ? keyword->code : TokenCode::identifier;
    token.jump = keyword ? keyword->jump : AsmJumpKind::none;
}

} // namespace

AsmToken scan_asm_token()
{
    AsmToken token;
    while (token.code == TokenCode::none) {
        int c = peek_char();
        if (ends_line(c)) {
            token.code = TokenCode::asm_end_of_statement;
        } else if (is_blank(c)) {
            take_char(token.blanks);
        } else if (is_identifier_start(c) || is_assembler_letter(c)) {
            if (scan_asm_identifier(token.text))
                classify_word(token);
        } else if (is_digit(c) || is_quote(c)) {
            is_digit(c) ? scan_asm_number(token.text) : scan_quoted_text(token.text);
            token.code = TokenCode::int_constant;
        } else {
            skip_char();
            if (c == token_separator || c == 0 || (c == '/' && skip_comment()))
                continue;
            token.text = static_cast<char>(c);
            token.code = punctuation_code(c);
        }
    }
    return token;
}

bool handle_asm_line_start()
{
    if (peek_char() == end_of_source)
        return end_source_file();
    if (skip_to_directive())
        do_directive();
    return true;
}

} // namespace qz
