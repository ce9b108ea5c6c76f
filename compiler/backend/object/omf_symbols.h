// The records of an object module that name symbols, and where the symbols have ended up.
#pragma once

#include "compiler/backend/object/segment.h"
#include "platform/omf.h"

#include <optional>

namespace qz::backend {

// An external that tells the linker that the unit uses floating point.
constexpr std::string_view float_usage_marker = "__zeltoFloat";

struct SymbolPlace {
    SegmentId segment;
    uint32_t offset;
};

// Where a static object or function lies in this unit, once the string pool has been written; nothing for an external.
std::optional<SymbolPlace> place_of(SymbolRecord* symbol);

// Gives an external index to the leaf of every symbol that the unit declares and uses, or that a fix-up refers to,
// without defining it. The virtual segments have the lowest indices. The result is in the order of the indices.
std::vector<Leaf*> number_external_symbols();

// Whether other modules may refer to a symbol of this unit that no virtual segment bears the name of.
bool needs_public_record(SymbolRecord* symbol);

// How the symbol appears in the list of imports, if it does.
std::optional<omf::ImportKind> import_kind_of(SymbolRecord* symbol);

// The record by which the linker knows a virtual segment.
void write_virtual_segment_record(const SegmentRecord& segment);

// The externals and communals, the marker for floating point, and the list of what is imported.
void write_external_records(std::span<Leaf* const> externals);

// The publics with their export comments, then the comments that pragmas have queued.
void write_public_records();

} // namespace qz::backend
