// Assembler text has tokens of its own (`0FFH`, `@loop`, a line end that ends the statement), so it is scanned from
// the raw input, with macros expanded and comments dropped.
#pragma once

#include "compiler/backend/backend.h"
#include "compiler/core/lex/token.h"

#include <string>

namespace qz {

struct AsmToken {
    // An `asm_` code, or one of identifier, int_constant, left_paren, dot, semicolon, left_brace and right_brace.
    TokenCode code = TokenCode::none;
    std::string blanks; // that stood before it
    std::string text;   // as the assembler wants it
    AsmJumpKind jump = AsmJumpKind::none;

    bool ends_statement() const
    {
        return code == TokenCode::asm_end_of_statement || code == TokenCode::semicolon ||
               code == TokenCode::right_brace;
    }
};

// A line end, or the end of the source, is left unread.
AsmToken scan_asm_token();

// After asm_end_of_statement: goes on to the next line, and carries it out if it is a directive. False at the end of
// the source.
bool handle_asm_line_start();

} // namespace qz
