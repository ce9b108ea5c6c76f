// The words of the assembler that the compiler must tell from the program's names.
#pragma once

#include "compiler/backend/backend.h"
#include "compiler/core/lex/token.h"

#include <string_view>

namespace qz {

struct AsmKeyword {
    std::string_view name;
    TokenCode code = TokenCode::identifier;
    AsmJumpKind jump = AsmJumpKind::none;
};

// Ignores case. Null for any other word.
const AsmKeyword* find_asm_keyword(std::string_view word);

} // namespace qz
