// The pools that expression nodes come from, and the constructors. They check nothing: the language's rules are
// applied by sema/operators.h and its neighbours.
#pragma once

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/expr/tree/node.h"

#include <initializer_list>

namespace qz {

struct ExplicitArguments;

// Starts the expression state afresh, as an evaluation session does before its first expression.
void init_expr_node_pools();

// Gives up every node. Called between top-level declarations and after function bodies.
void reset_expr_node_pools();

// A copy of a text that lives as long as the nodes do, with a zero behind it.
std::string_view copy_text_to_node_pool(std::string_view text);

// A node with every field zero.
ExprNode* alloc_expr_node();

// A copy of one node that shares its operands.
ExprNode* copy_expr_node(const ExprNode* node);

// A copy of a symbol record: transient while a recorded body is precompiled, else in the saved region.
SymbolRecord* clone_symbol_record(const SymbolRecord* symbol);

// The node is dependent if an operand is; it gets no other flags.
ExprNode* make_expr_node(ExprKind kind, TypeRecord* type, ExprNode* left = nullptr, ExprNode* right = nullptr);

// (first, second) with the value of `second`. Either may be null, and the other is then the result.
ExprNode* make_sequence(ExprNode* first, ExprNode* second);

// (value, then) with the value of `value`. `then` may be null.
ExprNode* make_left_sequence(ExprNode* value, ExprNode* then);

// An unchecked O_ASG of the target's type.
ExprNode* make_assignment_node(ExprNode* target, ExprNode* value);

// An O_CAST to void, unless the expression is void already; and `(void)0`.
ExprNode* make_void_expr(ExprNode* expr);
ExprNode* make_void_constant();

// `offset` is the register number of an O_REG.
ExprNode* make_leaf_node(ExprKind kind, NodeFlags flags, TypeRecord* type, SymbolRecord* symbol, int32_t offset = 0);

// A leaf with the symbol's type and qualifiers.
ExprNode* make_symbol_leaf(SymbolRecord* symbol, ExprKind kind);

// The stand-in for the operand of an O_CAST_CPTR.
ExprNode* make_placeholder_node(TypeRecord* type);

ExprNode* make_bitfield_node(ExprNode* unit, TypeRecord* type, int width, int offset);

// A bit field of an enumeration keeps that type to the back end, which gives the field no sign when no enumerator is
// negative, so that every enumerator comes back as it was stored. Conversions wrap it instead of retyping it.
bool is_enumeration_field(const ExprNode* expr);

// The value is wrapped to the type; a 64-bit type gives an O_LCON.
ExprNode* make_int_constant(int64_t value, TypeRecord* type);
ExprNode* make_int_constant(int64_t value, TypeKind kind);
ExprNode* make_int_constant(int64_t value); // of type int
ExprNode* make_ldouble_constant(Extended10 value, TypeRecord* type);

ExprNode* make_error_node();

// Reports the message and returns an error node.
template <class... Arguments>
ExprNode* error_expr(Message message, const Arguments&... arguments)
{
    report_error(message, arguments...);
    return make_error_node();
}

// A type standing where an expression may: a template argument.
ExprNode* make_type_node(TypeRecord* type, Qualifiers qualifiers);

ExprNode* make_property_node(ExprNode* object, TypeRecord* naming_class, SymbolRecord* property);
ExprNode* make_field_node(TypeRecord* naming_class, SymbolRecord* member, NameRecord* name);

// O_OVL_SYM for the overload set that starts at `function`.
ExprNode* make_overload_node(SymbolRecord* function);

// Moves the `<...>` that was read after a function's name into the node for that name.
void attach_explicit_template_arguments(ExprNode* name);
ExplicitArguments explicit_template_arguments_of(const ExprNode* name);

// `function` on the object that `object` points to. With a naming class, its call is not virtual.
ExprNode* make_member_function_node(SymbolRecord* function, ExprNode* object, TypeRecord* object_class,
                                    TypeRecord* naming_class = nullptr, ExprKind selector = O_ARW);

ExprNode* make_member_call_node(SymbolRecord* function, ExprNode* object_address, ExprNode* arguments);

// `kind` is O_CLOSURE or O_OVL_CLS. `flags` may hold NodeFlag::non_virtual.
ExprNode* make_closure_node(ExprKind kind, SymbolRecord* method, ExprNode* object, NodeFlags flags = {});
ExprNode* make_null_closure(TypeRecord* closure_type);

ExprNode* make_memptr_constant_node(TypeRecord* type, SymbolRecord* member, MemberPointerConstant words = {});
ExprNode* make_param_binding_node(ExprNode* argument, SymbolRecord* parameter);
ExprNode* make_member_pointer_cast(ExprNode* operand, int32_t this_adjustment, int32_t vbase_offset);

enum class Guard : uint8_t { when_false, when_true };

// `condition ? (void)expr : (void)0`, or the same with the condition negated. Null for a null `expr`.
ExprNode* make_guarded_void_expr(Guard guard, ExprNode* expr, ExprNode* condition);

// Argument lists. A null list is empty.
ExprNode* prepend_call_argument(ExprNode* argument, ExprNode* arguments);
ExprNode* append_call_argument(ExprNode* argument, ExprNode* arguments);

inline ExprNode* make_argument_list(std::initializer_list<ExprNode*> arguments)
{
    ExprNode* list = nullptr;
    for (size_t index = arguments.size(); index-- > 0;)
        list = prepend_call_argument(arguments.begin()[index], list);
    return list;
}

// Makes `argument` the second element of a list that is not empty.
ExprNode* insert_call_argument(ExprNode* argument, ExprNode* arguments);

// The const and volatile of the object that a node stands for.
inline Qualifiers qualifiers_of(const ExprNode* node)
{
    return make_qualifiers(node->is_const(), node->is_volatile());
}
inline NodeFlags node_flags_of(Qualifiers qualifiers)
{
    return NodeFlags::from_bits(qualifiers.bits());
}

} // namespace qz
