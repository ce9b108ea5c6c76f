// After a syntax error the parsers skip to a place where parsing can go on.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"

namespace qz {
namespace {

// Nothing can be offered at a completion point that lies in skipped text.
void skip_token()
{
    if (at(TokenCode::completion_point))
        leave_compilation(RecoveryCode::fatal);
    next_token();
}

void skip_to_end_of_directive()
{
    while (!at_any(TokenCode::end_of_input, TokenCode::end_of_line))
        skip_token();
}

void skip_to_end_of_statement()
{
    for (int depth = 0; !at(TokenCode::end_of_input); skip_token()) {
        if (depth == 0 && at_any(TokenCode::semicolon, TokenCode::right_brace))
            return;
        depth += at(TokenCode::left_brace) - at(TokenCode::right_brace);
    }
}

} // namespace

void resync_tokens(Message message)
{
    lexer.message_line = current_token.position.line;
    lexer.message_column = current_token.column;
    if (message != Message::none)
        report_error(message);
    if (lexer.line_ends_significant)
        return skip_to_end_of_directive();
    skip_to_end_of_statement();
    if (at(TokenCode::right_brace))
        unget_token();
}

} // namespace qz
