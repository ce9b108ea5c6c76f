// Instrumentation for the run-time memory checker. With -vGc the code generator sends accesses and pointer arithmetic
// here; -vGd adds checks of frame objects and a description of each frame, -vGt a check of `this`. The checker's
// routines remove their arguments and keep every register.
#pragma once

#include "compiler/backend/tree/node.h"
#include "compiler/backend/x86/opcodes.h"
#include "compiler/backend/x86/operand.h"

namespace qz::backend {

// "QGS" and a zero: it marks a checked frame, and begins the frame's descriptor.
constexpr int32_t frame_signature = 0x00534751;

// The object or the pointer from which an address is derived. A check further out compares the two.
struct AccessBase {
    bool wanted = false;
    const Leaf* object = nullptr;
    Operand pointer; // a frame temporary

    bool is_saved() const { return object || pointer.is_memory(); }
};

void save_base_address(AccessBase& base, const Leaf& object);

// A reference whose bytes are read or written.
Operand gen_checked_access(const BackendNode* reference, RegisterMask wanted);

// An object of which only the address matters, which may therefore lie just behind its array.
Operand gen_address_checked_object(const BackendNode* object);

Operand gen_checked_address(const BackendNode& address_of, RegisterMask wanted);

bool is_pointer_arithmetic(const BackendNode& node);
Operand gen_checked_pointer_arithmetic(const BackendNode& node);

// The value of a pointer expression, unchecked; `base` receives what it started from.
Operand gen_checked_pointer(const BackendNode* node, AccessBase& base);

void check_pointer_update(Alu operation, const Operand& pointer, const Operand& amount);
void check_pointer_difference(const Operand& left, const Operand& right);
void check_string_copy(const Operand& target, const Operand& source);
void check_this_pointer(const Leaf& self);

// The constant pool of the function, and behind it, at `label`, the description of its frame.
void emit_frame_descriptor(CodeLabel* label);

} // namespace qz::backend
