// Inline assembler. The text passes through to the assembly output; what refers to the program around it is rewritten.
#pragma once

#include <string_view>

namespace qz {

// The current token is `asm`, and nothing behind it has been scanned. Takes one statement or a block in braces; the
// caller then advances. Without assembly output it restarts the compile.
void parse_asm_statement();

// The same for the text of `asm("...")`.
void parse_asm_text(std::string_view text);

// Passes over the raw text of one statement, in a body that is only being recorded.
void skip_asm_statement_text();

} // namespace qz
