// The namespaces that are associated with a type are those of the classes and enumerations that it mentions: through
// pointers, arrays and function types, as bases, and as template arguments.
#include "compiler/expr/cxx/argument_lookup.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/lex/names.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/walk.h"

#include <algorithm>

namespace qz {
namespace {

template <class T>
bool add_once(std::vector<T*>& list, T* element)
{
    if (std::find(list.begin(), list.end(), element) != list.end())
        return false;
    list.push_back(element);
    return true;
}

class AssociatedNamespaces {
public:
    std::vector<ScopeRecord*> scopes;

    void add(TypeRecord* type)
    {
        check_stack_depth();
        for (; type && !type->is_basic() && !type->is_template_kind(); type = type->base) {
            if (type->is_class() || type->is_enum()) {
                add_named(type);
                return;
            }
            add(type->member_class);
            add_list(type->parameters);
        }
    }

private:
    void add_list(const ParameterNode* list)
    {
        for (; list; list = list->next)
            add(list->type);
    }

    void add_named(TypeRecord* type)
    {
        if (!add_once(seen_, type))
            return;
        ScopeRecord* home = type->tag ? enclosing_namespace(type->tag) : nullptr;
        add_once(scopes, home ? home : symbol_table.file_scope);
        for (const ClassBaseNode* node = type->bases(); node; node = node->next)
            add(node->base);
        add_list(type->links().arguments);
    }

    std::vector<TypeRecord*> seen_;
};

} // namespace

void argument_dependent_lookup(NameRecord* name, ExprNode* arguments, std::vector<SymbolRecord*>& sets)
{
    AssociatedNamespaces associated;
    for (ExprNode* argument : arguments_of(arguments)) {
        // A class template's instance declares its friends only when it gets its body.
        TypeRecord* type = strip_reference(argument->type);
        associated.add(instantiate_on_demand(type));
        if (is_overload_kind(argument->kind))
            for (const SymbolRecord* function = argument->symbol; function; function = function->next_overload)
                associated.add(function->type);
    }
    for (ScopeRecord* scope : associated.scopes)
        if (SymbolRecord* set = lookup_in_scope_without_using(scope, name); set && set->is_function())
            add_once(sets, set);
}

} // namespace qz
