// Using an instance only queues it. Its code or data is made after the declaration that used it, by replaying the
// template's tokens; if the template has no definition by then, the definition queues the instance again when it comes.
#include "compiler/unit/templates/generation.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/header_roots.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/variables.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/instances.h"
#include "compiler/unit/templates/template_ids.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qz {
namespace {

// A function that needs an instance of itself with other arguments, and so on, is stopped where the segments run out.
constexpr size_t longest_generation_chain = last_virtual_segment - virtual_segment_base + 1;

struct PendingQueue {
    std::vector<SymbolRecord*> instances;
    bool is_being_worked_off = false;

    void visit_roots(RootVisitor& visit)
    {
        visit.list(instances, [&](SymbolRecord*& instance) { visit(instance); });
    }
};

PendingQueue pending;
const StateRegion pending_region{pending};

constexpr MemberFlags inline_flags = MemberFlag::has_body | MemberFlag::inline_candidate;

// ---- Handing definitions down

void copy_parameter_details(const SymbolRecord* instance, const SymbolRecord* pattern)
{
    ParameterNode* own = skip_hidden_parameters(instance->type->parameters);
    const ParameterNode* source = skip_hidden_parameters(pattern->type->parameters);
    for (; own && source; own = own->next, source = source->next) {
        own->name = source->name;
        if (own->has_default() || !source->default_tokens)
            continue;
        own->default_tokens = source->default_tokens;
        own->flags.set(ParameterFlag::default_recorded);
    }
}

// Defaults reach an instance only from its template, so one of its own came from a declaration the template never saw.
void check_instance_defaults(const SymbolRecord* instance, const SymbolRecord* pattern)
{
    const ParameterNode* own = skip_hidden_parameters(instance->type->parameters);
    const ParameterNode* source = skip_hidden_parameters(pattern->type->parameters);
    for (; own && source; own = own->next, source = source->next) {
        if (own->has_default() && !source->has_default())
            return report_error(Message::default_arguments_after_expansion);
    }
}

// An inline instance counts as defined from the start, since any call may expand it.
void copy_definition(SymbolRecord* instance, const SymbolRecord* pattern)
{
    writable_links(instance).parameter_symbols = nullptr;
    if (!instance->is_function())
        return;
    instance->recorded_tokens = pattern->recorded_tokens;
    instance->option_context = pattern->option_context;
    instance->member_flags = instance->member_flags.without(inline_flags) | (pattern->member_flags & inline_flags);
    if (instance->recorded_tokens && (instance->has(MemberFlag::has_body) || instance->type->is_dependent()))
        instance->flags.set(SymbolFlag::defined);
    if (pattern->kind == SymbolKind::file_static)
        instance->kind = SymbolKind::file_static;
    if (!instance->inner_scope)
        instance->inner_scope = pattern->inner_scope;
    copy_parameter_details(instance, pattern);
}

bool has_definition(const SymbolRecord* instance)
{
    return instance->is_function() ? instance->recorded_tokens != nullptr
                                   : instance->links().origin->has(SymbolFlag::defined);
}

// ---- Generating

void print_instance(const SymbolRecord* instance)
{
    const TypeRecord* type = instance->type;
    std::string line = "template ";
    if (!type->is_function())
        line += type_text(type, instance->qualifiers(), TextStyle::full) + " ";
    else if (instance->special_kind < SpecialKind::conversion)
        line += type_text(type->return_type(), type->return_qualifiers(), TextStyle::full) + " ";
    if (instance->has(SymbolFlag::imported))
        line += "__import ";
    if (const char* predeclarator = std::getenv("SHOWINST_PREDECLARATOR"))
        line += std::string{predeclarator} + " ";
    std::printf("%s%s;\n", line.c_str(), symbol_text(instance, TextStyle::full).c_str());
}

void leave_to_another_module(SymbolRecord* instance)
{
    instance->flags.clear(SymbolFlag::defined);
    if (!instance->is_class_member())
        instance->kind = SymbolKind::external;
}

// Every module that needs the instance has it, and the linker keeps one copy; only a `static` template's are private.
void give_function_its_segment(SymbolRecord* function)
{
    if (function->has(MemberFlag::has_body))
        function->member_flags.set(MemberFlag::queued);
    assign_virdef(function, current_segments.code);
    if (!function->is_class_member())
        function->kind = SymbolKind::file_static;
}

void compile_recorded_definition(SymbolRecord* function)
{
    const ScannerState scanner = save_scanner_state();
    replay_token_buffer(function->recorded_tokens);
    function_body.start_position = current_token.position;
    open_function_scope();
    begin_function_body(function, function->type->parameters);
    compile_function_body();
    restore_scanner_state(scanner);
}

void compile_function_instance_body(SymbolRecord* function)
{
    note_code_in_header();
    function->flags.set(SymbolFlag::defined | SymbolFlag::used);
    give_function_its_segment(function);
    compile_recorded_definition(function);
}

void define_static_member_instance(SymbolRecord* member)
{
    note_data_in_header();
    const SymbolRecord* pattern = member->links().origin;
    if (member->type->is_array() && member->type->count == 0) // the definition may have brought the bound
        member->type = copy_type(substitute_template_type(pattern->type).type);
    if (!pattern->recorded_tokens || pattern->has(MemberFlag::initialized_in_class))
        return complete_variable_definition(member);

    const ScannerState scanner = save_scanner_state();
    replay_token_buffer(pattern->recorded_tokens);
    parse_variable_initializer(member);
    if (!at(TokenCode::semicolon) && !diagnostics.errors_reported)
        report_error(Message::declaration_syntax);
    restore_scanner_state(scanner);
}

// ---- Explicit instantiation and specialization

bool is_generated_entity(const SymbolRecord* symbol)
{
    return is_instantiated_entity(symbol) && !symbol->type->is_dependent() &&
           (symbol->is_function() || (symbol->kind == SymbolKind::member && symbol->is_static_member()));
}

void instantiate_members(TypeRecord* type)
{
    check_stack_depth();
    for (SymbolRecord* member = instantiate_on_demand(type)->members(); member; member = member->next_member) {
        if (member->is_tag() && member->type->links().origin && !member->type->is_dependent()) {
            instantiate_members(member->type);
        } else if (is_generated_entity(member->storage())) {
            if (type->has_trait(ClassTrait::exported))
                member->storage()->flags.set(SymbolFlag::exported);
            queue_pending_instance(member);
        }
    }
}

bool is_member_of_instance(const SymbolRecord* symbol)
{
    for (const TypeRecord* owner = symbol->owner; owner; owner = owner->tag ? owner->tag->owner : nullptr) {
        if (owner->is_template_related())
            return !owner->is_dependent();
    }
    return false;
}

void forget_template_definition(SymbolRecord* symbol, SymbolKind storage_class)
{
    symbol->flags.clear(SymbolFlag::defined);
    symbol->member_flags.clear(inline_flags | MemberFlag::queued | MemberFlag::precompiled);
    symbol->recorded_tokens = nullptr;
    symbol->option_context = 0;
    if (!symbol->is_class_member())
        symbol->kind = storage_class;
}

// Binds what a placeholder instance needs: the parameters of the templates around the symbol, and its own.
void open_placeholder_scopes(SymbolRecord* symbol)
{
    if (symbol->owner && symbol->owner->tag)
        open_placeholder_scopes(symbol->owner->tag);
    for (ParameterNode* parameter = template_params(symbol); parameter; parameter = parameter->next) {
        if (parameter->is_value_parameter())
            bind_value(parameter, copy_expr_to_permanent(make_int_constant(0)));
        else
            bind_type(parameter, {make_struct_type(), {}});
    }
    open_scope_of_bound_parameters(template_params(symbol));
}

} // namespace

SymbolRecord* make_instance_symbol(SymbolRecord* pattern)
{
    SymbolRecord* instance = copy_symbol(pattern);
    instance->template_links = new_saved<TemplateLinks>(pattern);
    instance->flags.clear(SymbolFlag::declared_in_template | SymbolFlag::explicit_specialization |
                          SymbolFlag::instance_queued | SymbolFlag::instantiated);
    instance->member_flags.clear(MemberFlag::later_overload | MemberFlag::queued | MemberFlag::precompiled |
                                 MemberFlag::described);
    if (pattern->is_function() || pattern->kind == SymbolKind::member)
        instance->flags.clear(SymbolFlag::defined | SymbolFlag::used);
    if (instance->kind == SymbolKind::global)
        instance->kind = SymbolKind::external;
    return instance;
}

void link_instance(SymbolRecord* instance, SymbolRecord* pattern)
{
    TemplateLinks& links = writable_links(instance);
    links.origin = pattern;
    links.next_instance = std::exchange(writable_links(pattern).first_instance, instance);
    copy_definition(instance, pattern);
}

void propagate_template_body(SymbolRecord* symbol)
{
    for (SymbolRecord* instance = symbol->links().first_instance; instance;
         instance = instance->links().next_instance) {
        if (instance->has(SymbolFlag::explicit_specialization) || instance->links().origin != symbol)
            continue;
        if (instance->is_function())
            check_instance_defaults(instance, symbol);
        copy_definition(instance, symbol);
        propagate_template_body(instance);
        if (instance->storage()->has(SymbolFlag::instance_queued))
            pending.instances.push_back(instance->storage());
    }
}

void queue_pending_instance(SymbolRecord* instance)
{
    instance = instance->storage();
    if (inlining.precompiling || instance->has(SymbolFlag::instance_queued) || !is_generated_entity(instance))
        return;
    instance->flags.set(SymbolFlag::instance_queued);
    pending.instances.push_back(instance);
}

bool generate_template_instance(SymbolRecord* instance)
{
    if (instance->flags.has_any(SymbolFlag::instantiated | SymbolFlag::explicit_specialization))
        return true;
    if (!has_definition(instance))
        return false;
    const bool is_imported = instance->has(SymbolFlag::imported) && !instance->has(MemberFlag::has_body);
    if (CONFIG.template_generation == TemplateGeneration::external || is_imported) {
        leave_to_another_module(instance);
        return true;
    }
    if (CONFIG.template_generation == TemplateGeneration::list)
        print_instance(instance);

    instance->flags.set(SymbolFlag::instantiated);
    const InstanceUnderConstruction under_construction{instance};
    const InstanceContext context{instance};
    if (instance->is_function())
        compile_function_instance_body(instance);
    else
        define_static_member_instance(instance);
    return true;
}

void generate_pending_instances()
{
    if (pending.instances.empty() || pending.is_being_worked_off)
        return;
    const ScopedValue working{pending.is_being_worked_off, true};
    for (size_t generation = 0; !pending.instances.empty(); ++generation) {
        if (generation == longest_generation_chain)
            report_error(Message::instantiation_too_deep);
        for (SymbolRecord* instance : std::exchange(pending.instances, {})) {
            if (generation < longest_generation_chain && !(virtual_segments_exhausted() && diagnostics.errors_reported))
                generate_template_instance(instance);
        }
    }
}

void generate_placeholder_instance(SymbolRecord* function)
{
    const InstanceContext context{function};
    open_placeholder_scopes(function);
    SymbolRecord* instance = copy_symbol(function);
    instance->type = substitute_function_type(function->type);
    if (instance->type->is_function() && instance->recorded_tokens)
        compile_recorded_definition(instance);
}

void explicit_instantiation(SymbolRecord* symbol)
{
    if (symbol->is_typedef() && symbol->type->is_class())
        symbol = symbol->type->tag;
    if (symbol->has(SymbolFlag::explicit_specialization))
        return;
    if (symbol->type->is_template() || !(links_of(symbol).origin || is_member_of_instance(symbol)))
        return report_error(Message::instantiation_needs_template);
    if (symbol->has(SymbolFlag::instantiated)) {
        if (CONFIG.is_ansi())
            report_error_symbol(Message::already_instantiated, symbol);
        else
            report_warning_symbol(Message::already_instantiated_warning, symbol);
    } else if (symbol->is_tag()) {
        symbol->flags.set(SymbolFlag::instantiated);
        instantiate_members(symbol->type);
    } else {
        queue_pending_instance(symbol);
    }
}

void declare_explicit_specialization(SymbolRecord* symbol, SymbolKind storage_class)
{
    if (symbol->has(SymbolFlag::explicit_specialization))
        return;
    if (!links_of(symbol).origin && !is_member_of_instance(symbol))
        return report_error_symbol(Message::invalid_explicit_specialization, symbol);
    const bool is_built_class = symbol->is_tag() && symbol->type->class_scope();
    if (symbol->has(SymbolFlag::instantiated) || is_built_class)
        return report_error_symbol(Message::already_instantiated, symbol);

    symbol->flags.set(SymbolFlag::explicit_specialization);
    record_declaration_position(symbol);
    if (symbol->is_tag())
        writable_links(symbol).origin = nullptr;
    else
        forget_template_definition(symbol, storage_class);
}

} // namespace qz
