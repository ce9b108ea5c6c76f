// What the declaration parsers hand to one another. Specifiers and declarators are plain values, so a declaration
// nested in another (a parameter, a cast, a class body) needs nothing saved. Only what `template` says about the
// declaration that follows it is global.
#pragma once

#include "compiler/core/base/state.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {

// The attributes of `__declspec`, and the keywords that mean the same.
enum class Attribute : uint8_t {
    pascal_class = 0x01,
    pascal_return = 0x02,
    naked = 0x10, // on a class: `novtable`
    imported = 0x20,
    pascal_implementation = 0x40,
    exported = 0x80,
};
QZ_FLAGS(Attribute);
using Attributes = Flags<Attribute>;

// The modifiers of the Windows dialect that were written at one place of a declaration.
struct ModifierWord {
    bool thread_storage = false;
    CallingConvention convention = CallingConvention::none;
    Attributes attributes;

    bool empty() const { return !thread_storage && convention == CallingConvention::none && attributes.empty(); }
};

// The specifiers that only a member declaration may have.
struct MemberSpecifiers {
    bool is_friend = false;
    bool is_virtual = false; // also with `dynamic`
    bool is_dynamic = false;
    bool is_explicit = false;
    bool is_property = false;
    bool hides_base = false;
};

struct DeclSpecifiers {
    TypeRecord* type = nullptr;             // null when a class or enum specifier failed
    TypeRecord* defined_type = nullptr;     // the class or enumeration whose body stood among the specifiers
    SymbolRecord* typedef_symbol = nullptr; // the name that gave the type, if one did
    SymbolKind storage_class = SymbolKind::none;
    Qualifiers qualifiers;
    ModifierWord modifiers;          // the keywords; they belong to the outermost level of each declarator
    ModifierWord declspec_modifiers; // what `__declspec` said; it belongs to each declared entity
    MemberSpecifiers member;
    bool thread_typedef = false; // the type is a typedef with thread-local storage
    bool implicit_int = false;   // nothing at all was said about the type
    bool static_inline = false;  // the storage class is `inline`, and `static` was given too
    bool extern_inline = false;
};

// Where a name was declared. All zero for what the compiler makes.
struct DeclarationPosition {
    uint32_t line = 0;
    uint32_t file = 0;
    uint32_t source_echo = 0; // where the listing's echo of the source stood
};

enum class ParameterForm : uint8_t { error = 0, prototype = 1, old_style = 2, variadic = 3 };

// A declarator together with the type that it makes of the specifiers.
struct Declarator {
    TypeRecord* type = nullptr; // null after a syntax error
    Qualifiers qualifiers = {}; // of the declared entity itself
    NameRecord* name = nullptr; // null for an abstract declarator
    DeclarationPosition position = {};
    ModifierWord modifiers = {}; // those that apply to the entity

    TypeRecord* qualifying_class = nullptr;
    ScopeRecord* qualifying_namespace = nullptr;
    bool via_alias = false;        // the namespace was named by an alias
    bool global_qualified = false; // the name began with `::`
    SpecialKind special_name = SpecialKind::none;
    TypeRecord* conversion_type = nullptr; // the target of a conversion function's name
    Qualifiers conversion_qualifiers = {};

    bool derives_function = false;    // a parameter list was written; otherwise a function type came from a typedef
    bool explicit_convention = false; // the function's calling convention was written
    bool has_default_arguments = false;
    Qualifiers member_qualifiers = {};        // written after the parameter list
    ParameterNode* identifier_list = nullptr; // the parameter names of an old-style definition
    int32_t dispid = 0;

    ParameterNode* property_indexes = nullptr; // of an array property
    ExprNode* new_array_count = nullptr;       // the first bound of a new-type-id; that array type has no count

    bool is_qualified() const { return qualifying_class || qualifying_namespace; }
};

struct DeclarationFlags {
    // Between a template parameter clause and the end of its declaration, class bodies included. This is the
    // syntax-only mode: names are entered, but nothing is laid out and no code or data is made.
    bool in_template_declaration = false;
    bool member_template = false;         // the clause stands in a class that is itself in a template declaration
    bool explicit_specialization = false; // after `template <>`
    bool explicit_instantiation = false;  // after `template` without a clause
    bool export_seen = false;

    // After a clause: the name now being read is the one that is declared, so a template-id in it takes its
    // parameters from the clause. The template parser sets it from lookahead_template_declaration(); the declaration
    // parsers set it for a declarator, and clear it when the name has been read.
    bool reading_declared_name = false;
    // The name is that of a class head, where a template-id declares a partial specialization and never chooses one.
    bool reading_class_head = false;
};

struct DeclarationState {
    DeclarationFlags flags;
};

extern DeclarationState declaration;

inline bool syntax_only()
{
    return declaration.flags.in_template_declaration;
}

} // namespace qz
