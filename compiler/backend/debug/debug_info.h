// Source-level debug information: symbol records as each function is finished, and everything else at the end of the
// unit. Without -v none of these does anything.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz::backend {

// Describes the current function, whose code has been committed and whose locals know their places.
void write_function_debug_info();

// The thunk that was generated last goes on to `target`, or, when that is null, through the virtual table.
void write_thunk_debug_symbol(SymbolRecord* thunk, int32_t adjustment, SymbolRecord* target, int32_t table_offset);

// The records of the file-level symbols, and all type records. In an object module, externals are numbered by now.
void write_debug_info();

// The references to an external type file: as records of the object module, or queued for the assembler text.
void write_type_file_comments();

} // namespace qz::backend
