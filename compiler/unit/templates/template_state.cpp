// The questions about templates, all answered by following the links from an instance back to what it was made from.
#include "compiler/unit/templates/template_state.h"

#include "compiler/core/base/compilation.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"

namespace qz {

TemplateState template_state;
const StateRegion template_state_region{template_state};

namespace {

bool is_class_tag(const SymbolRecord* symbol)
{
    return symbol->is_tag() && symbol->type->is_class();
}

TemplateLinks& links_in(TemplateLinks*& place)
{
    if (!place)
        place = new_saved<TemplateLinks>();
    return *place;
}

bool is_made_from(const SymbolRecord* symbol, const SymbolRecord* source)
{
    for (; symbol; symbol = symbol->links().origin) {
        if (symbol == source)
            return true;
    }
    return false;
}

bool chain_has_class(const ScopeRecord* scope, const TypeRecord* class_type)
{
    for (; scope; scope = scope->parent) {
        if (scope->is_class() && scope->owner_class == class_type)
            return true;
    }
    return false;
}

TypeRecord* enclosing_class(const TypeRecord* class_type)
{
    return class_type->tag ? class_type->tag->owner : nullptr;
}

} // namespace

const TemplateLinks& links_of(const SymbolRecord* symbol)
{
    return is_class_tag(symbol) ? symbol->type->links() : symbol->links();
}

TemplateLinks& writable_links(SymbolRecord* symbol)
{
    return is_class_tag(symbol) ? writable_links(symbol->type) : links_in(symbol->template_links);
}

TemplateLinks& writable_links(TypeRecord* class_type)
{
    return links_in(class_type->class_info->template_links);
}

bool names_template(const SymbolRecord* symbol)
{
    if (!symbol || !symbol->type)
        return false;
    if (symbol->is_tag())
        return symbol->type->is_class() && symbol->type->is_template_related();
    if (symbol->kind == SymbolKind::template_parameter)
        return symbol->parameter && symbol->parameter->is_template_parameter();
    for (; symbol; symbol = symbol->next_overload) {
        if (is_function_template(symbol))
            return true;
    }
    return false;
}

bool is_instantiated_entity(const SymbolRecord* symbol)
{
    return symbol->links().origin && !symbol->has(SymbolFlag::explicit_specialization);
}

SymbolRecord* primary_template_symbol(const SymbolRecord* symbol)
{
    SymbolRecord* primary = links_of(symbol).primary;
    return primary ? primary : const_cast<SymbolRecord*>(symbol);
}

NameRecord* class_template_name(const TypeRecord* class_type)
{
    const SymbolRecord* named = class_type->links().primary ? class_type->links().primary : class_type->tag;
    return named ? named->name : nullptr;
}

bool class_is_instance_of(const TypeRecord* instance, const TypeRecord* pattern)
{
    if (!instance || !pattern)
        return false;
    if (same_class_or_name(instance, pattern))
        return true;
    const TemplateLinks& links = instance->links();
    return (links.primary && class_is_instance_of(links.primary->type, pattern)) ||
           (links.origin && links.origin != links.primary && class_is_instance_of(links.origin->type, pattern));
}

bool same_template_entity(const SymbolRecord* a, const SymbolRecord* b)
{
    return is_made_from(a, b) || is_made_from(b, a);
}

bool class_scope_is_open(const TypeRecord* class_type)
{
    for (const TypeRecord* open = template_state.clauses.declared_class; open; open = enclosing_class(open)) {
        if (open == class_type)
            return true;
    }
    return chain_has_class(symbol_table.current_scope, class_type) ||
           chain_has_class(symbol_table.member_context_scope, class_type);
}

} // namespace qz
