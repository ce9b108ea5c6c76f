// The scanner's main loop, which is the innermost loop of the compiler. One table lookup on a token's first byte picks
// the code that reads it. Directives are carried out and macros expanded on the way, so what comes out is the
// preprocessed token stream.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/lex/words.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/macro_expansion.h"
#include "compiler/core/preprocess/source_files.h"

namespace qz {

LexerState lexer;
const StateRegion lexer_region{lexer};

namespace {

enum class CharClass : uint8_t {
    illegal,
    zero,
    blank,
    separator,
    line_end,
    source_end,
    letter,
    digit,
    single_quote,
    double_quote,
    punctuator,       // a token by itself
    general_operator, // may be doubled or followed by `=`
    minus,
    angle,
    slash,
    dot,
    backslash,
    hash,
};

struct CharEntry {
    CharClass char_class = CharClass::illegal;
    TokenCode single = TokenCode::none;
    TokenCode with_equals = TokenCode::none;
    TokenCode doubled = TokenCode::none;
};

constexpr std::array<CharEntry, 256> token_class_table = [] {
    using enum TokenCode;
    std::array<CharEntry, 256> table = {};
    for (int c = 0; c < 256; ++c) {
        if (is_identifier_char(c))
            table[c] = {is_digit(c) ? CharClass::digit : CharClass::letter};
        else if (is_blank(c))
            table[c] = {CharClass::blank};
        else if (is_line_end(c))
            table[c] = {CharClass::line_end};
    }
    table[0] = {CharClass::zero};
    table[token_separator] = {CharClass::separator};
    table[end_of_source] = {CharClass::source_end};
    table['\''] = {CharClass::single_quote};
    table['"'] = {CharClass::double_quote};
    table['.'] = {CharClass::dot};
    table['\\'] = {CharClass::backslash};
    table['#'] = {CharClass::hash};

    table['('] = {CharClass::punctuator, left_paren};
    table[')'] = {CharClass::punctuator, right_paren};
    table['['] = {CharClass::punctuator, left_bracket};
    table[']'] = {CharClass::punctuator, right_bracket};
    table['{'] = {CharClass::punctuator, left_brace};
    table['}'] = {CharClass::punctuator, right_brace};
    table[';'] = {CharClass::punctuator, semicolon};
    table[','] = {CharClass::punctuator, comma};
    table['?'] = {CharClass::punctuator, question};
    table['~'] = {CharClass::punctuator, tilde};

    table['!'] = {CharClass::general_operator, exclamation, not_equal};
    table['%'] = {CharClass::general_operator, percent, percent_assign};
    table['&'] = {CharClass::general_operator, ampersand, ampersand_assign, logical_and};
    table['*'] = {CharClass::general_operator, star, star_assign};
    table['+'] = {CharClass::general_operator, plus, plus_assign, increment};
    table['^'] = {CharClass::general_operator, caret, caret_assign};
    table['|'] = {CharClass::general_operator, bar, bar_assign, logical_or};
    table['='] = {CharClass::general_operator, assign, equal};
    table[':'] = {CharClass::general_operator, colon, none, scope};
    table['/'] = {CharClass::slash, slash, slash_assign};
    table['-'] = {CharClass::minus, minus, minus_assign, decrement};
    table['<'] = {CharClass::angle, less, less_equal, shift_left};
    table['>'] = {CharClass::angle, greater, greater_equal, shift_right};
    return table;
}();

// A token's column is that of the place where the scanner began to look for it, just behind the token before.
void set_token_position(uint32_t offset)
{
    current_token.position = current_source_position();
    current_token.column = lexer.message_column = offset - lexer.line_start_offset + 1;
}

TokenCode scan_operator(int first)
{
    const CharEntry& entry = token_class_table[first];
    int next = peek_char();
    TokenCode longer = next == '=' ? entry.with_equals : next == first ? entry.doubled : TokenCode::none;
    if (longer == TokenCode::none)
        return entry.single;
    skip_char();
    return longer;
}

TokenCode scan_minus()
{
    if (!accept_char('>'))
        return scan_operator('-');
    return cplusplus_mode && accept_char('*') ? TokenCode::arrow_star : TokenCode::arrow;
}

TokenCode scan_angle(int first)
{
    TokenCode code = scan_operator(first);
    if (code == TokenCode::shift_left && accept_char('='))
        return TokenCode::shift_left_assign;
    if (code == TokenCode::shift_right && accept_char('='))
        return TokenCode::shift_right_assign;
    return code;
}

TokenCode scan_dot()
{
    if (is_digit(peek_char()))
        return scan_number('.');
    if (accept_char('*'))
        return TokenCode::dot_star;
    if (!accept_char('.'))
        return TokenCode::dot;
    if (accept_char('.'))
        return TokenCode::ellipsis;
    report_error(Message::two_consecutive_dots);
    return TokenCode::dot;
}

// `none` when the word was a macro, whose expansion is read next.
TokenCode scan_identifier()
{
    unread_char();
    Word word = read_word();
    if (word.is_wide_prefix()) [[unlikely]]
        return read_char() == '"' ? scan_string_literal(true) : scan_char_constant(true);

    NameRecord* name = word.name();
    if (may_be_macro(name) && !word.is_unexpandable && recognize_macro(name))
        return TokenCode::none;

    // Under strict ANSI a condition knows no keywords, except that C++ gives true and false their values there too.
    current_token.name = name;
    bool is_boolean = name->code == TokenCode::kw_true || name->code == TokenCode::kw_false;
    return lexer.line_ends_significant && CONFIG.is_ansi() && !is_boolean ? TokenCode::identifier : name->code;
}

TokenCode scan_backslash()
{
    if (accept_char('?'))
        return TokenCode::question;
    report_illegal_character('\\');
    return TokenCode::none;
}

// Reads what `first` begins; `none` when that is no token.
TokenCode scan_token_from(int first, CharClass char_class)
{
    switch (char_class) {
    case CharClass::digit: return scan_number(first);
    case CharClass::single_quote: return scan_char_constant(false);
    case CharClass::double_quote: return scan_string_literal(false);
    case CharClass::general_operator:
    case CharClass::slash: return scan_operator(first);
    case CharClass::minus: return scan_minus();
    case CharClass::angle: return scan_angle(first);
    case CharClass::dot: return scan_dot();
    case CharClass::backslash: return scan_backslash();
    case CharClass::hash:
        if (in_evaluator() || input.observer)
            return TokenCode::hash;
        [[fallthrough]];
    default: report_illegal_character(first); return TokenCode::none;
    }
}

// The search for one token. Each step answers `none` when the search must go on.
class TokenSearch {
public:
    // Punctuators and identifiers are most of any program, and are told apart before the table's indirect jump.
    TokenCode run()
    {
        for (;;) {
            if (*input.position == ' ' && !input.observer)
                skip_char();
            int c = read_char();
            const CharEntry& entry = token_class_table[c];
            if (entry.char_class == CharClass::punctuator) {
                set_token_position(source_offset());
                return entry.single;
            }
            TokenCode code = is_identifier_start(c) ? take_identifier() : take_other(c, entry.char_class);
            if (code != TokenCode::none)
                return code;
        }
    }

private:
    TokenCode go_on()
    {
        offset_ = source_offset();
        return TokenCode::none;
    }

    TokenCode go_on_within_line()
    {
        at_line_start_ = false;
        return go_on();
    }

    TokenCode take_identifier()
    {
        set_token_position(offset_);
        TokenCode code = scan_identifier();
        return code != TokenCode::none ? code : go_on_within_line();
    }

    TokenCode take_blank(int blank) const
    {
        if (!input.observer)
            skip_unobserved_indentation();
        else if (at_line_start_)
            input.observer->layout(static_cast<char>(blank));
        else
            input.observer->blank_between_tokens(static_cast<char>(blank));
        return TokenCode::none;
    }

    TokenCode take_line_end(int c)
    {
        count_newline(c);
        at_line_start_ = true;
        offset_ = lexer.line_start_offset;
        skip_unobserved_indentation();
        return TokenCode::none;
    }

    TokenCode take_source_end()
    {
        unread_char();
        return end_source_file() ? go_on() : TokenCode::end_of_input;
    }

    // The line end stays unread, and is counted when the directive is over.
    TokenCode end_directive() const
    {
        unread_char();
        set_token_position(offset_);
        return TokenCode::end_of_line;
    }

    TokenCode take_other(int c, CharClass char_class)
    {
        switch (char_class) {
        case CharClass::blank: return take_blank(c);
        case CharClass::separator: return TokenCode::none;
        case CharClass::line_end: return lexer.line_ends_significant ? end_directive() : take_line_end(c);
        case CharClass::source_end: return lexer.line_ends_significant ? end_directive() : take_source_end();
        case CharClass::hash:
            if (!at_line_start_ && !std::exchange(input.directive_is_next, false))
                break;
            do_directive();
            return go_on_within_line();
        case CharClass::slash:
            if (skip_comment())
                return go_on();
            break;
        case CharClass::backslash:
            if (skip_splice())
                return go_on();
            break;
        case CharClass::zero:
            if (check_completion_cut())
                return TokenCode::completion_point;
            break;
        default: break;
        }
        set_token_position(offset_);
        TokenCode code = scan_token_from(c, char_class);
        return code != TokenCode::none ? code : go_on_within_line();
    }

    uint32_t offset_ = source_offset();
    bool at_line_start_ = false;
};

} // namespace

TokenCode scan_next_token()
{
    return current_token.code = TokenSearch().run();
}

void update_identifier_limit()
{
    bool is_strict_cplusplus = cplusplus_mode && CONFIG.is_ansi();
    bool is_limited = CONFIG.identifier_length != 0 && !is_strict_cplusplus;
    lexer.identifier_limit = is_limited ? CONFIG.identifier_length : longest_identifier;
}

void init_lexer()
{
    close_all_sources();
    free_block(input.file);
    reset_token_replay();
    input = {};
    input.observer = in_evaluator() ? nullptr : host->scanner_observer();
    lexer = {};
    update_identifier_limit();
    current_token.code = TokenCode::none;
    if (!in_evaluator())
        CUMLINENO = 0;
}

void note_token_position()
{
    if (input.file)
        set_token_position(source_offset());
}

uint32_t current_source_offset()
{
    return input.file ? source_offset() : 0;
}

void begin_text_scan(std::string_view text)
{
    init_lexer();
    FILENAME = nullptr;
    push_file_source().unread_text = text;
    input.position = input.file->end; // the text has no line of its own
    next_token();
}

std::string scan_raw_word()
{
    auto is_white = [](int c) { return is_blank(c) || is_line_end(c); };
    while (is_white(peek_char()))
        skip_char();

    std::string word;
    for (int c = peek_char(); !is_white(c) && c != end_of_source && c != ',' && c != ')'; c = peek_char()) {
        word += static_cast<char>(c);
        skip_char();
    }
    return word;
}

} // namespace qz
