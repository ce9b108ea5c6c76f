#include "compiler/decl/parse/translation_unit.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/parse/declarations.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/asm/asm_statement.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

LinkageState linkage;
const StateRegion linkage_region{linkage};

namespace {

bool at_linkage_specification()
{
    return cplusplus_mode && at(TokenCode::kw_extern) && peek_token() == TokenCode::string_literal;
}

// From `extern` to the token behind the string.
Language parse_language()
{
    next_token();
    std::string name = string_literal_text();
    if (name != "C" && name != "C++")
        report_error(Message::unknown_language);
    next_token();
    return name == "C" ? Language::c : Language::cxx;
}

void pop_linkage()
{
    linkage.current_linkage = linkage.enclosing.back();
    linkage.enclosing.pop_back();
}

// The block form stays open until its `}`. A single declaration is read as if it began with `extern`.
void parse_linkage_specification()
{
    linkage.enclosing.push_back(linkage.current_linkage);
    do
        linkage.current_linkage = parse_language();
    while (at_linkage_specification());
    if (accept(TokenCode::left_brace))
        return;
    if (!at_any(TokenCode::kw_extern, TokenCode::kw_typedef, TokenCode::end_of_input)) {
        unget_token();
        current_token.code = TokenCode::kw_extern;
    }
    if (!at(TokenCode::end_of_input))
        parse_top_level_declaration();
    pop_linkage();
}

bool is_in_unnamed_namespace(const SymbolRecord* symbol)
{
    return symbol->namespace_scope && symbol->namespace_scope->owner_namespace == namespace_state.unnamed_namespace;
}

// A constant takes storage only once something has needed its address.
void emit_named_constant(const SymbolRecord* constant)
{
    SymbolRecord* object = constant->target;
    if (!object || !object->has(SymbolFlag::used) || object->has(SymbolFlag::defined) || object->is_static_member() ||
        object->kind == SymbolKind::external)
        return;
    object->flags.set(SymbolFlag::defined | SymbolFlag::assigned);
    if (object->segment <= 0)
        object->segment = static_cast<int16_t>(current_segments.data);
    if (object->kind == SymbolKind::global && CONFIG.virtual_tables == VirtualTables::virdef)
        assign_virdef(object, object->segment);
    SegmentSelection selection(object->segment);
    align_segment(static_cast<int>(type_alignment(object->type)));
    codegen_entry_table.define_symbol_label(object);
    ExprNode* value = lowering_hooks.lower_tree(make_int_constant(constant->value, object->type));
    codegen_entry_table.emit_initializer_value(value, InitializerTarget::current_segment);
}

void complete_tentative_definition(SymbolRecord* variable)
{
    if (variable->segment <= 0)
        variable->segment =
            static_cast<int16_t>(variable->has(SymbolFlag::thread_storage) ? tls_segment() : current_segments.bss);
    if (!cplusplus_mode && variable->kind == SymbolKind::global && variable->type->is_array() &&
        variable->type->count == 0)
        variable->type = make_array_type(variable->type->element(), 1);
    emit_uninitialized_storage(variable);
}

void check_definition(SymbolRecord* symbol)
{
    bool is_static = symbol->kind != SymbolKind::global;
    if (is_static && !symbol->has(SymbolFlag::used) && !(cplusplus_mode && symbol->has(MemberFlag::has_body)))
        report_warning_name(Message::declared_never_used, symbol->name);
    if (symbol->has(SymbolFlag::defined))
        return;
    if (!symbol->is_function())
        complete_tentative_definition(symbol);
    else if (symbol->has(SymbolFlag::used) && !symbol->has(MemberFlag::has_body))
        report_error_name(Message::undefined_symbol, symbol->name);
}

void check_unit_symbol(SymbolRecord* symbol)
{
    if (symbol->has(SymbolFlag::compiler_made) && symbol->has(SymbolFlag::defined))
        return;
    if (symbol->kind == SymbolKind::global && is_in_unnamed_namespace(symbol))
        symbol->kind = SymbolKind::file_static;
    switch (symbol->kind) {
    case SymbolKind::global:
    case SymbolKind::file_static:
    case SymbolKind::local_static: return check_definition(symbol);
    case SymbolKind::named_constant: return emit_named_constant(symbol);
    case SymbolKind::tag:
        if (!cplusplus_mode && CONFIG.is_ansi() && symbol->type->is_class() && symbol->type->size == 0)
            report_warning_symbol(Message::undefined_structure_warning, symbol);
        return;
    default: return;
    }
}

} // namespace

void parse_declaration_seq(SequenceEnd end)
{
    check_stack_depth();
    size_t outer_depth = linkage.enclosing.size();
    while (!at(TokenCode::end_of_input)) {
        if (at(TokenCode::semicolon)) {
            note_file_level_semicolon();
            next_token();
        } else if (at(TokenCode::kw_asm)) {
            parse_asm_statement();
            next_token();
        } else if (at_linkage_specification()) {
            parse_linkage_specification();
        } else if (!at(TokenCode::right_brace)) {
            parse_top_level_declaration();
        } else {
            if (linkage.enclosing.size() > outer_depth)
                pop_linkage();
            else if (end == SequenceEnd::closing_brace)
                return;
            else
                report_error(Message::unexpected_closing_brace);
            next_token();
        }
    }
}

void close_linkage_specifications()
{
    while (!linkage.enclosing.empty()) {
        report_error(Message::closing_brace_expected);
        pop_linkage();
    }
}

void check_unit_symbols()
{
    for_each_global_symbol(check_unit_symbol);
}

} // namespace qz
