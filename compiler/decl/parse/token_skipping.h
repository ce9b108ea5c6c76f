// Steps over expressions without parsing them, to record their tokens for later or to look past them.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

struct SavedTokens;

// From a `(`, `[` or `{` to the token after its partner. False if the input ends first, or, in parentheses and
// brackets, the declaration does.
bool skip_balanced_tokens();

// From a `<` to the token after its `>`. False if that is not found within the declaration.
bool skip_template_argument_tokens();

// Stops on a `,` or on `close` outside all brackets, and is true then; or on a token that no expression holds.
bool skip_expression_tokens(TokenCode close);

// Records an expression whose value is known only in an instance. The token after it stays current.
SavedTokens* record_dependent_expression(TokenCode close);

// Whether the current token is an integer literal and the whole of an expression that ends at `,` or `close`.
bool at_lone_integer_literal(TokenCode close);

} // namespace qz
