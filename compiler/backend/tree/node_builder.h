// Constructors of back-end nodes, and the questions that several passes ask of a tree.
#pragma once

#include "compiler/backend/tree/statement.h"
#include "compiler/core/memory/memory.h"

#include <new>

namespace qz::backend {

// A record that lives until the end of the current function.
template <typename Record = BackendNode>
Record* new_node(Op op, const BackendType* type = &types::none)
{
    auto* node = new (alloc_temp(sizeof(Record))) Record;
    node->op = op;
    node->type = type;
    return node;
}

// A record that lasts for the compile.
template <typename Record>
Record* new_lasting_node(Op op, const BackendType* type = &types::none)
{
    auto* node = new (arena_alloc(sizeof(Record))) Record;
    node->op = op;
    node->type = type;
    return node;
}

// The value as the type holds it: cut to its width and extended by its sign.
int64_t wrap_to_type(int64_t value, const BackendType* type);
long double round_to_type(long double value, const BackendType* type);

BackendNode* make_constant_node(int64_t value, const BackendType* type = &types::int32);
BackendNode* make_real_node(long double value, const BackendType* type);
BackendNode* make_unary_node(Op op, const BackendType* type, BackendNode* operand);
BackendNode* make_binary_node(Op op, const BackendType* type, BackendNode* left, BackendNode* right);
BackendNode* make_indirect_node(const BackendType* type, BackendNode* pointer, int32_t offset = 0);
BackendNode* make_arg_cell(BackendNode* value, BackendNode* next);
BackendNode* make_scaled_node(BackendNode* node, int32_t factor);
BackendNode* make_store(BackendNode* target, BackendNode* value);
BackendNode* make_sequence(BackendNode* effects, BackendNode* value);

// The reference moved on by `index` times `factor` bytes.
BackendNode* make_indexed_node(BackendNode* reference, BackendNode* index, int32_t factor);

// What is left to evaluate when nobody wants the value; `Op::nothing` if that is nothing.
BackendNode* discard_value(BackendNode* node);

// Whether the node names a place in memory, or a variable that could have one, and not a mere value.
bool is_object(const BackendNode* node);

// The address of an object, which from then on has to stay in memory. A mere value is copied to a temporary first.
BackendNode* make_address_node(BackendNode* object);

// A conversion between arithmetic types; a constant is converted on the spot.
BackendNode* make_conversion_node(const BackendType* type, BackendNode* node);

// A part of an object. A reference is not wrapped but changed in place.
BackendNode* make_direct_ref(const BackendType* type, BackendNode* object, int32_t offset);

// Compares a floating or 64-bit value with zero; what fits a register is a condition as it is.
BackendNode* make_condition_value(BackendNode* value);

// A copy that shares the leaves.
BackendNode* copy_tree(BackendNode* tree);

void mark_address_taken(BackendNode* object);

// The variable or pool in which a reference lies; null when it is reached through a pointer.
Leaf* base_variable(BackendNode* reference);

// Whether the tree assigns, calls, touches something volatile, or computes a value that is needed again.
bool has_effects(const BackendNode* tree);

// Whether two trees compute the same thing in the same way. Says nothing of their effects.
bool same_tree(const BackendNode* first, const BackendNode* second);

// The leaf of a function or static object; it is made once.
Leaf* symbol_leaf_node(SymbolRecord* symbol);

// The leaf of a routine of the run-time library, by the name that the linker knows.
Leaf* runtime_helper_leaf(std::string_view name);

// Ends the compile after a failed consistency check: F1001 in the library, and on the console the place of the check.
[[noreturn]] void internal_error(const char* file = __builtin_FILE(), int line = __builtin_LINE());

} // namespace qz::backend
