// The symbol record: one declared name. There is a single record type for every kind of symbol; the fields that a kind
// has no use for stay zero, so any field may be read of any symbol.
#pragma once

#include "compiler/decl/symbols/type.h"

#include <string_view>

namespace qz {

namespace backend {
struct BackendNode;
}

struct LabelInfo;
struct ObjectName;
struct ReferenceList;

// What a symbol is. The same codes stand for the storage class written in a declaration.
enum class SymbolKind : uint8_t {
    none = 0,
    global = 1,       // defined here, with external linkage
    external = 2,     // declared, not defined here
    file_static = 3,  // internal linkage; `static` as a storage class
    local_static = 4, // also compiler-made static objects
    automatic = 5,
    parameter = 6,
    template_parameter = 7, // a name in a parameter list; `parameter` is its node
    pseudo_register = 8,    // `_EAX`; in the evaluator a register variable
    typedef_name = 9,
    named_constant = 10, // a `const` object with a known `value`; `target` is the object itself
    intrinsic = 11,
    tag = 12,
    register_keyword = 14, // storage class only
    member = 15,           // a data member or member function, static or not
    enumerator = 16,
    label = 17,
    anonymous_union_member = 18, // lies at offset `value` in the union object `target`
    inline_keyword = 19,
    namespace_name = 20,
    using_declaration = 21,
    mutable_keyword = 22, // storage class only
};

// How messages spell a storage class; empty for a kind that is none.
std::string_view storage_class_name(SymbolKind kind);

enum class NameSpace : uint8_t {
    ordinary = 0,
    tag = 1,           // classes, enumerations, class templates and namespaces
    hidden_extern = 2, // declared only by an `extern` in a block, so far
    label = 3,
    namespaces = 4, // only as the argument of a lookup
};

enum class SymbolFlag : uint64_t {
    is_const = 0x1, // for a member function: of `this`
    is_volatile = 0x2,
    is_near = 0x4,
    is_register = 0x8, // declared `register`
    is_far = 0x10,
    defined = 0x20,  // has its body or storage in this unit; a parameter of an inline function: is assigned to
    assigned = 0x40, // given a value; a label: placed
    used = 0x80,
    address_taken = 0x100,
    class_member = 0x200, // `owner` is its class
    pascal_name = 0x400,
    communal = 0x800,
    exported = 0x1000,
    fastcall_name = 0x2000,
    virtual_segment = 0x4000,     // has, or may be given, a segment that the linker merges with its namesakes (-V?)
    compiler_made = 0x8000,       // no redeclaration search, no warning that it is unused
    forwarding = 0x10000,         // lookup answers with `target`
    using_member = 0x20000,       // stands for the base member `target`
    describes_pointer = 0x100000, // a type descriptor of a pointer type
    thread_storage = 0x200000,
    no_underscore = 0x400000,
    member_function_type = 0x800000, // a member whose type is a function type
    imported = 0x1000000,
    c_linkage = 0x2000000,
    explicit_specialization = 0x4000000,
    obsolete = 0x8000000,
    instantiated = 0x10000000,
    template_member = 0x20000000,      // a member of a class template or of an instance
    declared_in_template = 0x40000000, // made in syntax-only mode
    plain_name = 0x80000000,           // named without class or namespace, in messages and in link names

    c_inline = 1ull << 32,                // a C function declared `inline`
    in_register = 1ull << 33,             // the back end keeps it in the register `segment`
    frame_alias = 1ull << 34,             // shares the storage of another automatic, as an exception object does
    label_past_initializer = 1ull << 36,  // a goto from outside its block would bypass an initialization
    label_in_handler = 1ull << 37,        // lies in a try block or handler that has closed
    alias = 1ull << 38,                   // a block's or using-declaration's entry, or a lookup's copy, for `target`
    found_through_directive = 1ull << 39, // a lookup's copy of a function of a nominated namespace
    on_global_list = 1ull << 40,
    explicit_value = 1ull << 41,  // an enumerator with an initializer
    predeclared = 1ull << 42,     // the run-time library's `operator new` and `operator delete`
    instance_queued = 1ull << 43, // waits in the queue of pending template instances
    on_object_list = 1ull << 44,  // the object writer has it on its list of symbols
    names_instance = 1ull << 56,  // a friend of a class template that is written `f<...>`
    reported_unused = 1ull << 56, // the two warnings that an automatic variable gets only once
    reported_undefined = 1ull << 57,
};
QZ_FLAGS(SymbolFlag);
using SymbolFlags = Flags<SymbolFlag>;

inline constexpr SymbolFlags symbol_qualifier_flags = SymbolFlag::is_const | SymbolFlag::is_volatile;

constexpr SymbolFlags qualifier_flags(Qualifiers qualifiers)
{
    return (qualifiers.has(Qualifier::is_const) ? SymbolFlags{SymbolFlag::is_const} : SymbolFlags{}) |
           (qualifiers.has(Qualifier::is_volatile) ? SymbolFlags{SymbolFlag::is_volatile} : SymbolFlags{});
}

constexpr Qualifiers qualifiers_of(SymbolFlags flags)
{
    return make_qualifiers(flags.has(SymbolFlag::is_const), flags.has(SymbolFlag::is_volatile));
}

// The flags of class members. Those about bodies serve functions outside classes too.
enum class MemberFlag : uint32_t {
    compiler_generated = 0x4, // an implicit member, the table pointer, the holder of an anonymous union
    is_static = 0x8,
    has_body = 0x10,         // inline: its body is recorded or implicit
    inline_candidate = 0x20, // calls may be expanded
    queued = 0x40,           // its out-of-line body has been asked for
    member_function = 0x80,
    thunk = 0x100,
    is_mutable = 0x400,
    pure = 0x800,
    first_of_anonymous = 0x2000,
    from_anonymous = 0x4000, // merged from an anonymous union or struct
    later_overload = 0x8000,
    described = 0x10000, // the debug information has it
    is_virtual = 0x20000,
    is_explicit = 0x40000,
    property = 0x80000,
    published = 0x100000,
    automated = 0x200000,
    hides_base = 0x400000,
    dynamic = 0x800000,
    precompiled = 0x1000000,          // the recorded body has had its first, code-less parse
    defaults_recorded = 0x2000000,    // default arguments wait for the end of the class
    initialized_in_class = 0x4000000, // a static data member
    cannot_generate = 0x8000000,      // an implicit member that its bases or members forbid
};
QZ_FLAGS(MemberFlag);
using MemberFlags = Flags<MemberFlag>;

enum class Language : uint8_t { none = 0, c = 1, cxx = 2, pascal = 3 };

enum class SpecialKind : uint8_t { none = 0, operator_function = 1, conversion = 2, constructor = 3, destructor = 4 };

enum class ImplicitMember : uint8_t { default_constructor = 0, copy_constructor = 1, destructor = 2, assignment = 3 };

inline constexpr int16_t no_segment = -1;
inline constexpr int16_t first_virtual_segment = 0x4000;
inline constexpr uint16_t temporary_file_index = 0xFEDC;

struct SymbolRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::symbol;

    SymbolRecord* chain = nullptr; // the next symbol of its name, of its member-table bucket or of its block
    NameRecord* name = nullptr;
    TypeRecord* type = nullptr; // null for an intrinsic that has not been declared
    SymbolFlags flags;
    uint32_t scope_id = 0; // of the file, namespace or class scope that declared it
    SymbolKind kind = SymbolKind::none;
    NameSpace name_space = NameSpace::ordinary;
    // Its storage's segment; from `first_virtual_segment` up a virtual segment. With `in_register` the register.
    int16_t segment = 0;
    // A member's offset, a constant's value, a register's or intrinsic's number, a temporary's or parameter's number
    // until the back end replaces it by a frame offset; for other objects what the back end assigns.
    int32_t value = 0;
    MemberFlags member_flags;

    // What this entry stands for: see `alias`, `forwarding` and `using_member`; the object behind a named constant or
    // an anonymous union's member; the namespace behind a namespace alias.
    SymbolRecord* target = nullptr;
    SymbolRecord* next_global = nullptr; // in the global symbol list
    SymbolRecord* next_member = nullptr;
    SymbolRecord* next_overload = nullptr;
    SymbolRecord* next_enumerator = nullptr;
    ScopeRecord* namespace_scope = nullptr; // the namespace that declared it; null at file scope
    TypeRecord* owner = nullptr;            // the class of a member
    // The scope that it opens or needs: a namespace's own; the class scope in which a friend function was defined.
    ScopeRecord* inner_scope = nullptr;
    SavedTokens* recorded_tokens = nullptr; // a body, initializer, bit width, enumerator value or property specifiers
    PropertyRecord* property = nullptr;
    ParameterNode* parameter = nullptr; // of a template parameter
    TemplateLinks* template_links = nullptr;
    ReferenceList* references = nullptr; // for the browser

    // These point outside the saved region, and are null in whatever a precompiled header holds.
    ObjectName* object_name = nullptr;    // the back end's name record
    backend::BackendNode* leaf = nullptr; // the back end's node for it
    LabelInfo* label = nullptr;           // the statement parser's record of a label

    uint32_t line = 0;           // of the declaration; the number of a temporary
    uint32_t option_context = 0; // under which the recorded tokens are compiled; 0 when none
    int32_t dispid = 0;
    uint32_t debug_symbol = 0; // in the evaluator: the debug symbol that it was imported from
    uint16_t file_index = 0;
    int16_t virtual_index = 0; // 0 not virtual; a table slot's byte offset plus 1; negative for a dynamic method
    uint16_t use_count = 0;    // of a parameter in an inline body
    uint8_t bit_offset = 0;
    uint8_t bit_width = 0; // 0 unless it is a bit field
    Access access = Access::none;
    Language language = Language::none; // `none` counts as C++
    SpecialKind special_kind = SpecialKind::none;
    ImplicitMember implicit_member = ImplicitMember::default_constructor; // with `compiler_generated`

    bool has(SymbolFlag flag) const { return flags.has(flag); }
    bool has(MemberFlag flag) const { return member_flags.has(flag); }
    Qualifiers qualifiers() const { return qualifiers_of(flags); }

    bool is_function() const { return type && type->is_function() && !is_typedef(); }
    bool is_typedef() const { return kind == SymbolKind::typedef_name; }
    bool is_tag() const { return kind == SymbolKind::tag; }
    bool is_namespace() const { return kind == SymbolKind::namespace_name; }
    bool is_temporary() const { return file_index == temporary_file_index; }
    bool is_automatic() const { return kind == SymbolKind::automatic || kind == SymbolKind::parameter; }
    // An object or function declared at file or namespace level.
    bool has_linkage() const { return kind >= SymbolKind::global && kind <= SymbolKind::file_static; }
    bool has_static_storage() const { return kind >= SymbolKind::global && kind <= SymbolKind::local_static; }
    bool has_virtual_segment() const { return segment >= first_virtual_segment; }

    // Declared in a class: also its typedefs, tags, enumerators and constants.
    bool is_class_member() const { return kind == SymbolKind::member || has(SymbolFlag::class_member); }
    bool is_member_function() const { return kind == SymbolKind::member && type->is_function(); }
    bool is_static_member() const { return has(MemberFlag::is_static); }
    // A non-static data member or a property.
    bool is_data_member() const { return kind == SymbolKind::member && !type->is_function() && !is_static_member(); }
    bool is_bit_field() const { return bit_width != 0; }
    bool is_property() const { return has(MemberFlag::property); }
    bool is_virtual() const { return virtual_index != 0; }
    bool is_pure() const { return has(MemberFlag::pure); }
    bool is_constructor() const { return special_kind == SpecialKind::constructor; }
    bool is_destructor() const { return special_kind == SpecialKind::destructor; }
    bool is_conversion() const { return special_kind == SpecialKind::conversion; }

    // The record that owns the storage: a named constant's object, otherwise this one.
    SymbolRecord* storage() { return kind == SymbolKind::named_constant && target ? target : this; }
    const SymbolRecord* storage() const { return kind == SymbolKind::named_constant && target ? target : this; }
    // Of a symbol that is not a class; for a class ask its type.
    const TemplateLinks& links() const { return template_links ? *template_links : no_template_links; }

    void visit_pointers(PointerVisitor& visit)
    {
        visit(chain, name, type, target, next_global, next_member, next_overload, next_enumerator, namespace_scope,
              owner, inner_scope, recorded_tokens, property, parameter, template_links, references);
    }
};

} // namespace qz
