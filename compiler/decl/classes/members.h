// Makes the members of the class being defined.
#pragma once

#include "compiler/decl/classes/class_context.h"

#include <optional>

namespace qz {

struct MemberDescription {
    NameRecord* name;
    TypeRecord* type;
    SymbolKind kind = SymbolKind::member;
    SymbolFlags flags = {};
    MemberFlags member_flags = {};
    SpecialKind special_kind = SpecialKind::none;
};

// A symbol with the current access that is not entered anywhere yet.
SymbolRecord* make_member(const MemberDescription& description);

// Makes the symbol and enters it. Null for an implicit member that the class declares itself.
SymbolRecord* declare_member(const MemberDescription& description);

// Reports a member that is named like its class, and then answers the blank name.
NameRecord* checked_member_name(NameRecord* name);

// A typedef, tag or enumerator. It must not have the name of the class.
SymbolRecord* declare_named_member(SymbolKind kind, SymbolFlags flags, TypeRecord* type, NameRecord* name);

// For a symbol made elsewhere: appends it to the member list, and enters it in the member table or, if it overloads
// another member, on that one's chain. Nothing is checked.
void enter_member(SymbolRecord* member);

// The same without the member list.
void enter_member_name(TypeRecord* class_type, SymbolRecord* member);

// The flags that a member takes from its own modifiers and from those of its class.
SymbolFlags member_symbol_flags(const Declarator& declarator);

// Whether the class being defined stands in a function.
bool in_local_class();

void declare_static_data_member(const Declarator& declarator);
void declare_nonstatic_data_member(const DeclSpecifiers& specifiers, const Declarator& declarator);

// From the token after the `:`. The declarator may have no name.
void declare_bit_field(const DeclSpecifiers& specifiers, Declarator& declarator);

// The constant after `:`, or nothing if it is none. A type that is not integral becomes `int`. `name` may be null.
std::optional<uint32_t> parse_bit_field_width(TypeRecord*& type, NameRecord* name);

} // namespace qz
