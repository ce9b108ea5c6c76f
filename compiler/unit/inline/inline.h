// Inline functions. Their bodies are recorded as tokens and parsed once for errors; every call then parses the tokens
// again into a single expression and binds the arguments to it. What cannot be expanded gets an out-of-line copy.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/diagnostics/diagnostics.h"

#include <cstdint>

namespace qz {

struct SavedTokens;

struct InlineState {
    int depth = 0;              // recorded bodies that are being parsed, for checking or for expansion
    bool precompiling = false;  // the first parse: nothing may reach the back end, and nothing counts as used
    bool as_expression = false; // the innermost of them is being turned into an expression
    bool not_expandable = false;
    ExprNode* collected = nullptr; // the initializations of the declaration being parsed
};

extern InlineState inlining;

enum class RecordedBody : uint8_t {
    inline_function,
    template_inline_function, // loops and jumps are judged in each instance
    template_function,        // kept for the instances only
};

// Records the body, with its initializer list, that starts at the current token, and leaves its `}` current. The
// function, if one is given, keeps the recording and learns whether it may be expanded.
SavedTokens* record_inline_body(SymbolRecord* function, RecordedBody kind = RecordedBody::inline_function);

// Whether the keyword begins something that no expression can stand for.
bool needs_statement_form(TokenCode code);

// Parses a recorded body for the first time; a member's class is complete.
void precompile_recorded_body(SymbolRecord* function);

// For bodies that must wait until no class is open and no other body is being parsed.
void queue_pending_body(SymbolRecord* function);
void drain_pending_bodies();

// Replaces an O_CALL of an inline function by its body, in place, or flags it `not_expanded` and asks for the copy.
void expand_inline_call_node(ExprNode* call);

// While a body is precompiled: keeps it from being expanded, with W8027 naming `reason` ("static variables") once.
void refuse_inline_expansion(MessageArgument reason);

// The same for a reason that lies in the function's type, with W8026.
void refuse_inline_function(MessageArgument reason);

} // namespace qz
