// The index of a long scope list is an open-addressed table that is kept at most half full.
#include "compiler/decl/symbols/scope_list.h"

#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/symbols/symbol_table.h"

#include <bit>

namespace qz {
namespace {

constexpr uint32_t longest_unindexed_list = 32;

uint32_t index_capacity(const ScopeRecord* scope)
{
    return 2 * std::bit_ceil(scope->symbol_count);
}

// The slot that holds the name, or the empty one where it belongs.
SymbolRecord*& index_slot(const ScopeRecord* scope, const NameRecord* name, NameSpace name_space)
{
    const uint32_t mask = index_capacity(scope) - 1;
    for (uint32_t position = name->hash * 0x9E3779B1u >> 8;; ++position) {
        SymbolRecord*& slot = scope->index[position & mask];
        if (!slot || (slot->name == name && slot->name_space == name_space))
            return slot;
    }
}

void rebuild_index(ScopeRecord* scope)
{
    free_block(scope->index);
    scope->index = static_cast<SymbolRecord**>(alloc_zeroed(index_capacity(scope) * sizeof(SymbolRecord*)));
    for (SymbolRecord* symbol = scope->symbols; symbol; symbol = symbol->chain) {
        if (!symbol->name)
            continue;
        if (SymbolRecord*& slot = index_slot(scope, symbol->name, symbol->name_space); !slot)
            slot = symbol;
    }
}

} // namespace

void add_to_scope_list(ScopeRecord* scope, SymbolRecord* symbol)
{
    symbol->chain = scope->symbols;
    scope->symbols = symbol;
    const uint32_t earlier_count = scope->symbol_count++;
    if (earlier_count < longest_unindexed_list || !scope->is_block())
        return;
    if (!scope->index || std::has_single_bit(earlier_count))
        rebuild_index(scope);
    else if (symbol->name)
        index_slot(scope, symbol->name, symbol->name_space) = symbol;
}

SymbolRecord* find_in_scope_list(const ScopeRecord* scope, const NameRecord* name, NameSpace name_space)
{
    if (scope->index)
        return index_slot(scope, name, name_space);
    for (SymbolRecord* symbol = scope->symbols; symbol; symbol = symbol->chain) {
        if (symbol->name == name && symbol->name_space == name_space)
            return symbol;
    }
    return nullptr;
}

void drop_scope_index(ScopeRecord* scope)
{
    free_block(scope->index);
    scope->index = nullptr;
}

} // namespace qz
