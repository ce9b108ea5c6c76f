// Parsing a text that lies in memory, for the debugger's evaluator.
#pragma once

#include "compiler/core/base/forward.h"

#include <string_view>

namespace qz {

// Puts the compiler into evaluator mode and makes the text's first token current.
void begin_text_parse(std::string_view text);

enum class TextEnd : uint8_t { end_of_text, comma_or_end };

// The tree is returned even when something is left over, which is reported.
ExprNode* parse_expression_text(std::string_view text, TextEnd end);

} // namespace qz
