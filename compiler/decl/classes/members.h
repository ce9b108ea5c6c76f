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

// Makes the symbol with the current access and enters it. Null for an implicit member that the class declares itself.
SymbolRecord* declare_member(const MemberDescription& description);

// A typedef, tag or enumerator. It must not have the name of the class.
SymbolRecord* declare_named_member(SymbolKind kind, SymbolFlags flags, TypeRecord* type, NameRecord* name);

// For a symbol made elsewhere: appends it to the member list, and enters it in the member table or, if it overloads
// another member, on that one's chain. Nothing is checked.
void enter_member(SymbolRecord* member);

void declare_static_data_member(const Declarator& declarator, SymbolFlags flags);
void declare_nonstatic_data_member(const DeclSpecifiers& specifiers, const Declarator& declarator, SymbolFlags flags);

// The constant after `:`, or nothing if it is none. A type that is not integral becomes `int`. `name` may be null.
std::optional<uint32_t> parse_bit_field_width(TypeRecord*& type, NameRecord* name);

} // namespace qz
