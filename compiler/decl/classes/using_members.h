// The using-declarations and access declarations that name a base's member in the class being defined.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

enum class MemberImport : uint8_t { access_declaration, using_declaration };

// From `using` to the `;`.
void parse_class_using_declaration();

// From a qualified name that has been folded into the current token to the `;`.
void parse_access_declaration(MemberImport form);

// Makes an entry with the current access for each member of that name. `conversion_type` is null for other names.
void declare_using_member(MemberImport form, NameRecord* name, TypeRecord* conversion_type, TypeRecord* base);

} // namespace qz
