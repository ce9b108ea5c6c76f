// The surroundings of an instance are a stack of levels, one for each template around it: a parameter list with the
// arguments for it. Types see the levels as bindings in the parameter records, and recorded tokens see them as a scope.
#include "compiler/unit/templates/bindings.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/templates/instances.h"

#include <vector>

namespace qz {
namespace {

constexpr ParameterFlags binding_flags = ParameterFlag::bound | ParameterFlag::deducible | ParameterFlag::loosely_bound;
constexpr size_t most_listed_instances = 16;

// What a parameter, or else a class of a template, stood for before a change.
struct EarlierBinding {
    ParameterNode* parameter = nullptr;
    TemplateLinks* pattern = nullptr;
    TypeRecord* type = nullptr;
    ExprNode* value = nullptr;
    ParameterFlags flags = {};
    Qualifiers qualifiers = {};
};

struct BindingState {
    std::vector<EarlierBinding> trail;
    std::vector<SymbolRecord*> under_construction;
    bool reporting_context = false;
};

BindingState bindings;
const StateRegion bindings_region{bindings};

void begin_rebinding(ParameterNode* parameter, ParameterFlags flags)
{
    bindings.trail.push_back({parameter, nullptr, parameter->bound_type, parameter->bound_value,
                              parameter->flags & binding_flags, parameter->bound_qualifiers});
    parameter->flags = parameter->flags.without(binding_flags) | flags;
    parameter->bound_type = nullptr;
    parameter->bound_value = nullptr;
    parameter->bound_qualifiers = {};
}

ParameterFlags flags_when_bound(const ParameterNode* parameter)
{
    return (parameter->flags & ParameterFlag::deducible) | ParameterFlag::bound;
}

void bind_current_instance(TypeRecord* pattern, TypeRecord* instance)
{
    TemplateLinks& links = writable_links(pattern);
    bindings.trail.push_back({nullptr, &links, std::exchange(links.current_instance, instance)});
}

// The class whose surroundings a member, or a friend defined in a class, shares.
TypeRecord* class_around(const SymbolRecord* entity)
{
    if (entity->owner)
        return entity->owner;
    return entity->is_function() && entity->inner_scope ? entity->inner_scope->owner_class : nullptr;
}

// Its tag, or the typedef that has taken the place of an unnamed class's tag.
bool is_name_of_class(const SymbolRecord* entity)
{
    return entity->type && entity->type->is_class() && entity->type->tag == entity;
}

const TemplateLinks& instance_links(const SymbolRecord* entity)
{
    return is_name_of_class(entity) ? entity->type->links() : entity->links();
}

// Calls `visit(entity, links)` for each class around the entity, outermost first, and then for the entity.
template <class Visit>
void for_each_level(SymbolRecord* entity, const Visit& visit)
{
    check_stack_depth();
    if (const TypeRecord* outer = class_around(entity); outer && outer->tag && outer->tag != entity)
        for_each_level(outer->tag, visit);
    visit(entity, instance_links(entity));
}

SymbolRecord* make_parameter_symbol(NameRecord* name, const ParameterNode* parameter)
{
    constexpr SymbolFlags flags = SymbolFlag::assigned | SymbolFlag::used;
    if (parameter->is_value_parameter()) {
        SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::template_parameter, nullptr, flags);
        symbol->type = substitute_template_type(parameter->type).type;
        symbol->parameter = new_saved<ParameterNode>(*parameter);
        symbol->parameter->type = symbol->type;
        symbol->parameter->next = nullptr;
        return symbol;
    }
    SymbolRecord* symbol = new_symbol(name, nullptr, SymbolKind::typedef_name, parameter->bound_type,
                                      flags | qualifier_flags(parameter->bound_qualifiers));
    if (parameter->is_template_parameter() && parameter->bound_type->tag) {
        symbol->flags.set(SymbolFlag::forwarding);
        symbol->target = parameter->bound_type->tag;
    }
    return symbol;
}

void push_parameter_symbol(SymbolRecord*& list, NameRecord* name, const ParameterNode* parameter)
{
    if (!name || !parameter->is_bound())
        return;
    SymbolRecord* symbol = make_parameter_symbol(name, parameter);
    symbol->chain = std::exchange(list, symbol);
}

// The template in whose terms the entity's tokens are written: a member template as its class template declared it.
const TemplateLinks& links_of_source(const TemplateLinks& instance)
{
    const TemplateLinks* source = &links_of(instance.origin);
    while (source->origin && !source->captured_names && links_of(source->origin).parameters)
        source = &links_of(source->origin);
    return *source;
}

const NameListNode* captured_names_for(const SymbolRecord* entity)
{
    for (; entity; entity = entity->links().origin) {
        if (entity->links().captured_names || entity->has(SymbolFlag::explicit_specialization))
            return entity->links().captured_names;
    }
    return nullptr;
}

// The default arguments know the parameters by their declared names, and the definition by the captured ones, which
// win. Those are listed innermost first, and there are none for the levels that the definition specializes.
SymbolRecord* make_parameter_symbols(SymbolRecord* entity)
{
    std::vector<const ParameterNode*> parameters;
    for_each_level(entity, [&](SymbolRecord*, const TemplateLinks& links) {
        if (!links.origin || !links.bindings)
            return;
        for (const ParameterNode* parameter = links_of_source(links).parameters; parameter; parameter = parameter->next)
            parameters.push_back(parameter);
    });

    SymbolRecord* symbols = nullptr;
    for (const ParameterNode* parameter : parameters)
        push_parameter_symbol(symbols, parameter->name, parameter);
    const NameListNode* captured = captured_names_for(entity);
    for (auto parameter = parameters.rbegin(); captured && parameter != parameters.rend(); ++parameter) {
        if (captured->name != (*parameter)->name)
            push_parameter_symbol(symbols, captured->name, *parameter);
        captured = captured->next;
    }
    return symbols;
}

bool has_template_surroundings(SymbolRecord* entity)
{
    bool found = false;
    for_each_level(entity, [&](SymbolRecord*, const TemplateLinks& links) { found |= links.origin != nullptr; });
    return found;
}

// Members that add no parameters and rename none share the symbols of their class.
SymbolRecord* parameter_symbols_for(SymbolRecord* entity)
{
    const TypeRecord* outer = class_around(entity);
    if (outer && outer->tag && !instance_links(entity).bindings && !captured_names_for(entity))
        return parameter_symbols_for(outer->tag);
    TemplateLinks& links = is_name_of_class(entity) ? writable_links(entity->type) : writable_links(entity);
    if (!links.parameter_symbols)
        links.parameter_symbols = make_parameter_symbols(entity);
    return links.parameter_symbols;
}

} // namespace

size_t template_binding_mark()
{
    return bindings.trail.size();
}

void unwind_template_bindings(size_t mark)
{
    for (; bindings.trail.size() > mark; bindings.trail.pop_back()) {
        const EarlierBinding& earlier = bindings.trail.back();
        if (earlier.pattern) {
            earlier.pattern->current_instance = earlier.type;
            continue;
        }
        ParameterNode& parameter = *earlier.parameter;
        parameter.flags = parameter.flags.without(binding_flags) | earlier.flags;
        parameter.bound_type = earlier.type;
        parameter.bound_value = earlier.value;
        parameter.bound_qualifiers = earlier.qualifiers;
    }
}

BindingScope::~BindingScope()
{
    unwind_template_bindings(mark_);
}

void bind_type(ParameterNode* parameter, QualifiedType type)
{
    begin_rebinding(parameter, flags_when_bound(parameter));
    parameter->bound_type = type.type;
    parameter->bound_qualifiers = type.qualifiers;
}

void bind_value(ParameterNode* parameter, ExprNode* saved_value)
{
    begin_rebinding(parameter, flags_when_bound(parameter));
    parameter->bound_value = saved_value;
}

void bind_argument(ParameterNode* parameter, const TemplateArg* argument)
{
    if (parameter->is_value_parameter())
        bind_value(parameter, argument->value);
    else
        bind_type(parameter, {argument->type, argument->qualifiers});
    parameter->flags.clear(ParameterFlag::deducible);
}

void bind_template_args(ParameterNode* parameters, const TemplateArg* arguments)
{
    for (; parameters && arguments; parameters = parameters->next, arguments = arguments->next)
        bind_argument(parameters, arguments);
}

void unbind_template_params(ParameterNode* parameters, ParameterFlags flags)
{
    for (; parameters; parameters = parameters->next)
        begin_rebinding(parameters, flags);
}

void bind_enclosing_templates(SymbolRecord* entity)
{
    for_each_level(entity, [](SymbolRecord* level, const TemplateLinks& links) {
        if (!links.origin)
            return;
        if (is_name_of_class(level) && !level->type->is_dependent())
            bind_current_instance(links.origin->type, level->type);
        for (const SymbolRecord* source = links.origin; source && links.bindings; source = links_of(source).origin)
            bind_template_args(links_of(source).parameters, links.bindings);
    });
}

void push_template_parameter_scopes(SymbolRecord* symbol)
{
    if (!cplusplus_mode || !symbol->type || !has_template_surroundings(symbol))
        return;
    bind_enclosing_templates(symbol);
    SymbolRecord* symbols = parameter_symbols_for(symbol);
    new_scope(symbol_table.current_scope, ScopeKind::template_parameters)->symbols = symbols;
}

void open_scope_of_bound_parameters(const ParameterNode* parameters)
{
    ScopeRecord* scope = new_scope(symbol_table.current_scope, ScopeKind::template_parameters);
    for (; parameters; parameters = parameters->next)
        push_parameter_symbol(scope->symbols, parameters->name, parameters);
}

ExprNode* make_parameter_leaf(ParameterNode* parameter)
{
    ExprNode* leaf = new_saved<ExprNode>(*alloc_expr_node());
    leaf->kind = O_TEMPLATE;
    leaf->type = parameter->type;
    leaf->flags = NodeFlag::saved_leaf | NodeFlag::dependent;
    leaf->template_parameter = parameter;
    return leaf;
}

InstanceContext::InstanceContext(SymbolRecord* entity)
    : message_line_(lexer.message_line), outer_scope_(enter_member_scope(entity))
{
    expr_state = {.enum_operators_declared = expr_state.enum_operators_declared};
}

InstanceContext::~InstanceContext() noexcept(false)
{
    if (!jump_in_progress)
        leave_member_scope(outer_scope_);
}

InstanceUnderConstruction::InstanceUnderConstruction(SymbolRecord* instance)
{
    bindings.under_construction.push_back(instance);
}

InstanceUnderConstruction::~InstanceUnderConstruction()
{
    bindings.under_construction.pop_back();
}

size_t instantiation_depth()
{
    return bindings.under_construction.size();
}

void report_instantiation_context()
{
    if (bindings.reporting_context)
        return;
    const ScopedValue reporting{bindings.reporting_context, true};
    const ScopedValue outside_functions{diagnostics.function_name_withheld, true};
    const size_t count = std::min(instantiation_depth(), most_listed_instances);
    for (size_t level = 0; level < count; ++level) {
        const SymbolRecord* instance = bindings.under_construction[level];
        const MessagePosition position{instance};
        issue_message(Message::instantiating, {symbol_text(instance)});
    }
}

ConstantValue evaluate_recorded_constant(const SavedTokens* tokens, ConstantUse use)
{
    return parse_recorded(tokens, [&] { return parse_constant_expression(use); });
}

} // namespace qz
