// The kinds of types and what each kind says about the target machine's values. The order matters: integer kinds
// ascend by rank, and each unsigned kind follows its signed partner.
#pragma once

#include "compiler/core/base/flags.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz {

enum class TypeKind : uint8_t {
    undefined = 0, // the type of an erroneous construct
    char_type = 1, // plain `char` in C++
    signed_char = 2,
    unsigned_char = 3,
    wchar_type = 4,
    short_type = 5,
    unsigned_short = 6,
    int_type = 7,
    unsigned_int = 8,
    long_type = 9,
    unsigned_long = 10,
    int64 = 11,
    unsigned_int64 = 12,
    float_type = 13,
    double_type = 14,
    long_double = 15,
    void_type = 16,
    near_pointer = 17, // every ordinary pointer and reference
    segment_pointer = 18,
    far_pointer = 19,
    far16_pointer = 20,
    array = 21,
    function = 22,
    class_type = 23, // struct, union or class
    enumeration = 24,
    member_pointer = 25,
    bool_type = 26,
    closure = 27,
    template_reference = 28, // X<T> with dependent arguments
    dependent_name = 29,     // T::name
    template_parameter = 30,
};

inline constexpr size_t type_kind_count = 31;

enum class TypeClass : uint8_t {
    integral = 0x01,
    floating = 0x02,
    pointer = 0x04,
    address = 0x08, // a pointer or a segment
    segment = 0x10,
    is_unsigned = 0x20,
    member_pointer = 0x80,
};
QZ_FLAGS(TypeClass);
using TypeClasses = Flags<TypeClass>;

struct TypeKindProperties {
    std::string_view name;
    TypeKind representation; // the kind that stands for all kinds with the same bits: `long` for `int`
    TypeKind width_class;    // a conversion to a lower class narrows
    uint8_t alignment;
    uint8_t size; // 0 where it is computed from the type
    TypeClasses classes;
};

namespace type_kind_table {

using enum TypeKind;
inline constexpr TypeClasses signed_integer = TypeClass::integral;
inline constexpr TypeClasses unsigned_integer = TypeClass::integral | TypeClass::is_unsigned;
inline constexpr TypeClasses floating = TypeClass::floating;
inline constexpr TypeClasses pointer = TypeClass::pointer | TypeClass::address;

inline constexpr TypeKindProperties entries[type_kind_count] = {
    {"undefined", undefined, undefined, 0, 0, unsigned_integer},
    {"char", char_type, char_type, 1, 1, signed_integer},
    {"signed char", char_type, char_type, 1, 1, signed_integer},
    {"unsigned char", unsigned_char, char_type, 1, 1, unsigned_integer},
    {"wchar_t", unsigned_short, short_type, 2, 2, unsigned_integer},
    {"short", short_type, short_type, 2, 2, signed_integer},
    {"unsigned short", unsigned_short, short_type, 2, 2, unsigned_integer},
    {"int", long_type, int_type, 4, 4, signed_integer},
    {"unsigned int", unsigned_long, int_type, 4, 4, unsigned_integer},
    {"long", long_type, int_type, 4, 4, signed_integer},
    {"unsigned long", unsigned_long, int_type, 4, 4, unsigned_integer},
    {"__int64", int64, int64, 8, 8, signed_integer},
    {"unsigned __int64", unsigned_int64, int64, 8, 8, unsigned_integer},
    {"float", float_type, float_type, 4, 4, floating},
    {"double", double_type, double_type, 8, 8, floating},
    {"long double", long_double, long_double, 8, 10, floating},
    {"void", void_type, void_type, 1, 0, {}},
    {"near", near_pointer, int_type, 4, 4, pointer},
    {"_seg", segment_pointer, int_type, 2, 2, TypeClass::address | TypeClass::segment},
    {"far", far_pointer, far_pointer, 4, 6, pointer},
    {"far16", far16_pointer, int_type, 4, 4, pointer},
    {"array [", array, array, 1, 0, {}},
    {"function returning ", function, function, 1, 0, {}},
    {"struct ", class_type, class_type, 4, 0, {}},
    {"enum ", enumeration, int_type, 4, 4, signed_integer},
    {"", member_pointer, undefined, 4, 0, TypeClass::member_pointer},
    {"bool", unsigned_char, char_type, 1, 1, unsigned_integer},
    {"closure", closure, undefined, 8, 0, {}},
    {"tmplref", template_reference, template_reference, 1, 0, {}},
    {"tmpldep", dependent_name, dependent_name, 1, 0, {}},
    {"tmplarg", template_parameter, template_parameter, 1, 0, {}},
};

} // namespace type_kind_table

constexpr const TypeKindProperties& type_kind_properties(TypeKind kind)
{
    return type_kind_table::entries[static_cast<size_t>(kind)];
}

constexpr uint32_t kind_size(TypeKind kind)
{
    return type_kind_properties(kind).size;
}
constexpr TypeClasses kind_classes(TypeKind kind)
{
    return type_kind_properties(kind).classes;
}
constexpr bool is_integral_kind(TypeKind kind)
{
    return kind_classes(kind).has(TypeClass::integral);
}
constexpr bool is_unsigned_kind(TypeKind kind)
{
    return kind_classes(kind).has(TypeClass::is_unsigned);
}
constexpr bool is_floating_kind(TypeKind kind)
{
    return kind_classes(kind).has(TypeClass::floating);
}
constexpr bool is_pointer_kind(TypeKind kind)
{
    return kind_classes(kind).has(TypeClass::pointer);
}

inline constexpr uint32_t target_pointer_size = 4;
inline constexpr uint32_t target_int_size = 4;

} // namespace qz
