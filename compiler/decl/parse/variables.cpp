// The last steps in the definition of a variable: finding the member that a qualified name defines, and choosing how
// the variable gets its first value.
#include "compiler/decl/parse/variables.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/init/construction.h"
#include "compiler/decl/init/local_initializer.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/init/static_storage.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/stmt/statements.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

bool agrees_with_declaration(SymbolRecord* declared, const Declarator& declarator, SymbolFlags flags)
{
    bool adds_import = flags.has(SymbolFlag::imported) && !declared->has(SymbolFlag::imported);
    if (same_type(declared->type, declarator.type) && declared->qualifiers() == declarator.qualifiers && !adds_import)
        return true;
    report_redeclaration_mismatch(declared);
    return false;
}

SymbolRecord* unless_defined_twice(SymbolRecord* variable)
{
    if (!variable->has(SymbolFlag::defined))
        return variable;
    report_error_symbol(Message::member_initialized_twice, variable);
    return nullptr;
}

// Every module that uses a member of a class template defines it, and under -V the linker keeps one copy.
void give_static_member_its_segment(SymbolRecord* variable)
{
    if (variable->is_class_member() && CONFIG.virtual_tables == VirtualTables::virdef &&
        !variable->has_virtual_segment())
        assign_virdef(variable, variable->has(SymbolFlag::thread_storage) ? tls_segment() : variable->segment);
}

DataPlace data_place_for(const SymbolRecord* variable)
{
    const TypeRecord* type = variable->type;
    bool is_constant_text = variable->has(SymbolFlag::is_const) && type->is_array() && type->element()->is_character();
    bool may_share = CONFIG.merge_strings && variable->has_linkage() && !variable->has(SymbolFlag::virtual_segment);
    return is_constant_text && may_share ? DataPlace::string_pool : DataPlace::segment;
}

// Deals with the `=` or the parentheses around the value that `parse_value` reads.
template <class ParseValue>
void parse_enclosed_value(SymbolRecord* variable, ParseValue parse_value)
{
    bool is_parenthesized = at(left_paren);
    next_token();
    if (is_parenthesized) {
        stop_if_completion_point(KibitzKind::identifier);
        parse_value();
        expect(right_paren, Message::closing_parenthesis_expected);
    } else {
        InitializerCompletionContext completion(variable->type);
        parse_value();
    }
}

bool at_constructor_arguments(const SymbolRecord* variable)
{
    return at(left_paren) && variable->type->has_constructors();
}

void check_needs_no_initializer(const SymbolRecord* variable)
{
    if (variable->type->is_reference())
        report_error(Message::variable_must_be_initialized, "Reference", identifier_text(variable->name));
    else if (variable->has(SymbolFlag::is_const))
        report_error(Message::variable_must_be_initialized, "Constant", identifier_text(variable->name));
}

// Storing the address of its table is all that the implicit constructor of such an object would do.
bool is_built_by_linker(const SymbolRecord* variable)
{
    const TypeRecord* type = variable->type;
    return variable->kind != SymbolKind::automatic && type->is_polymorphic() && !type->is_pascal_class() &&
           !type->has_trait(ClassTrait::needs_constructor_call) && !variable->has(SymbolFlag::thread_storage);
}

} // namespace

SymbolRecord* find_static_member_definition(const Declarator& declarator, SymbolKind storage_class, SymbolFlags flags)
{
    SymbolRecord* found = find_member(declarator.qualifying_class, declarator.name);
    if (!found) {
        report_error(Message::not_a_member, identifier_text(declarator.name), type_text(declarator.qualifying_class));
        return nullptr;
    }
    SymbolRecord* member = found->storage();
    if (member->kind != SymbolKind::member || member->is_function() || !member->is_static_member()) {
        report_error(Message::multiple_declaration, member_name_text(found));
        return nullptr;
    }
    if (!agrees_with_declaration(member, declarator, flags))
        return nullptr;
    bool was_imported = member->has(SymbolFlag::imported);
    if (was_imported && !flags.has(SymbolFlag::imported)) {
        if (member->has(SymbolFlag::used))
            report_error(Message::cannot_initialize_member_here);
        member->flags.clear(SymbolFlag::imported);
    }
    if (storage_class != SymbolKind::global && !(storage_class == SymbolKind::external && was_imported)) {
        report_storage_class(storage_class);
        return nullptr;
    }
    if (declaration.flags.explicit_instantiation)
        return member;
    bool specializes = declaration.flags.explicit_specialization || (is_instantiated_entity(member) && !syntax_only());
    if (specializes && !member->has(SymbolFlag::explicit_specialization)) {
        declare_explicit_specialization(member, SymbolKind::member);
        member->flags.clear(SymbolFlag::defined | SymbolFlag::assigned);
    }
    return unless_defined_twice(member);
}

SymbolRecord* find_namespace_member_definition(const Declarator& declarator, SymbolKind storage_class,
                                               SymbolFlags flags)
{
    SymbolRecord* variable = lookup_in_scope_direct_first(declarator.qualifying_namespace, declarator.name);
    if (!variable) {
        report_not_in_namespace(identifier_text(declarator.name), declarator.qualifying_namespace);
        return nullptr;
    }
    if (!variable->has_linkage()) {
        report_redeclaration_mismatch(variable);
        return nullptr;
    }
    if (!agrees_with_declaration(variable, declarator, flags))
        return nullptr;
    variable->flags.clear(SymbolFlag::imported);
    if (storage_class != SymbolKind::global) {
        report_storage_class(storage_class);
        return nullptr;
    }
    variable->kind = SymbolKind::global;
    return unless_defined_twice(variable);
}

void define_template_static_member(SymbolRecord* member)
{
    if (at_any(assign, left_paren)) {
        if (member->has(MemberFlag::initialized_in_class))
            report_error_symbol(Message::member_initialized_twice, member);
        capture_template_params(member);
        begin_token_recording();
        while (!at_any(semicolon, right_brace, end_of_input)) {
            if (at(left_brace))
                skip_balanced_tokens();
            else
                next_token();
        }
        member->recorded_tokens = end_token_recording();
        member->flags.set(SymbolFlag::assigned);
    }
    propagate_template_body(member);
}

void parse_variable_initializer(SymbolRecord* variable)
{
    if (variable->has(MemberFlag::initialized_in_class))
        report_error_symbol(Message::member_initialized_twice, variable);
    variable->flags.set(SymbolFlag::defined | SymbolFlag::assigned);
    instantiate_on_demand(strip_arrays(variable->type));
    QualifierContext context(variable);
    bool is_constructed = at_constructor_arguments(variable);
    if (!is_constructed && variable->segment == current_segments.bss)
        variable->segment = static_cast<int16_t>(current_segments.data);
    give_static_member_its_segment(variable);
    if (is_constructed) {
        emit_uninitialized_storage(variable);
        construct_variable(variable);
    } else {
        parse_enclosed_value(variable, [&] { parse_static_initializer(data_place_for(variable), variable); });
    }
}

void parse_automatic_initializer(SymbolRecord* variable)
{
    variable->flags.set(SymbolFlag::assigned);
    ++statements.initialized_locals_count;
    if (at_constructor_arguments(variable))
        construct_variable(variable);
    else
        parse_enclosed_value(variable, [&] { parse_local_initializer(variable); });
}

void complete_variable_definition(SymbolRecord* variable)
{
    variable = variable->storage();
    variable->flags.set(SymbolFlag::defined);
    if (variable->has(MemberFlag::initialized_in_class) && variable->target)
        return emit_constant_storage(variable, variable->target->value);
    if (total_element_count(variable->type) == 0)
        return report_error_name(Message::size_of_name_unknown, variable->name);
    const TypeRecord* element = instantiate_on_demand(strip_arrays(variable->type));
    bool is_automatic = variable->kind == SymbolKind::automatic;

    if (element->has_constructors()) {
        variable->flags.set(SymbolFlag::assigned);
        statements.initialized_locals_count += is_automatic ? 1 : 0;
    } else {
        check_needs_no_initializer(variable);
    }
    bool has_table_only = is_built_by_linker(variable);
    if (has_table_only && !variable->has_virtual_segment())
        variable->segment = static_cast<int16_t>(current_segments.data);
    give_static_member_its_segment(variable);
    if (has_table_only)
        emit_static_object_with_vptr(variable);
    else if (!is_automatic)
        emit_uninitialized_storage(variable);

    QualifierContext context(variable);
    if (element->has_constructors() && !has_table_only)
        construct_variable(variable);
    else
        initialize_variable(variable, nullptr, current_cleanup_list());
}

InitializerCompletionContext::InitializerCompletionContext(TypeRecord* type) : outer_(top_expr_context())
{
    push_expr_context(ExprContextKind::initializer, type);
    stop_if_completion_point(KibitzKind::identifier);
}

InitializerCompletionContext::~InitializerCompletionContext()
{
    if (!jump_in_progress)
        pop_expr_context(outer_);
}

void report_local_warning_once(Message warning, SymbolRecord* symbol)
{
    bool is_given_once = warning == Message::assigned_never_used || warning == Message::use_before_definition;
    if (is_given_once && symbol->kind == SymbolKind::automatic) {
        SymbolFlag reported =
            warning == Message::assigned_never_used ? SymbolFlag::reported_unused : SymbolFlag::reported_undefined;
        if (symbol->has(reported))
            return;
        symbol->flags.set(reported);
    }
    report_warning_name(warning, symbol->name);
}

} // namespace qz
