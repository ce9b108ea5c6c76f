// The first pass over the source: it follows the conditionals, cuts the lines that remain into statements, and enters
// every name. The second pass can then read each operand knowing what all its names are.
#pragma once

#include "support/zasm32/program.h"

namespace qz::zasm32 {

enum class Directive {
    instruction,
    nothing, // a line with only a label, and what needs no second look
    segment,
    ends,
    group,
    proc,
    endp,
    label,
    equ,
    assign,
    data,
    align,
    publics,
    exports,
    debug,
};

struct Statement {
    uint32_t line = 0;
    uint32_t procedure = 0;
    Directive directive = Directive::nothing;
    uint32_t data_size = 0;
    std::string_view name;    // the one before the directive
    Symbol* label = nullptr;  // "name:"
    Symbol* symbol = nullptr; // what `name` declares
    std::vector<Token> tokens;
    uint32_t first_operand = 0; // for an instruction, its first word

    TokenCursor operands() const { return TokenCursor(std::span(tokens).subspan(first_operand)); }
};

// Symbols refer to the source and to the statements. Throws SourceError.
std::deque<Statement> read_statements(std::string_view source, Program& program);

// Gives a symbol a constant value before the source is read.
void predefine(Program& program, std::string_view name, uint64_t value);

} // namespace qz::zasm32
