// Making types, comparing them, and measuring them on the target machine.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {

struct TypeState {
    TypeRecord* basic_types[type_kind_count] = {};
    TypeRecord* distinct_char_type = nullptr; // plain `char` where it is a type of its own
    TypeRecord* wide_char_type = nullptr;     // of L'x'

    void visit_roots(RootVisitor& visit)
    {
        visit.pointers(basic_types);
        visit(distinct_char_type, wide_char_type);
    }
};

extern TypeState type_state;

// For the kinds up to `void`, and `bool` in C++. Plain `char` may be the same record as its signed or unsigned kin.
inline TypeRecord* basic_type(TypeKind kind)
{
    return type_state.basic_types[static_cast<size_t>(kind)];
}
inline TypeRecord* error_type()
{
    return basic_type(TypeKind::undefined);
}
inline TypeRecord* void_type()
{
    return basic_type(TypeKind::void_type);
}
inline TypeRecord* int_type()
{
    return basic_type(TypeKind::int_type);
}
inline TypeRecord* unsigned_type()
{
    return basic_type(TypeKind::unsigned_int);
}
inline TypeRecord* bool_type()
{
    return basic_type(TypeKind::bool_type);
}
inline TypeRecord* plain_char_type()
{
    return basic_type(TypeKind::char_type);
}
inline TypeRecord* wide_char_type()
{
    return type_state.wide_char_type;
}

void init_types();
// Again whenever -K changes.
void set_char_types();

// ---- Constructors. Each result is dependent when one of its components is.

enum class Indirection { pointer, reference };

// The shared pointer or reference type. Most callers want make_pointer_type() or make_reference_type().
TypeRecord* make_derived_type(TypeRecord* target, Qualifiers target_qualifiers, Indirection indirection,
                              PointerSegment segment, TypeKind kind = TypeKind::near_pointer);
// A pointer or reference like `model`, to another target.
TypeRecord* retarget_pointer_type(const TypeRecord* model, TypeRecord* target, Qualifiers target_qualifiers);

// A count of 0 is an array without a bound. Reports an incomplete element class and a size that overflows.
TypeRecord* make_array_type(TypeRecord* element, uint32_t count);
TypeRecord* make_function_type(TypeRecord* return_type, ParameterNode* parameters, CallingConvention convention,
                               FunctionFlags flags = {});
TypeRecord* make_enum_type();
// An incomplete class with an empty member table.
TypeRecord* make_struct_type(ClassTraits traits = {}, TypeFlags flags = {});
TypeRecord* make_closure_type(TypeRecord* function_pointer, TypeKind object_pointer_kind = TypeKind::near_pointer);
TypeRecord* make_member_pointer_type(TypeRecord* member_type, Qualifiers member_qualifiers, TypeRecord* owner,
                                     MemberPointerForm form);
// Also makes it the type of `parameter`, unless that is null. `own_parameters` are a template template parameter's.
TypeRecord* make_template_param_type(ParameterNode* parameter, ParameterNode* own_parameters = nullptr);
TypeRecord* make_template_ref_type(SymbolRecord* named_template, ParameterNode* arguments);

enum class DependentNameUse { value, type };
TypeRecord* make_dependent_type(TypeRecord* qualifier, NameRecord* name, DependentNameUse use);

// A new record equal to an array, function or member-pointer type, for the caller to alter.
TypeRecord* copy_type(const TypeRecord* type);

ParameterNode* new_parameter(TypeRecord* type, NameRecord* name = nullptr, Qualifiers qualifiers = {},
                             ParameterFlags flags = {});

// ---- Identity

enum class TypeMatch : uint8_t {
    exact = 0,
    may_add_qualifiers = 1,      // `a` may be `b` with qualifiers added where a pointer conversion can add them
    ignore_first_qualifiers = 2, // those of the outermost pointer's target; below that as may_add_qualifiers
    void_matches_char = 3,       // `void *` equals any pointer to characters
    ignore_qualifiers = 4,
};

bool same_type(const TypeRecord* a, const TypeRecord* b, TypeMatch match = TypeMatch::exact);
// Disregards `this`, so a member function can be compared with a pointer's target.
bool same_function_type(const TypeRecord* a, const TypeRecord* b);
// The evaluator may import a class twice; then only the name tells.
bool same_class_by_name(const TypeRecord* a, const TypeRecord* b);
// The same record, or in the evaluator the same name.
bool same_class_or_name(const TypeRecord* a, const TypeRecord* b);

// ---- Layout

// Builds the body of a class template's instance that has none yet. Any other type is left alone. Returns `type`.
TypeRecord* instantiate_on_demand(TypeRecord* type);

// Reports an incomplete class, and is 0 for it.
uint32_t type_size(TypeRecord* type);
// Reports an incomplete class once and gives it the size 1.
uint32_t object_size(TypeRecord* type);
uint32_t type_alignment(TypeRecord* type);
uint32_t member_pointer_size(const TypeRecord* type);
// The size of the value when it is passed: small integers count as `int`.
uint32_t value_size_by_kind(TypeRecord* type, TypeKind kind);

// Whether a function returns the type through a hidden pointer. A template kind is taken to be `dependent_size` bytes.
bool returned_in_memory(TypeRecord* type, uint32_t dependent_size = 0);
bool class_needs_memory_return(const TypeRecord* type);
// The type of the only data member of an `ostrelreturn` class; null for other classes, and after a message.
TypeRecord* ostrelreturn_value_type(TypeRecord* type);

// An array in far segments begins with filler bytes, so that no element straddles the end of the first segment.
struct HugeArrayLayout {
    uint32_t size = 0; // with the filler
    uint32_t filler = 0;
};

HugeArrayLayout huge_array_size(TypeRecord* array);

int32_t truncate_to_type(TypeKind kind, int32_t value);
// In C++ only non-static data members count.
bool class_has_member_flags(const TypeRecord* type, SymbolFlags flags);
bool class_is_empty(TypeRecord* type);

inline bool pushes_arguments_left_to_right(const TypeRecord* function)
{
    return function->convention != CallingConvention::cdecl_call && function->convention != CallingConvention::stdcall;
}

} // namespace qz
