// The generators of expressions, by the file that defines them. Each emits the code of a node and returns where its
// value is; the caller releases that operand. `wanted` names the registers in which the caller would like the value.
#pragma once

#include "compiler/backend/x86/encoder.h"
#include "compiler/backend/x86/scratch_registers.h"

namespace qz::backend {

// Whether anything is done with the value of an assignment or a conditional.
enum class Use : uint8_t { value, effect };

// operands.cpp

Operand gen_node(const BackendNode* node, RegisterMask wanted = any_register);
void gen_side_effects(const BackendNode* node);

// The object that an assignment is to change.
Operand gen_place(const BackendNode* node);
Operand leaf_operand(const Leaf& leaf);

// A reference to memory, without the memory checker's test of the access. `base` is the checker's, and may be null.
struct AccessBase;
Operand gen_reference(const BackendNode* node, RegisterMask wanted, AccessBase* base);

Operand address_of_operand(const Operand& object, const BackendType* type, RegisterMask wanted);

// A value of the type where a function returns it, or as good as: in a scratch register, in EDX:EAX or on the x87
// stack. A large structure stays where it is.
Operand load_value(const Operand& value, const BackendType* type, RegisterMask wanted = any_register);

struct OperandPair {
    Operand left;
    Operand right;
};

// Evaluates the operand with the greater need first. At most one of the results is in memory that is addressed through
// scratch registers, and that only if the other is a leaf or in a register already.
OperandPair gen_binary_operands(const BackendNode* left, const BackendNode* right, RegisterMask wanted = any_register);

// The same, but each value ends in a scratch register of its mask. The masks have nothing in common.
OperandPair gen_operands_into(const BackendNode* left, RegisterMask left_mask, const BackendNode* right,
                              RegisterMask right_mask);

// On the Pentium an instruction pairs better when its operand has been loaded, if a register can be spared for that.
Operand load_saved_free_register(const Operand& operand);

// conversions.cpp

Operand gen_conversion(const BackendNode& node, RegisterMask wanted);

// A byte or word as a dword in a scratch register of `allowed`.
Operand widen(const Operand& narrow, bool is_signed, RegisterMask allowed, RegisterMask wanted = any_register);

// The low bytes of an integer.
Operand narrow(const Operand& wide, const BackendType* type, RegisterMask wanted);

// integer_ops.cpp

Operand gen_integer_operator(const BackendNode& node, RegisterMask wanted);
Operand gen_multiply_constant(const Operand& value, int32_t factor, RegisterMask wanted);

// Multiplies a scratch register, whatever its size, and releases the factor.
void multiply_in_place(const Operand& product, const Operand& factor);

// Divides EAX, AX or AL by a divisor that lies outside EDX:EAX, and returns the part of them that is wanted.
enum class DivisionResult : uint8_t { quotient, remainder };
Operand emit_division(const Operand& divisor, bool is_signed, DivisionResult result);

// The instruction for an operator whose low bits depend only on the low bits of its operands: 32-bit or 64-bit, plain
// or assigning. Increments and decrements are among them.
Alu alu_operation(Op op);

// assignments.cpp

Operand gen_assignment(const BackendNode& node, Use use, RegisterMask wanted);

// A statement that stores into a register variable computes the value in that register.
void gen_root_store(const BackendNode& store, const Leaf& variable);

// Copies `target.size` bytes between objects in memory, and releases the source. Returns the target, as it is
// addressed afterwards.
Operand copy_block(const Operand& target, const Operand& source, Use use);

// Copies from [ESI] to [EDI]; above 12 bytes that takes ECX.
void emit_block_move(int32_t size);

// conditions.cpp

// Leaves in the flags whether the node is true, and returns the condition that holds if it is.
Condition gen_condition(const BackendNode* node);
void jump_if_true(CodeLabel* label, const BackendNode* condition);
void jump_if_false(CodeLabel* label, const BackendNode* condition);
Operand gen_truth_value(const BackendNode& node, RegisterMask wanted);
Operand gen_conditional(const BackendNode& node, Use use, RegisterMask wanted);

// The code of a comparison of any width, and the code that says the same when the operands change places.
Condition comparison_condition(Op op, bool is_signed);
Condition exchanged(Condition condition);

// calls.cpp

Operand gen_call(const BackendNode& node);

// Returns how many bytes it has pushed.
int32_t push_argument(const BackendNode* argument);

// intrinsics.cpp

Operand gen_intrinsic(const BackendNode& node);

// The flags compare the strings as unsigned.
void gen_string_comparison(const BackendNode& node);

// int64_ops.cpp

Operand gen_int64_operator(const BackendNode& node);
Operand gen_int64_assignment(const BackendNode& node, Use use);

// The flags of the low dwords decide, unless the code has jumped to `decided` with the flags of unequal high dwords.
struct Int64Comparison {
    Condition high;
    Condition low;
    CodeLabel* decided;
};
Int64Comparison compare_int64(const BackendNode& node);

// float_ops.cpp

Operand gen_float_operator(const BackendNode& node);
Operand gen_float_assignment(const BackendNode& node, Use use);
Condition compare_floats(const BackendNode& node);

// Puts a floating value on the x87 stack unless it is there.
Operand push_fpu_operand(const Operand& value);

// constant_pool.cpp

// The constant, as an object of the type, among the data behind the function.
Operand add_pool_constant(long double value, const BackendType* type);
void reset_constant_pool();

// The label is placed whether or not there are constants, if anything has asked for it.
CodeLabel* constant_pool_label();
void emit_constant_pool();

// The dwords of a floating constant; the last is padded with zeros.
std::array<int32_t, 3> float_constant_dwords(const BackendNode& constant, const BackendType* type);

} // namespace qz::backend
