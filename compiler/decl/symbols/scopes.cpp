// Block and prototype scopes come and go by the thousand, so their records are recycled. A block that defines a class
// stays, because that class's member functions are compiled later and look names up in it.
#include "compiler/decl/symbols/scopes.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/parse/variables.h"
#include "compiler/decl/symbols/allocation.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/scope_list.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/inline/inline.h"

#include <vector>

namespace qz {
namespace {

struct ScopePool {
    ScopeRecord* free_scopes = nullptr; // through `parent`
    std::vector<ScopeRecord*> finished_blocks;
};

ScopePool scope_pool;
const StateRegion scope_pool_region{scope_pool};

ScopeRecord* allocate_scope()
{
    ScopeRecord* scope = scope_pool.free_scopes;
    if (!scope)
        return new_lasting<ScopeRecord>();
    scope_pool.free_scopes = scope->parent;
    return scope;
}

void release_scope(ScopeRecord* scope)
{
    *scope = {};
    scope->parent = scope_pool.free_scopes;
    scope_pool.free_scopes = scope;
}

void report_value_never_used(SymbolRecord* symbol)
{
    switch (symbol->kind) {
    case SymbolKind::parameter:
    case SymbolKind::template_parameter:
        if (!symbol->has(SymbolFlag::compiler_made) && !pragma_options.args_used)
            report_warning_name(Message::parameter_never_used, symbol->name);
        break;
    case SymbolKind::label:
        if (!symbol->name->view().starts_with(' ')) // the compiler's own labels begin with a blank
            report_warning_name(Message::declared_never_used, symbol->name);
        break;
    case SymbolKind::typedef_name:
    case SymbolKind::namespace_name: break;
    default: report_local_warning_once(Message::assigned_never_used, symbol);
    }
}

void check_symbol_was_used(SymbolRecord* symbol)
{
    if (symbol->is_tag()) {
        if (!cplusplus_mode && CONFIG.is_ansi() && symbol->type->is_class() && symbol->type->size == 0)
            report_warning_name(Message::undefined_structure_warning, symbol->name);
        return;
    }
    if (symbol->has(SymbolFlag::used) || symbol->kind == SymbolKind::external || inlining.precompiling)
        return;
    if (symbol->has(SymbolFlag::assigned))
        report_value_never_used(symbol);
    else if (!symbol->has(SymbolFlag::compiler_made) && symbol->name != predefined_names.unnamed)
        report_warning_name(Message::declared_never_used, symbol->name);
}

// What of a block's symbols means something after the function has ended; null for the others.
SymbolRecord* surviving_record(SymbolRecord* symbol)
{
    switch (symbol->kind) {
    case SymbolKind::local_static:
    case SymbolKind::enumerator:
    case SymbolKind::typedef_name:
    case SymbolKind::tag: return symbol;
    case SymbolKind::external:
    case SymbolKind::namespace_name: return copy_symbol(symbol);
    case SymbolKind::named_constant: {
        SymbolRecord* constant = copy_symbol(symbol);
        if (constant->target && constant->target->is_automatic())
            constant->target = nullptr;
        return constant;
    }
    default: return nullptr;
    }
}

void prune_to_survivors(ScopeRecord* block)
{
    SymbolRecord* remaining = block->symbols;
    SymbolRecord** link = &block->symbols;
    while (SymbolRecord* symbol = remaining) {
        remaining = symbol->chain;
        if (SymbolRecord* survivor = surviving_record(symbol)) {
            *link = survivor;
            link = &survivor->chain;
        }
    }
    *link = nullptr;
}

void retire_block(ScopeRecord* block)
{
    if (block->outlives_function)
        prune_to_survivors(block);
    else
        release_scope(block);
}

void end_block(ScopeRecord* block)
{
    if (block->using_marker)
        block->using_list = pop_using_directives(std::exchange(block->using_marker, nullptr));
    for (SymbolRecord* symbol = block->symbols; symbol; symbol = symbol->chain) {
        if (symbol->name)
            check_symbol_was_used(symbol);
    }
    drop_scope_index(block);

    block->outlives_function |= block->local_classes != nullptr;
    if (block->outlives_function && block->parent->is_block())
        block->parent->outlives_function = true;
    if (inlining.depth != 0) // no back end will look at it
        retire_block(block);
    else
        scope_pool.finished_blocks.push_back(block);
}

// A local class of a member function sees that function's class too, long after the function has ended.
void remember_class_around_local_class(ScopeRecord* parent)
{
    ScopeRecord* block = skip_template_scopes(parent);
    if (!block || !block->is_block())
        return;
    block->outlives_function = true;
    block->owner_class = symbol_table.current_class;
}

} // namespace

ScopeRecord* new_scope(ScopeRecord* parent, ScopeKind kind)
{
    ScopeRecord* scope = allocate_scope();
    scope->kind = kind;
    scope->parent = parent;
    if (!scope->has_own_list())
        scope->id = next_scope_id();
    if (kind == ScopeKind::class_scope)
        remember_class_around_local_class(parent);
    if (parent == symbol_table.current_scope && kind != ScopeKind::namespace_scope)
        symbol_table.current_scope = scope;
    return scope;
}

ScopeRecord* end_scope()
{
    ScopeRecord* scope = symbol_table.current_scope;
    if (!scope->parent)
        return scope;
    symbol_table.current_scope = scope->parent;
    if (scope->is_block())
        end_block(scope);
    else if (scope->is_prototype())
        release_scope(scope);
    return symbol_table.current_scope;
}

uint32_t next_scope_id()
{
    return ++symbol_table.last_scope_id;
}

void recycle_function_scopes()
{
    for (ScopeRecord* block : scope_pool.finished_blocks)
        retire_block(block);
    scope_pool.finished_blocks.clear();
}

} // namespace qz
