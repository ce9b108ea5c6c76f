// The type records of the debug information. A type gets its index, and its record, when it is first asked for.
//
// The types of a precompiled header can be written once, into an external type file, instead of into every module.
// A module then names such a type by a key, and the linker looks the key up in that file.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/qualifiers.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qz::backend {

// As the `debug_index` of a class from a precompiled header: it has changed since, and must be written in full.
constexpr uint32_t debug_index_to_rewrite = 0x80000000;

uint32_t debug_type_index(TypeRecord* type, Qualifiers qualifiers = {});

// For a member function the record names the class, which its type alone need not tell.
uint32_t debug_type_of(SymbolRecord* symbol);

// The records so far, behind their signature.
std::span<const uint8_t> debug_type_bytes();

// Describes the classes that were incomplete when they got their indexes, as they are at the end of the unit.
void finish_incomplete_classes();

// Writes the browse entries that type records refer to. They wait until all references have been seen.
void resolve_type_browse_entries();

// ---- Using an external type file

struct ExternalTypeFile {
    std::string name;
    uint32_t size = 0;
    uint32_t age = 0;
};

// Says that the types which lie in `image` come from a precompiled header. `file` has no name when that has none.
void set_external_type_file(const ExternalTypeFile& file, std::span<const std::byte> image);
bool external_types_in_use();

// "#", a mark for each level of pointer, reference or array ("*", "&", "[3]"; "{c}", "{v}" or "{cv}" after one whose
// target is qualified), and the debug name of a class or enumeration. Empty for other types and for a key that would
// pass 255 characters.
std::string external_type_key(const TypeRecord* type);

// ---- Writing one. Nothing goes into the unit's segments meanwhile.

void begin_type_export();

// Nothing for a type that cannot be exported, of which no trace is then left.
std::optional<uint32_t> export_debug_type(TypeRecord* type);

// Every type that has a record of the export so far, whether it was asked for or was reached from one that was: a
// member's, an argument's or an element's type. A module may name any of them.
std::span<TypeRecord* const> exported_debug_types();

// The names of the exported records: each has a length byte, and they count from 1.
uint32_t add_exported_name(std::string_view name);
std::span<const uint8_t> exported_name_bytes();

// Takes the indexes back from all types, so that the unit numbers its own afresh.
void end_type_export();

} // namespace qz::backend
