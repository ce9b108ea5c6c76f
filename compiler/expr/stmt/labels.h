// Code labels and jumps. A jump destroys the objects of the blocks that it leaves and steps out of their `try`
// contexts. A forward `goto` does not know yet which those are, so it stays pending, and each block that closes over
// it inserts its own share in front of it.
#pragma once

#include "compiler/expr/stmt/statements.h"

namespace qz {

// Both leave their last token current.
void define_code_label(NameRecord* name);
void parse_goto_statement();

// The label of that name, declared if it is new, and marked as referenced.
LabelHandle use_code_label(NameRecord* name);

// Reports E2448 for each label of the function that was used but never defined.
void report_undefined_labels();

// What is alive and open where a jump arrives.
struct JumpTarget {
    CleanupNode* cleanups = nullptr;
    TryContext* try_context = nullptr;
    bool leaves_function = false;
};

// Inserts what must happen on the way from the current point to the target before `jump`, which has been placed.
void prepare_jump(StatementHandle jump, const JumpTarget& target);

// What a block found when it was entered.
struct BlockEntry {
    CleanupNode* cleanups;
    int initialized_locals_count;
    PendingGoto* pending_gotos;
    LabelInfo* labels;
};

BlockEntry note_block_entry();

// Carries the pending gotos out of a block that ends, and notes which of its labels may not be entered from outside.
void leave_block(const BlockEntry& entry);

// The same for the `try` context around a guarded block or handler, once that block has been left.
void leave_guarded_block(const BlockEntry& entry, TryContext& context);

} // namespace qz
