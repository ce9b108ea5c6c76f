// The type record. Basic types exist once per compile, and pointers and references are shared, so equal ones have the
// same address. Every other type is made afresh and compared with same_type(). A class keeps its own data in a
// ClassInfo. Every predicate may be asked of a type of any kind.
#pragma once

#include "compiler/decl/symbols/class_type.h"
#include "compiler/decl/symbols/parameter.h"
#include "compiler/decl/symbols/type_kind.h"

namespace qz {

enum class TypeFlag : uint16_t {
    template_related = 0x01, // a template, a partial specialization or an instance; never cleared
    dependent = 0x02,        // depends on a template parameter
    instantiation_failed = 0x04,
    primary_template = 0x08,
    declared_as_template = 0x10,   // a class first declared inside a template declaration
    anonymous_member = 0x20,       // an anonymous union of a class template; each instance merges its members
    being_defined = 0x40,          // a class instance whose body is being built
    reference = 0x100,             // a pointer kind that is a reference
    far_code = 0x200,              // a pointer to a far member function
    declared_in_prototype = 0x400, // an enumeration declared in a parameter list
    names_type = 0x800,            // a dependent name known to be a type, as after `typename`
    open_array = 0x1000,           // an array written without a bound
};
QZ_FLAGS(TypeFlag);
using TypeFlags = Flags<TypeFlag>;

enum class FunctionFlag : uint16_t {
    is_far = 0x0001,
    pascal_return = 0x0002, // the `ostrelreturn` attribute
    variadic = 0x0004,
    no_prototype = 0x0008,
    naked = 0x0010,
    imported = 0x0020,
    is_near = 0x0040, // set by make_function_type_default()
    exported = 0x0080,
    returns_const = 0x0400,
    returns_volatile = 0x0800,
    const_member = 0x2000, // in a typedef of a function type
    volatile_member = 0x4000,
};
QZ_FLAGS(FunctionFlag);
using FunctionFlags = Flags<FunctionFlag>;

inline constexpr FunctionFlags function_form_flags =
    FunctionFlag::is_far | FunctionFlag::variadic | FunctionFlag::is_near;
inline constexpr FunctionFlags function_return_qualifiers =
    FunctionFlag::returns_const | FunctionFlag::returns_volatile;
inline constexpr FunctionFlags function_member_qualifiers = FunctionFlag::const_member | FunctionFlag::volatile_member;
// What two function types must agree in to be the same type, and two declarations to be of the same function.
inline constexpr FunctionFlags function_identity_flags =
    function_form_flags | function_return_qualifiers | function_member_qualifiers;
// What an overrider must share with the function that it overrides.
inline constexpr FunctionFlags function_override_flags = function_identity_flags | FunctionFlag::no_prototype;
// The attributes that a definition adds to the type of an earlier declaration.
inline constexpr FunctionFlags function_attribute_flags =
    FunctionFlag::pascal_return | FunctionFlag::naked | FunctionFlag::imported | FunctionFlag::exported;

// The segment register that a near pointer is relative to.
enum class PointerSegment : uint8_t { none = 0, es = 1, cs = 2, ss = 3, ds = 4 };

// How much a member pointer must be able to say about the way from an object to its member.
enum class MemberPointerForm : uint8_t { none = 0, single = 1, multiple = 2, general = 3 };

// One type of an exception specification. `throw()` is a single entry without a type.
struct ExceptionSpecNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::exception_spec;

    ExceptionSpecNode* next = nullptr;
    TypeRecord* type = nullptr;
    Qualifiers qualifiers;

    void visit_pointers(PointerVisitor& visit) { visit(next, type); }
};

struct TypeRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::type;

    TypeKind kind = TypeKind::undefined;
    Qualifiers target_qualifiers; // pointers, references and member pointers: those of what is pointed to
    TypeFlags flags;
    uint32_t debug_index = 0;

    // What the type is built on: the target of a pointer, reference or member pointer, the element of an array, the
    // result of a function, the underlying type of an enumeration, the function pointer of a closure, the qualifier of
    // a dependent name.
    TypeRecord* base = nullptr;
    TypeRecord* first_derived = nullptr; // the pointer and reference types made to this type so far
    TypeRecord* next_derived = nullptr;

    // Class, enumeration: its name (null for an unnamed enumeration). Template reference: the template. Dependent name:
    // the member that it was last resolved to. Closure: the typedef that named its result type.
    SymbolRecord* tag = nullptr;
    ClassInfo* class_info = nullptr;     // null unless this is a class
    SymbolRecord* enumerators = nullptr; // through `next_enumerator`
    TypeRecord* member_class = nullptr;  // of a member pointer

    // Function: its parameters, hidden ones first. Template reference: its arguments. Template template parameter: its
    // own parameters.
    ParameterNode* parameters = nullptr;
    ExceptionSpecNode* exception_spec = nullptr;
    ParameterNode* template_parameter = nullptr; // the parameter that this type, or this array's bound, stands for
    NameRecord* name = nullptr;                  // of a dependent name
    TypeRecord* conversion_type = nullptr;       // of a dependent name that is a conversion function's
    SavedTokens* bound_tokens = nullptr;         // an array bound that depends on template parameters
    const char* closure_signature = nullptr;     // saved text of `count` bytes: the parameters as published

    uint32_t size = 0;  // of a class; 0 while it is incomplete. For other types see type_size().
    uint32_t count = 0; // elements of an array; 0 when not given
    FunctionFlags function_flags;
    CallingConvention convention = CallingConvention::none;
    PointerSegment segment = PointerSegment::none;
    MemberPointerForm member_pointer_form = MemberPointerForm::none;
    TypeKind object_pointer_kind = TypeKind::undefined; // of a closure: near or far

    bool is_error() const { return kind == TypeKind::undefined; }
    bool is_void() const { return kind == TypeKind::void_type; }
    bool is_bool() const { return kind == TypeKind::bool_type; }
    bool is_array() const { return kind == TypeKind::array; }
    bool is_function() const { return kind == TypeKind::function; }
    bool is_class() const { return kind == TypeKind::class_type; }
    bool is_enum() const { return kind == TypeKind::enumeration; }
    bool is_closure() const { return kind == TypeKind::closure; }
    bool is_member_pointer() const { return kind == TypeKind::member_pointer; }
    bool is_basic() const { return kind <= TypeKind::void_type || is_bool(); }
    bool is_character() const { return kind >= TypeKind::char_type && kind <= TypeKind::unsigned_char; }
    bool is_int64() const { return kind == TypeKind::int64 || kind == TypeKind::unsigned_int64; }
    // Enumerations, `bool` and the error type count as integral.
    bool is_integral() const { return is_integral_kind(kind); }
    bool is_unsigned() const { return is_unsigned_kind(kind); }
    bool is_floating() const { return is_floating_kind(kind); }
    bool is_arithmetic() const { return is_integral() || is_floating(); }
    bool is_pointer_or_reference() const { return is_pointer_kind(kind); }
    bool is_pointer() const { return is_pointer_kind(kind) && !is_reference(); }
    bool is_reference() const { return flags.has(TypeFlag::reference); }
    bool is_function_pointer() const { return is_pointer() && base->is_function(); }
    bool is_member_function_pointer() const { return is_member_pointer() && base->is_function(); }

    // A template reference, a dependent name or a template parameter.
    bool is_template_kind() const { return kind >= TypeKind::template_reference; }
    bool is_dependent() const { return flags.has(TypeFlag::dependent); }
    bool is_template_related() const { return flags.has(TypeFlag::template_related); }
    // The type of a class template, a partial specialization or a function template.
    bool is_template() const { return is_template_related() && is_dependent(); }
    bool is_template_instance() const { return is_template_related() && !is_dependent(); }

    TypeRecord* element() const { return base; }
    TypeRecord* return_type() const { return base; }
    TypeRecord* underlying() const { return base; }

    bool is_variadic() const { return function_flags.has(FunctionFlag::variadic); }
    bool has_prototype() const { return !function_flags.has(FunctionFlag::no_prototype); }
    Qualifiers return_qualifiers() const
    {
        return make_qualifiers(function_flags.has(FunctionFlag::returns_const),
                               function_flags.has(FunctionFlag::returns_volatile));
    }
    Qualifiers member_qualifiers() const
    {
        return make_qualifiers(function_flags.has(FunctionFlag::const_member),
                               function_flags.has(FunctionFlag::volatile_member));
    }

    // These answer false or null for a type that is not a class, and instantiate nothing.
    bool has_trait(ClassTrait trait) const { return class_info && class_info->traits.has(trait); }
    bool has_model(ClassModel model) const { return class_info && class_info->model.has(model); }
    bool is_union() const { return has_trait(ClassTrait::is_union); }
    bool has_constructors() const { return has_trait(ClassTrait::has_constructors); }
    bool has_destructor() const { return has_trait(ClassTrait::has_destructor); }
    bool has_virtual_bases() const { return has_trait(ClassTrait::has_virtual_bases); }
    bool is_abstract() const { return has_trait(ClassTrait::abstract); }
    bool is_polymorphic() const { return has_trait(ClassTrait::polymorphic); }
    bool is_pascal_class() const { return has_model(ClassModel::pascal_class); }
    SymbolRecord* members() const { return class_info ? class_info->members : nullptr; }
    ClassBaseNode* bases() const { return class_info ? class_info->bases : nullptr; }
    ClassBaseNode* virtual_bases() const { return class_info ? class_info->virtual_bases : nullptr; }
    ScopeRecord* class_scope() const { return class_info ? class_info->scope : nullptr; }
    const TemplateLinks& links() const
    {
        return class_info && class_info->template_links ? *class_info->template_links : no_template_links;
    }

    void visit_pointers(PointerVisitor& visit)
    {
        visit(base, first_derived, next_derived, tag, class_info, enumerators, member_class, parameters, exception_spec,
              template_parameter, name, conversion_type, bound_tokens, closure_signature);
    }
};

constexpr FunctionFlags return_qualifier_flags(Qualifiers qualifiers)
{
    return (qualifiers.has(Qualifier::is_const) ? FunctionFlags{FunctionFlag::returns_const} : FunctionFlags{}) |
           (qualifiers.has(Qualifier::is_volatile) ? FunctionFlags{FunctionFlag::returns_volatile} : FunctionFlags{});
}

constexpr FunctionFlags member_qualifier_flags(Qualifiers qualifiers)
{
    return (qualifiers.has(Qualifier::is_const) ? FunctionFlags{FunctionFlag::const_member} : FunctionFlags{}) |
           (qualifiers.has(Qualifier::is_volatile) ? FunctionFlags{FunctionFlag::volatile_member} : FunctionFlags{});
}

// The innermost element type of an array; any other type itself.
inline TypeRecord* strip_arrays(TypeRecord* type)
{
    while (type->is_array())
        type = type->base;
    return type;
}

inline TypeRecord* strip_reference(TypeRecord* type)
{
    return type->is_reference() ? type->base : type;
}

// How many innermost elements an array has; 1 for any other type.
inline uint32_t total_element_count(const TypeRecord* type)
{
    uint32_t count = 1;
    for (; type->is_array(); type = type->base)
        count *= type->count;
    return count;
}

} // namespace qz
