// Which member a name denotes in a class and its bases, and small questions about the bases of a class.
#pragma once

#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/type.h"

namespace qz {

enum class Report : uint8_t { no, yes };

// Null if there is none. An ambiguity sets `expr_state.ambiguity_found`, which is cleared otherwise.
SymbolRecord* lookup_member(Report report, TypeRecord* class_type, NameSpace name_space, NameRecord* name);

// An ordinary name, with ambiguities reported.
SymbolRecord* lookup_member(TypeRecord* class_type, NameRecord* name);

// The function that an entry of an overload chain stands for.
inline SymbolRecord* declared_function(SymbolRecord* entry)
{
    while (entry->flags.has_any(SymbolFlag::alias | SymbolFlag::using_member) && entry->target)
        entry = entry->target;
    return entry;
}

// The class's own conversion function with that result type, or null.
SymbolRecord* find_conversion_function(TypeRecord* class_type, TypeRecord* result);

// The hidden table pointer of a polymorphic class.
SymbolRecord* find_vptr_member(TypeRecord* class_type);

// Lists the direct and indirect virtual bases in the order of their construction.
void build_virtual_base_list(TypeRecord* class_type);

// Whether a base, at any depth, has a virtual base with a displacement word. Marks the class's own entries for them.
bool has_nested_virtual_bases(TypeRecord* class_type);

// The offset recorded for `base`, which must be in the list.
int32_t base_class_offset(TypeRecord* base, ClassBaseNode* list);

bool has_multiple_or_virtual_bases(TypeRecord* class_type);

} // namespace qz
