// The statement parser. It works in one pass: each statement is folded, lowered and handed to the back end before the
// next is read. On the way it follows reachability, block scopes and the objects that die when a scope is left.
#pragma once

#include "compiler/expr/stmt/emit.h"

#include <cstdint>

namespace qz {

struct CleanupNode;
struct LabelInfo;
struct PendingGoto;
struct SwitchContext;
struct TryContext;

// A statement that `break` or `continue` may leave. It lives in the frame of the function that parses the statement.
struct StatementContext {
    StatementContext* outer = nullptr;
    LabelHandle break_label = nullptr;
    LabelHandle continue_label = nullptr; // null in a switch
    CleanupNode* cleanup_mark = nullptr;  // what is still alive at both labels
    TryContext* try_context = nullptr;    // the innermost `try` around the statement
    bool break_taken = false;             // the break label can be reached
};

// Reset at the start of each function body.
struct StatementState {
    StatementContext* context_stack = nullptr;
    SwitchContext* current_switch = nullptr;
    StatementHandle block_scope_handle = nullptr;
    LabelInfo* label_list = nullptr;      // the labels defined so far, newest first
    PendingGoto* pending_gotos = nullptr; // newest first
    int initialized_locals_count = 0;     // in the open blocks; the declaration parser counts them
    bool reachable = true;
    bool goto_used = false;
    bool block_scope_opened = false;
};

extern StatementState statements;

enum class CompoundKind : uint8_t { function_body, nested, catch_handler };

// Parses from `{` and leaves the matching `}` current. True when that brace can be reached.
bool parse_compound_statement(CompoundKind kind = CompoundKind::function_body);

// Parses the statement that begins at the current token and leaves its last token current.
void parse_statement();

// Decides by looking ahead whether the statement at the current token declares something. Consumes nothing.
bool statement_is_declaration();

// Reports W8066 where the current point cannot be reached.
void warn_if_unreachable();

} // namespace qz
