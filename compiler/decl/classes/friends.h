// Friend declarations.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// From the token after the specifiers to the `;`, or to the token after a body.
void parse_friend_declaration(DeclSpecifiers& specifiers);

} // namespace qz
