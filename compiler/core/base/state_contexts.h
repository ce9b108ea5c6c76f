// Three kinds of client share the compiler's globals: the compile exports, the debug-symbol queries and the debugger's
// evaluators. Each has a StateContext, which holds its state while another client's is live. A context that is
// interrupted waits on a stack until the interrupter switches back.
#pragma once

namespace qz {

struct StateContext;

enum class ContextSharing { shared, exclusive };

// Makes `context` the live one; null switches back to whoever was interrupted.
void switch_state_context(StateContext* context);

// These make their context on first use.
StateContext* get_compile_context();
StateContext* open_query_context();

// An evaluator shares the context of the queries, unless it wants its own or another evaluator has that one.
StateContext* open_eval_context(ContextSharing sharing);

// Selects the current debug module and makes the queries' context live.
void enter_query_context();

void free_compile_context();
void close_query_context();
void close_eval_context(StateContext* context);

} // namespace qz
