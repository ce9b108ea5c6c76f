// How a parser reads its input: one current token, one token of push-back, and the position for messages.
// Directives, macros and replayed recordings all hide behind next_token.
#pragma once

#include "compiler/core/lex/names.h"
#include "compiler/core/lex/token.h"

#include <string>
#include <string_view>

namespace qz {

// Scans the next token of the source, past any push-back, recording or replay.
TokenCode scan_next_token();

struct LexerState {
    TokenCode (*next_token_routine)() = scan_next_token;
    Token pushed_back_token; // its code is `none` while the slot is empty

    // Where the scanner is; while tokens are replayed, where the last of them came from.
    uint32_t current_line = 0;
    uint32_t current_file_id = 0;
    uint32_t line_start_offset = 0;

    // The position that is sent with a message.
    uint32_t message_line = 0;
    uint32_t message_column = 0;

    uint32_t identifier_limit = 250; // how many characters of a name count

    // Set while a directive line is read: a line end is then the token end_of_line, again and again.
    bool line_ends_significant = false;

    // The first #if of a header guards it only when the condition is just `!defined NAME`. The preprocessor sets the
    // flag, and the expression parser clears it when it sees anything else.
    bool guard_detection = false;
    NameRecord* guard_name = nullptr;
};

extern LexerState lexer;

// Prepares the scanner for a compile or an evaluation.
void init_lexer();

// Follows the identifier-length switch; strict ANSI C++ counts every character that a name may have.
void update_identifier_limit();

inline TokenCode next_token()
{
    return lexer.next_token_routine();
}

inline bool at(TokenCode code)
{
    return current_token.code == code;
}

template <class... Codes>
bool at_any(Codes... codes)
{
    return (at(codes) || ...);
}

// Steps over the current token when it has this code.
inline bool accept(TokenCode code)
{
    if (!at(code))
        return false;
    next_token();
    return true;
}

// The code of the token after the current one, which then waits in lexer.pushed_back_token.
TokenCode peek_token();
inline TokenCode peek_token_light()
{
    return peek_token();
}

// The next call of next_token delivers the current token again. What was in the slot is lost.
void unget_token();

inline SourcePosition current_source_position()
{
    return {lexer.current_line, lexer.current_file_id};
}

// Moves the current token's position, and the message column, to where the scanner is.
void note_token_position();

// The offset, in the current file, of the next byte to be scanned.
uint32_t current_source_offset();

// A string_literal token comes with all its characters, so one that is of no interest is skipped like any other token.
// Joining adjacent literals and the closing zero are the parser's business.
enum class StringWidth : uint8_t { narrow, wide };

// The bytes that the current literal has in the program (two for each wide character, low byte first), appended.
void append_string_literal(std::string& bytes, StringWidth width);

// The narrow bytes of the current literal.
std::string string_literal_text();

// The evaluator's input, whose first token is made current. The caller keeps the text for as long as it is scanned.
void begin_text_scan(std::string_view text);

// The next run of characters up to white space, a comma or `)`; empty when there is none.
std::string scan_raw_word();

} // namespace qz
