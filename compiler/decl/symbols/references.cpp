// Each symbol that is referred to gets a list of positions, and the lists are chained for the browser to find.
#include "compiler/decl/symbols/references.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/symbols/symbol_table.h"

namespace qz {

ReferenceState reference_state;
const StateRegion reference_state_region{reference_state};

namespace {

ReferenceList& reference_list_of(SymbolRecord* symbol)
{
    if (!symbol->references) {
        symbol->references = new_saved<ReferenceList>(reference_state.referenced_symbols);
        // A variable of a block is gone by the time that the browser asks.
        symbol->references->symbol = in_save_region(symbol) ? symbol : nullptr;
        reference_state.referenced_symbols = symbol->references;
    }
    return *symbol->references;
}

} // namespace

void note_symbol_reference(SymbolRecord* symbol)
{
    note_symbol_reference(symbol, current_source_position());
}

void note_symbol_reference(SymbolRecord* symbol, SourcePosition position)
{
    if (in_evaluator() || reference_state.recording_off || (cplusplus_mode && symbol->name == this_name()))
        return;
    const auto file_index = static_cast<int32_t>(position.file);
    ReferenceList& list = reference_list_of(symbol);
    if (list.last && list.last->file_index == file_index && list.last->line == position.line)
        return;
    ReferenceEntry* entry = new_saved<ReferenceEntry>(nullptr, file_index, position.line);
    (list.last ? list.last->next : list.first) = entry;
    list.last = entry;
}

void note_macro_reference(NameRecord* name, SourcePosition position)
{
    if (position.line == 0 || !position.known())
        return;
    if (!name->symbol)
        name->symbol = new_symbol(name, nullptr, SymbolKind::none, nullptr);
    name->symbol->line = position.line;
    name->symbol->file_index = static_cast<uint16_t>(position.file);
}

} // namespace qz
