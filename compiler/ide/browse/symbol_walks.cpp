// The unit's symbols hang on their names, so a walk over the whole unit is a walk over the identifier hash table.
#include "compiler/ide/browse/symbol_walks.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol_table.h"

namespace qz::browse {

uint32_t global_scope_id()
{
    return symbol_table.file_scope ? symbol_table.file_scope->id : file_scope_id;
}

uint32_t namespace_scope_id(const SymbolRecord* symbol)
{
    return symbol && symbol->is_namespace() && symbol->inner_scope ? symbol->inner_scope->id : 0;
}

void for_each_symbol_of(NameRecord* name, const std::function<void(SymbolRecord*)>& visit)
{
    for (SymbolRecord* symbol = name->symbol; symbol; symbol = symbol->chain) {
        visit(symbol);
        if (symbol->is_function() && !symbol->is_class_member())
            for (SymbolRecord* overload = symbol->next_overload; overload; overload = overload->next_overload)
                visit(overload);
    }
}

void for_each_unit_symbol(const std::function<void(SymbolRecord*)>& visit)
{
    for (NameRecord* bucket : name_table.identifier_hash_table)
        for (NameRecord* name = bucket; name; name = name->next)
            for_each_symbol_of(name, visit);
}

void for_each_direct_base(const TypeRecord* class_type, const std::function<void(TypeRecord*)>& visit)
{
    if (!class_type || !class_type->is_class())
        return;
    for (ClassBaseNode* base = class_type->bases(); base; base = base->next)
        if (!base->is_added_by_layout() && !is_template_placeholder(base->base) && base->base->is_class())
            visit(base->base);
}

TypeRecord* called_function_type(TypeRecord* type)
{
    if (type && type->is_closure()) {
        type = type->base;
        while (type && type->is_pointer_or_reference())
            type = type->base;
    }
    return type && type->is_function() ? type : nullptr;
}

} // namespace qz::browse
