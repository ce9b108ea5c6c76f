// Overload resolution, and the search for user-defined conversions. An ambiguity sets `expr_state.ambiguity_found`
// and gives null; callers then make an error node without a second message.
#pragma once

#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/tree/node.h"

namespace qz {

// The families of built-in types that a class operand may be converted to.
enum class BuiltinCategory : uint16_t {
    integral = 0x1,
    floating = 0x2,
    pointer = 0x4,
    member_pointer = 0x80,
    lvalue = 0x8000, // only conversions to a reference to non-const qualify
};
QZ_FLAGS(BuiltinCategory);
using BuiltinMask = Flags<BuiltinCategory>;

inline constexpr BuiltinMask arithmetic_categories = BuiltinCategory::integral | BuiltinCategory::floating;
inline constexpr BuiltinMask scalar_categories = arithmetic_categories | BuiltinCategory::pointer;

// The best function of the set for these arguments. `object_type` is the pointer to the object of a member call, or
// null. Reports an ambiguity, and that nothing matches.
SymbolRecord* resolve_call_overload(TypeRecord* object_type, ExprNode* arguments, SymbolRecord* set);
SymbolRecord* resolve_call_overload_quiet(TypeRecord* object_type, ExprNode* arguments, SymbolRecord* set);

// The conversion function or converting constructor that makes a `target` of `source`, or null.
SymbolRecord* find_user_conversion(Report report, ExprNode* source, TypeRecord* target);

// The conversion function from a class object to any built-in type of the mask, or null.
SymbolRecord* find_builtin_conversion(Report report, ExprNode* source, BuiltinMask mask);

enum class CopySource : uint8_t { any, const_object };

// Reports and returns false unless the class has an accessible copy constructor.
bool check_copy_constructor(CopySource source, TypeRecord* class_type);

} // namespace qz
