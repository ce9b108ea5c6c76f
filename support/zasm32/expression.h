// Expressions. One grammar serves constants, data and instruction operands: registers, brackets and sizes are carried
// along as parts of the result, and the statement decides what it can use.
#pragma once

#include "support/zasm32/program.h"

#include <Zydis/Register.h>

namespace qz::zasm32 {

enum class Distance { unspecified, near, far };

struct Operand {
    struct ScaledRegister {
        ZydisRegister name;
        uint64_t scale;
    };

    Value value = {};
    std::vector<ScaledRegister> registers = {};
    ZydisRegister segment = ZYDIS_REGISTER_NONE;
    uint32_t size = 0;           // given by "ptr"
    uint32_t size_of_symbol = 0; // of the data that a name in it stands for
    Distance distance = Distance::unspecified;
    bool is_bracketed = false;
    bool is_offset = false;

    bool is_register() const;
    bool is_memory() const;
};

// The size that a word such as "dword" names, or 0.
uint32_t size_named(Token token);

// Where an expression stands.
struct Scope {
    Program& program;
    uint32_t procedure;
    Segment* segment;
};

Operand parse_operand(const Scope& scope, TokenCursor& tokens);
Value parse_value(const Scope& scope, TokenCursor& tokens);       // no registers
uint64_t parse_constant(const Scope& scope, TokenCursor& tokens); // nor addresses

} // namespace qz::zasm32
