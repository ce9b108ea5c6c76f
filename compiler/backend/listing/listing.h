// The assembler source that -S and -B ask for: functions, symbol names and declarations, and the "?debug" lines that
// stand for the comment records of an object module. Data and segment lines are the data emitter's.
#pragma once

#include <cstdint>
#include <string>

namespace qz {
struct SymbolRecord;
}

namespace qz::backend {

// Lists `function_code()`, which has been committed to the current segment.
void list_function_code();

// The name by which assembler text refers to the symbol.
std::string symbol_asm_name(SymbolRecord* symbol);
void write_asm_symbol_name(SymbolRecord* symbol);

// "byte", "word", "dword", "qword" or "tbyte": the size of a variable or of its elements.
std::string_view asm_size_name(const SymbolRecord* symbol);

// The "public" and "extrn" lines and the import records of the unit, followed by the queued comments.
void write_asm_symbol_declarations();

// Writes the queued comment records as "?debug C" lines and empties the queue.
void write_queued_comments();

// The package flags, when the unit is a package.
void write_asm_package_line();

// Two upper-case hexadecimal digits.
void put_hex_byte(uint8_t value);

} // namespace qz::backend
