// The stack frame of the current function: where its parameters arrive and where its variables lie.
#pragma once

namespace qz::backend {

struct BackendType;
struct Leaf;

// Makes the parameter records of the current function from the parameter leaves of its local list, and places those
// that arrive on the stack. Does nothing when that has been done.
void layout_parameters();

// Keeps the variable out of registers and, when it belongs to the frame and has no place yet, gives it one.
void assign_frame_slot(Leaf& leaf);

// Gives a place to every variable that has neither one nor a register.
void assign_frame_slots();

// A new unnamed variable of the current function, appended to its local list.
Leaf* new_compiler_temporary(const BackendType* type);

} // namespace qz::backend
