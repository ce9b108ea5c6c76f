// Numbers, character constants and string literals. The scanning functions fill in the current token's value, and
// leave the text as it was written in `input.spelling`.
#pragma once

#include "compiler/core/lex/token.h"

#include <string>
#include <string_view>

namespace qz {

struct QuotedText {
    std::string_view text; // between the quotes, escapes as they were written; valid until more is read
    bool is_closed;        // if not, the line end is left unread
};

// Starts behind the opening quote.
QuotedText read_quoted_text(int quote);

// The same, reporting a missing quote.
std::string_view read_closed_text(int quote);

// The bytes that the text of a narrow string literal stands for.
std::string decode_string_text(std::string_view text);

// As peek_token, which takes a string literal as the current token for an error.
TokenCode peek_past_any_token();

// These start behind the opening quote.
TokenCode scan_string_literal(bool is_wide);
TokenCode scan_char_constant(bool is_wide);

// `first` is a digit, or a point that a digit follows, and has just been read.
TokenCode scan_number(int first);

// Defined with the constant folder. `text` has no suffix; the value is rounded to the type.
long double real_literal_value(std::string_view text, LiteralType type);

} // namespace qz
