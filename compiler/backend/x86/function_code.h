// The code generator as the rest of the back end sees it. Each of these leaves its result in `function_code()`.
#pragma once

#include "compiler/backend/x86/code_item.h"

namespace qz::backend {

struct StatementList;

// Optimizes the statement tree of the current function, allocates its registers and generates its code, from the line
// record of its start to its constants. The function record receives the frame's layout, every variable leaf its
// register or frame offset, every scope mark and placed label its `CodeLabel`.
void generate_function_code(StatementList& body);

// How a thunk finds `this`: in EAX, or on the stack this many bytes above the return address.
struct ThunkThis {
    bool in_register;
    int32_t stack_offset;
};

// Adds `adjustment` to `this` and goes on to `target`.
void gen_adjustor_thunk_code(BackendNode* thunk, ThunkThis self, int32_t adjustment, BackendNode* target);

// Goes on to the function at `slot_offset` in the virtual table that `this` points to at `table_pointer_offset`.
void gen_vcall_thunk_code(BackendNode* thunk, ThunkThis self, int32_t table_pointer_offset, int32_t slot_offset);

// Goes on to the function that `dispatcher` finds for `this` and `method_index`.
void gen_dynamic_thunk_code(BackendNode* thunk, ThunkThis self, int32_t method_index, BackendNode* dispatcher);

// Adds to `this` the dword that lies `pointer_offset` bytes below it, then `adjustment`, and goes on to `target`.
void gen_vbase_adjustor_thunk_code(BackendNode* thunk, ThunkThis self, int32_t pointer_offset, int32_t adjustment,
                                   BackendNode* target);

// The 12 bytes of the memory checker's start-up function, which registers the table that lies right behind them.
void gen_checker_init_body(BackendNode* function);

} // namespace qz::backend
