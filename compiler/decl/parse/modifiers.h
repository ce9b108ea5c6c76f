// The modifiers of the Windows dialect: calling conventions, `__export`, `__import`, `__thread` and `__declspec`.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// None for a token that is no calling convention.
CallingConvention convention_of_keyword(TokenCode code);

bool at_modifier();

// Reads a run of modifiers. The keywords are added to `word`, and what a `__declspec` says to `specifiers`.
// `in_member` allows the attributes that only members have.
void parse_modifier_tokens(ModifierWord& word, DeclSpecifiers& specifiers, bool in_member);

// From the token after `__declspec` to the token after the `)`.
void parse_declspec(DeclSpecifiers& specifiers, bool in_member);

} // namespace qz
