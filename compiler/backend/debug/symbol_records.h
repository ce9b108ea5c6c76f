// The symbol records that functions and the unit as a whole have in common.
#pragma once

#include "compiler/backend/debug/debug_names.h"
#include "compiler/backend/debug/symbol_writer.h"

#include <span>

namespace qz::backend {

// Writes nothing for an object that has no place in this unit.
void write_data_record(SymbolRecord* symbol, debug_format::SymbolRecordKind kind, NameQualification qualification);

void write_constant_record(SymbolRecord* symbol);
void write_user_type_record(SymbolRecord* symbol);

// The namespaces and declarations that `using` has made visible. Writes nothing when there are none.
void write_using_list(std::span<SymbolRecord* const> symbols);

// The browse entry of a procedure is written at the end of the unit, when all calls of it have been seen.
void defer_browse_entry(SymbolRecord* procedure, const ReservedField& field);

} // namespace qz::backend
