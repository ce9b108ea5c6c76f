// One wording for every conflict between two declarations, followed by the place of the earlier one.
#include "compiler/decl/symbols/redeclaration.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {
namespace {

std::string declared_name_text(const SymbolRecord* symbol)
{
    return cplusplus_mode ? symbol_text(symbol) : identifier_text(symbol->name);
}

void report_conflict(Message message, const SymbolRecord* earlier)
{
    report_error(message, declared_name_text(earlier));
    report_earlier_declaration(earlier);
}

} // namespace

void report_duplicate_name(const NameRecord* name)
{
    report_error(Message::multiple_declaration, identifier_text(name));
}

void report_multiple_declaration(const SymbolRecord* earlier)
{
    report_conflict(Message::multiple_declaration, earlier);
}

void report_redeclaration_mismatch(const SymbolRecord* earlier)
{
    report_conflict(Message::redeclaration_type_mismatch, earlier);
}

void report_earlier_declaration(const SymbolRecord* earlier)
{
    if (!earlier || earlier->line == 0)
        return;
    const char* file_name = source_file_name(earlier->file_index);
    if (!file_name)
        return;
    const ScopedValue line{lexer.message_line, earlier->line};
    const ScopedValue file{FILENAME, file_name};
    report_error(Message::earlier_declaration, declared_name_text(earlier));
}

} // namespace qz
