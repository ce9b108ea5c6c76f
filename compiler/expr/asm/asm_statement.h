// Inline assembler. The text passes through to the assembly output; what refers to the program around it is rewritten.
#pragma once

#include <string_view>

namespace qz {

// The current token is `asm`, and nothing behind it has been scanned. Takes one statement or a block in braces; the
// caller then advances. Without assembly output it restarts the compile.
void parse_asm_statement();

// Strict C++ writes the statement as `asm("text")`, in ordinary tokens, and passes the string's text on.
bool asm_text_is_quoted();

// The same for the text of `asm("...")`.
void parse_asm_text(std::string_view text);

// Passes over what `parse_asm_statement` would take, statement or block, in a body that is only being recorded.
void skip_asm_statement_text();

} // namespace qz
