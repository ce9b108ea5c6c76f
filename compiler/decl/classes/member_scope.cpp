// Looks at the program as a member, a friend or a namespace member sees it. Lookup goes from the current scope to the
// member context, a chain of class scopes, and from there to the current namespace; these are what is switched.
#include "compiler/decl/classes/member_scope.h"

#include "compiler/core/base/compilation.h"
#include "compiler/core/options/option_contexts.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/unit/templates/substitution.h"

namespace qz {

namespace {

void enter_class_scope(ScopeRecord* scope)
{
    symbol_table.member_context_scope = scope;
    symbol_table.current_class = scope ? scope->owner_class : nullptr;
}

// The class in which a member was declared, or a friend was defined.
ScopeRecord* class_scope_around(const SymbolRecord* symbol)
{
    if (symbol->is_class_member() && symbol->owner)
        return symbol->owner->class_scope();
    return symbol->is_function() ? symbol->inner_scope : nullptr;
}

} // namespace

SavedMemberScope enter_member_scope(SymbolRecord* symbol)
{
    SavedMemberScope saved{symbol_table.current_scope, symbol_table.member_context_scope,
                           symbol_table.current_class, symbol_table.current_namespace_scope,
                           template_binding_mark(),    symbol->option_context != 0};
    symbol_table.current_namespace_scope = enclosing_namespace(symbol);
    enter_class_scope(class_scope_around(symbol));
    symbol_table.current_scope = symbol_table.file_scope;
    if (cplusplus_mode)
        push_template_parameter_scopes(symbol);
    if (saved.options_pushed)
        push_option_context(symbol->option_context);
    return saved;
}

void leave_member_scope(const SavedMemberScope& saved)
{
    if (saved.options_pushed)
        pop_option_context();
    while (symbol_table.current_scope->is_template_parameters())
        end_scope();
    unwind_template_bindings(saved.binding_mark);
    symbol_table.current_scope = saved.scope;
    symbol_table.member_context_scope = saved.member_context_scope;
    symbol_table.current_class = saved.current_class;
    symbol_table.current_namespace_scope = saved.namespace_scope;
}

QualifierContext::QualifierContext(TypeRecord* class_type, ScopeRecord* namespace_scope)
    : member_context_scope_(symbol_table.member_context_scope), current_class_(symbol_table.current_class),
      namespace_scope_(symbol_table.current_namespace_scope)
{
    if (class_type && class_type->class_scope()) {
        enter_class_scope(class_type->class_scope());
        namespace_scope = enclosing_namespace(class_type->tag);
    }
    if (namespace_scope)
        symbol_table.current_namespace_scope = namespace_scope;
}

QualifierContext::QualifierContext(const SymbolRecord* symbol)
    : QualifierContext(symbol->is_class_member() ? symbol->owner : nullptr, symbol->namespace_scope)
{
}

QualifierContext::~QualifierContext()
{
    if (jump_in_progress)
        return;
    symbol_table.member_context_scope = member_context_scope_;
    symbol_table.current_class = current_class_;
    symbol_table.current_namespace_scope = namespace_scope_;
}

} // namespace qz
