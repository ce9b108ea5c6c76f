// Code labels and `goto`. A forward jump does not know which blocks it leaves, so it stays pending, and each block
// that closes over it inserts its own destructor calls in front of it.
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

// The same for a try block or handler, after `leave_block`.
void leave_guarded_block(const BlockEntry& entry, TryContext& context);

} // namespace qz
