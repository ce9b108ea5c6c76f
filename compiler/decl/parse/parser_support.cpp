// Small steps that all the declaration parsers share.
#include "compiler/decl/parse/parser_support.h"

#include "compiler/backend/entry_table.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/unit/inline/inline.h"

namespace qz {

using enum TokenCode;

DeclarationState declaration;
const StateRegion declaration_region{declaration};

bool require(TokenCode code, Message message)
{
    if (at(code))
        return true;
    resync_tokens(message);
    return false;
}

bool expect(TokenCode code, Message message)
{
    return require(code, message) && accept(code);
}

bool require_list_continues(Message message)
{
    if (accept(comma))
        return true;
    require(semicolon, message);
    return false;
}

void drop_repeated_brace()
{
    const Token& waiting = lexer.pushed_back_token;
    if (at(right_brace) && waiting.code == right_brace && waiting.position == current_token.position &&
        waiting.column == current_token.column)
        next_token();
}

bool at_compound_name()
{
    if (!cplusplus_mode)
        return false;
    if (at(TokenCode::scope))
        return peek_token() == identifier;
    return at(identifier) && (peek_token() == TokenCode::scope || peek_token() == less);
}

void fold_name(NameModes mode)
{
    if (accept(TokenCode::scope))
        mode.set(NameMode::global);
    parse_qualified_name(mode);
}

SymbolRecord* folded_symbol()
{
    return current_token.qualified.final_kind == identifier ? current_token.qualified.resolved_symbol : nullptr;
}

DeclarationPosition current_declaration_position()
{
    return {current_token.position.line, current_token.position.file, lexer.line_start_offset};
}

void record_position(SymbolRecord* symbol, const DeclarationPosition& position)
{
    if (inlining.depth != 0)
        return;
    symbol->line = position.line;
    symbol->file_index = static_cast<uint16_t>(position.file);
}

void declare_local_storage(SymbolRecord* variable)
{
    if (inlining.depth == 0)
        codegen_entry_table.declare_local(variable);
}

// An inline body is parsed first when it is precompiled, which is where its names are used; its expansions, which
// parse it again, record nothing.
void note_browser_reference(SymbolRecord* symbol)
{
    if (CONFIG.browser_info && (inlining.depth == 0 || inlining.precompiling))
        note_symbol_reference(symbol);
}

void note_browser_reference(SymbolRecord* symbol, const DeclarationPosition& position)
{
    if (CONFIG.browser_info && (inlining.depth == 0 || inlining.precompiling))
        note_symbol_reference(symbol, {position.line, position.file});
}

void report_storage_class(std::string_view text)
{
    report_error(Message::storage_class_not_allowed, text);
}

void report_storage_class(SymbolKind storage_class)
{
    report_storage_class(storage_class_name(storage_class));
}

void report_qualified_declarator(const Declarator& declarator)
{
    report_error(Message::identifier_cannot_be_qualified,
                 special_member_name_text(declarator.name, declarator.qualifying_class, declarator.conversion_type));
}

MessagePosition::MessagePosition(const SymbolRecord* symbol) : line_(lexer.message_line), file_name_(FILENAME)
{
    const char* file_name = source_file_name(symbol->file_index);
    if (symbol->line == 0 || !file_name)
        return;
    lexer.message_line = symbol->line;
    FILENAME = file_name;
}

} // namespace qz
