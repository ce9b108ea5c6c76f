// Conversions between types. `convert_expression` applies the language's rules; `cast_expression` is the mechanical
// step below it, which folds constants and adds an O_CAST where the representation changes.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

enum class ConversionFlag : uint8_t {
    is_explicit = 0x1,
    no_user_conversion = 0x2,
    direct_initialization = 0x4,
    allow_inaccessible_base = 0x8,
};
QZ_FLAGS(ConversionFlag);
using ConversionFlags = Flags<ConversionFlag>;

// Both may retype the node that they are given.
ExprNode* cast_expression(TypeRecord* type, ExprNode* expr);
ExprNode* convert_expression(ConversionFlags flags, TypeRecord* type, ExprNode* expr);

inline ExprNode* convert_implicitly(TypeRecord* type, ExprNode* expr)
{
    return convert_expression({}, type, expr);
}

inline ExprNode* convert_explicitly(TypeRecord* type, ExprNode* expr)
{
    return convert_expression(ConversionFlag::is_explicit, type, expr);
}

// A cast written in the source, in any notation. A reference result is dereferenced.
ExprNode* make_explicit_cast(TypeRecord* type, Qualifiers qualifiers, ExprNode* expr);

// A temporary of the class, built by `constructor` or else by the constructor that suits the arguments.
ExprNode* construct_temporary(TypeRecord* class_type, ExprNode* arguments, SymbolRecord* constructor = nullptr);

// What a C++ name stands for where a value is needed: a member is reached through `this`, and a reference is followed.
// An overload set and a member function that is not called are reported.
ExprNode* resolve_to_value(ExprNode* expr);

// The address of a string literal, which may lose its `const`.
bool is_string_literal_address(const ExprNode* expr);

// Moves a member pointer to another class. A null constant stays null.
ExprNode* convert_member_pointer(TypeRecord* target, int32_t vbase_offset, int32_t this_adjustment, ExprNode* expr);

// Both return an error node.
ExprNode* report_cannot_convert(ConversionFlags flags, TypeRecord* type, ExprNode* expr);
ExprNode* report_ambiguous_overload(ExprNode* overloaded_name);

bool is_near_pointer_pair(const TypeRecord* target, const TypeRecord* source);

// Whether a pointer converts implicitly without a change of address.
bool pointer_convertible(TypeRecord* target, const ExprNode* expr);

// The rough test that C applies to an argument before it converts it.
bool is_assignable_from(TypeRecord* type, const ExprNode* expr);

} // namespace qz
