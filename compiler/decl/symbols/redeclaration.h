// The messages for a name that is declared twice. Those that take a symbol also point to its declaration.
#pragma once

#include "compiler/core/base/forward.h"

namespace qz {

void report_duplicate_name(const NameRecord* name);
void report_multiple_declaration(const SymbolRecord* earlier);
void report_redeclaration_mismatch(const SymbolRecord* earlier);
// Says nothing for a null symbol or one without a position.
void report_earlier_declaration(const SymbolRecord* earlier);

} // namespace qz
