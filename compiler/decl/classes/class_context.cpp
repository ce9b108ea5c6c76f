// The state of the class whose members are being declared.
#include "compiler/decl/classes/class_context.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>

namespace qz {

ClassState class_state;
const StateRegion class_region{class_state};

ClassDefinition::ClassDefinition(TypeRecord* class_type, ScopeRecord* scope)
    : outer_context_(class_state.context, {}), outer_depth_(class_state.depth, class_state.depth + 1)
{
    scope->owner_class = class_type;
    class_type->class_info->scope = scope;

    ClassContext& context = class_context();
    context.class_type = class_type;
    context.lookup_class = outer_context_.saved().lookup_class;
    context.class_name = class_template_name(class_type);
    context.current_access =
        class_type->has_trait(ClassTrait::class_key) ? Access::private_access : Access::public_access;
    context.layout.is_union = class_type->is_union();
}

TypeRecord* context_class_derived_from(TypeRecord* base)
{
    for (TypeRecord* candidate : {symbol_table.current_class, class_being_defined()}) {
        if (base && candidate && is_base_or_same_class(base, candidate))
            return candidate;
    }
    return nullptr;
}

void note_name_used_in_class(SymbolRecord* symbol)
{
    if (!CONFIG.is_ansi() || !symbol_table.current_scope->is_class() || symbol->owner == class_being_defined())
        return;
    std::vector<SymbolRecord*>& used = class_context().used_names;
    if (std::find(used.begin(), used.end(), symbol) == used.end())
        used.push_back(symbol);
}

void check_value_type_not_abstract(TypeRecord* type)
{
    if (type->is_abstract())
        report_abstract_class(type);
    else if (type == class_being_defined())
        class_context().abstract_use_pending = true;
}

} // namespace qz
