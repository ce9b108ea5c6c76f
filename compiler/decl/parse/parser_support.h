// Small steps that all the declaration parsers share.
#pragma once

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/parse/declaration_state.h"

namespace qz {

// Consumes the token, or reports the message and resynchronises.
bool expect(TokenCode code, Message message);

// The same test, but the token stays current.
bool require(TokenCode code, Message message);

// After an item of a list that ends with `;`: true if a `,` announces another. Any other token draws the message.
bool require_list_continues(Message message);

// Resynchronising leaves a `}` to be read twice. A parser that loops until `}` calls this after each item.
void drop_repeated_brace();

inline void stop_if_completion_point(KibitzKind kind)
{
    if (at(TokenCode::completion_point))
        stop_at_completion_point(kind);
}

// At an identifier, or at `::` before one, that begins a name with qualifiers or template arguments.
bool at_compound_name();

// Folds the name that begins at the current identifier or `::` into one token. See parse_qualified_name().
void fold_name(NameModes mode = {});

// The symbol of the name that has been folded into the current token; null unless it ends in an identifier.
SymbolRecord* folded_symbol();

DeclarationPosition current_declaration_position();

// Does nothing while a recorded body is parsed for inline expansion.
void record_position(SymbolRecord* symbol, const DeclarationPosition& position);

// Tells the back end of a parameter or automatic variable, unless a recorded body is parsed for inline expansion.
void declare_local_storage(SymbolRecord* variable);

inline bool is_incomplete_class(const TypeRecord* type)
{
    return type->is_class() && type->size == 0;
}

void note_browser_reference(SymbolRecord* symbol);
// The same where the name stood: the lexer may already have read past the end of its line.
void note_browser_reference(SymbolRecord* symbol, const DeclarationPosition& position);

void report_storage_class(std::string_view text);
void report_storage_class(SymbolKind storage_class);

// "Identifier cannot have a type qualifier".
void report_qualified_declarator(const Declarator& declarator);

// Keeps the messages of its lifetime at another place of the source.
class MessagePosition {
public:
    explicit MessagePosition(const SymbolRecord* symbol);

private:
    ScopedValue<uint32_t> line_;
    ScopedValue<const char*> file_name_;
};

} // namespace qz
