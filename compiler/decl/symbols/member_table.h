// The members of a class by name: a hash table that doubles as it fills. Only the first overload of a name is in it.
#pragma once

#include "compiler/decl/symbols/symbol.h"

namespace qz {

struct MemberTable {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::member_table;

    SymbolRecord** buckets = nullptr; // each through `chain`, newest first
    uint32_t bucket_count = 0;
    uint32_t member_count = 0;

    void visit_pointers(PointerVisitor& visit) { visit(buckets); }
};

MemberTable* new_member_table();

// The chain in which the members of that name are, among others. Null for a type that is no class.
SymbolRecord* member_table_bucket(const TypeRecord* owner, const NameRecord* name);

// Enters the member, and grows the table when it is due.
void member_table_insert(TypeRecord* owner, SymbolRecord* member);

// The class's own member of that name in that name space; instantiates nothing.
SymbolRecord* member_table_find(const TypeRecord* owner, const NameRecord* name, NameSpace name_space);

} // namespace qz
