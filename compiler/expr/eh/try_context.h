// A `try` or `__try` statement while it is being parsed, as far as jumps out of it and its handlers' blocks need it.
#pragma once

#include "compiler/expr/eh/frame.h"

namespace qz {

struct CleanupNode;
struct HandlerEntry;
struct TryExit;

enum class TryPart : uint8_t { guarded_block, catch_handler, except_handler, finally_block };

struct TryContext {
    TryContext* outer = nullptr;
    TryPart part = TryPart::guarded_block;
    ContextEntry* entry = nullptr;
    CleanupNode* cleanup_mark = nullptr; // what is alive around the statement
    LiveObjects live_around;
    TryExit* exits = nullptr; // the jumps out of the guarded block, made before it was known what guards it

    HandlerEntry* first_handler = nullptr;
    HandlerEntry* current_handler = nullptr;
    SymbolRecord* exception_area = nullptr; // where each handler finds its parameter
    SymbolRecord* abnormal = nullptr;       // whether the `__finally` block was called by the library
};

enum class TryExitKind : bool { jump, ends_function };

// Inserts the step out of the context before `jump`. The objects inside it have been destroyed.
void exit_try_context(TryContext& context, StatementHandle jump, TryExitKind kind);

// In the block of the innermost handler.
void declare_catch_parameter();

} // namespace qz
