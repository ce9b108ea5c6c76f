// How the values of integer types are represented. Enumerations, `bool`, `wchar_t` and plain `char` are types of
// their own to the language, but each computes like one of the ordinary integer kinds.
#pragma once

#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/type.h"

namespace qz {

// The ordinary integer kind that the type computes like; for any other type, its own kind.
inline TypeKind value_kind(const TypeRecord* type)
{
    switch (TypeKind kind = type->is_enum() ? type->underlying()->kind : type->kind) {
    case TypeKind::char_type: return CONFIG.unsigned_char ? TypeKind::unsigned_char : TypeKind::signed_char;
    case TypeKind::bool_type: return TypeKind::unsigned_char;
    case TypeKind::wchar_type: return TypeKind::unsigned_short;
    default: return kind;
    }
}

// The size of a scalar; 0 for other types.
inline uint32_t value_size(const TypeRecord* type)
{
    return kind_size(value_kind(type));
}

// Addresses count as unsigned.
inline bool has_unsigned_values(const TypeRecord* type)
{
    return kind_classes(value_kind(type)).has_any(TypeClass::is_unsigned | TypeClass::address);
}

inline bool is_address_type(const TypeRecord* type)
{
    return kind_classes(type->kind).has(TypeClass::address);
}

// `value` cut to the width of an integer or pointer type, and extended again by the type's signedness.
inline int64_t wrap_to_type(int64_t value, const TypeRecord* type)
{
    bool is_unsigned = has_unsigned_values(type);
    switch (value_size(type)) {
    case 1: return is_unsigned ? int64_t{static_cast<uint8_t>(value)} : static_cast<int8_t>(value);
    case 2: return is_unsigned ? int64_t{static_cast<uint16_t>(value)} : static_cast<int16_t>(value);
    case 4: return is_unsigned ? int64_t{static_cast<uint32_t>(value)} : static_cast<int32_t>(value);
    default: return value;
    }
}

// Whether every value of the integer type `narrow` is also one of `wide`.
inline bool holds_all_values_of(const TypeRecord* wide, const TypeRecord* narrow)
{
    if (has_unsigned_values(wide) == has_unsigned_values(narrow))
        return value_size(wide) >= value_size(narrow);
    return has_unsigned_values(narrow) && value_size(wide) > value_size(narrow);
}

} // namespace qz
