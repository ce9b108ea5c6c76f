// Reorders finished machine code for the two pipes of the Pentium.
#pragma once

#include "compiler/backend/x86/code_item.h"

namespace qz::backend {

struct ScheduleConstraints {
    bool inline_assembler;    // any label may be the target of a jump
    bool strict_memory_order; // the function has volatile accesses
    bool esp_frame;           // EBP is a register like any other
};

// Changes the order of instructions within blocks, never an instruction; fix-ups and lines move along.
void schedule_function_code(FunctionCode& code, ScheduleConstraints constraints);

} // namespace qz::backend
