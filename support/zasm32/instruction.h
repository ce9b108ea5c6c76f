// Turns an instruction's text into bytes, fields and jumps of the current segment.
#pragma once

#include "support/zasm32/expression.h"

#include <Zydis/Mnemonic.h>

namespace qz::zasm32 {

class InstructionSet {
public:
    InstructionSet();

    // Takes the prefixes, the mnemonic and the operands. Throws SourceError.
    void assemble(const Scope& scope, TokenCursor& tokens, uint32_t line) const;

private:
    ZydisMnemonic mnemonic_for(const std::string& name) const;

    std::unordered_map<std::string_view, ZydisMnemonic> mnemonics_;
};

} // namespace qz::zasm32
