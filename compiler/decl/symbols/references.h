// The places where each symbol is used, kept for the symbol browser.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/core/base/source_position.h"
#include "compiler/decl/symbols/symbol.h"

namespace qz {

struct ReferenceEntry {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::reference_entry;

    ReferenceEntry* next = nullptr;
    int32_t file_index = 0;
    uint32_t line = 0;

    void visit_pointers(PointerVisitor& visit) { visit(next); }
};

struct ReferenceList {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::reference_list;

    ReferenceList* next = nullptr; // the list of the symbol that was first referred to before this one
    SymbolRecord* symbol = nullptr;
    ReferenceEntry* first = nullptr;
    ReferenceEntry* last = nullptr;

    void visit_pointers(PointerVisitor& visit) { visit(next, symbol, first, last); }
};

struct ReferenceState {
    ReferenceList* referenced_symbols = nullptr;
    bool recording_off = false; // set while the compiler generates code of its own

    void visit_roots(RootVisitor& visit) { visit(referenced_symbols); }
};

extern ReferenceState reference_state;

// Adds the line to the symbol's references, once per line: by default the line where the scanner is.
void note_symbol_reference(SymbolRecord* symbol, SourcePosition position);
void note_symbol_reference(SymbolRecord* symbol);

// Keeps the position of a macro's definition, the line of its #define, in the first symbol of its name.
void note_macro_reference(NameRecord* name, SourcePosition definition);

} // namespace qz
