// Lays out the class being defined and completes it.
#pragma once

#include "compiler/decl/classes/class_context.h"

#include <optional>

namespace qz {

// Called once after the last add_base_class(), also when there was none: lays out the bases, warns about repeated ones
// and builds the virtual-base list.
void check_repeated_base_classes();

// Places a non-static data member that has been declared. With a width it is a bit field.
void declare_data_member(SymbolRecord* member, std::optional<uint32_t> width = std::nullopt);
void declare_unnamed_bit_field(TypeRecord* type, uint32_t width);

// Makes the members of an unnamed union or struct members of the class. `flags` is empty or `is_mutable`.
void merge_anonymous_union_members(TypeRecord* inner, MemberFlags flags = {});

// Gives the class its implicit members, its table pointer, its virtual bases and its size.
void complete_class();

TypeRecord* this_pointer_type(Qualifiers qualifiers = {});

// Reported if the class has been a parameter or result by value.
void make_class_abstract();

// Under -VF a union may have members that could never be initialized.
bool is_foreign_union(const TypeRecord* type);

} // namespace qz
