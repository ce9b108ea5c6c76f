// The entries of the declaration parser. Each reads the specifiers, gives the storage class its default, deals with a
// declaration that ends there, and otherwise hands on the declarators.
#include "compiler/decl/parse/declarations.h"

#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/init/local_initializer.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/init/static_storage.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declarator_list.h"
#include "compiler/decl/parse/modifiers.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/decl/parse/variables.h"
#include "compiler/decl/symbols/namespaces.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

bool is_unnamed(const TypeRecord* type)
{
    return !type->tag || type->tag->name == predefined_names.unnamed;
}

// In C++ every type may turn up in a link name. A union stays unnamed, since it may prove to be an anonymous one.
void name_unnamed_type(const DeclSpecifiers& specifiers)
{
    TypeRecord* type = specifiers.defined_type;
    if (cplusplus_mode && type && is_unnamed(type) && !(type->is_union() && at(semicolon)))
        type->tag = declare_unnamed_tag(type);
}

void expose_anonymous_union_member(const SymbolRecord* member, SymbolRecord* object)
{
    ScopeRecord* here = symbol_table.current_scope;
    bool is_plain_data = member->is_data_member() && !member->is_bit_field();
    if (member->access != Access::public_access || !(is_plain_data || member->is_tag() || member->is_typedef()))
        return report_error_name(Message::not_allowed_in_anonymous_union, member->name);
    if (!is_plain_data) {
        NameRecord* name = is_unnamed_tag_name(member->name) ? make_temp_name() : member->name;
        declare_symbol(name, here, member->kind, member->type, qualifier_flags(member->qualifiers()), 0,
                       member->name_space);
        return;
    }
    SymbolFlags flags = SymbolFlag::assigned | SymbolFlag::used | SymbolFlag::address_taken;
    SymbolRecord* symbol = declare_symbol(member->name, here, SymbolKind::anonymous_union_member, member->type,
                                          flags | qualifier_flags(member->qualifiers()));
    symbol->value = member->value;
    symbol->target = object;
    if (here->is_file())
        append_global_symbol(symbol);
}

void declare_anonymous_union(const DeclSpecifiers& specifiers, DeclaratorContext place)
{
    bool is_static = specifiers.storage_class == SymbolKind::file_static;
    if (place == DeclaratorContext::file_level && !is_static)
        report_error(Message::anonymous_union_not_static);

    SymbolRecord* object;
    if (is_static || place == DeclaratorContext::file_level) {
        refuse_inline_expansion("static variables");
        object = make_static_object(specifiers.type, current_segments.bss);
        emit_uninitialized_storage(object);
    } else {
        object = declare_temporary_variable(specifiers.type);
        object->flags.set(SymbolFlag::assigned | SymbolFlag::used);
        declare_local_storage(object);
    }
    for (const SymbolRecord* member = specifiers.type->members(); member; member = member->next_member) {
        if (member->name != predefined_names.unnamed && !member->has(MemberFlag::compiler_generated))
            expose_anonymous_union_member(member, object);
    }
}

// The specifiers are all there is, as in `struct S { ... };`.
void declare_without_declarators(const DeclSpecifiers& specifiers, DeclaratorContext place)
{
    TypeRecord* type = specifiers.type;
    SymbolKind storage_class = specifiers.storage_class;
    bool has_tag = type->is_class() || type->is_enum() || type->is_template_kind();
    if (syntax_only() && !type->is_class() && !type->is_template_kind()) {
        report_error(Message::template_must_be_class_or_function);
    } else if (storage_class == SymbolKind::typedef_name) {
        if (cplusplus_mode || !has_tag)
            report_error(Message::need_identifier_to_declare);
    } else if (cplusplus_mode && type->is_union() && is_unnamed(type) && storage_class != SymbolKind::external) {
        declare_anonymous_union(specifiers, place);
    } else if (storage_class == SymbolKind::external && place == DeclaratorContext::file_level) {
        // A linkage specification before a single declaration reads as `extern`.
        bool is_linkage = linkage.current_linkage != Language::none;
        if (!has_tag || (cplusplus_mode && !is_linkage))
            report_storage_class(storage_class);
    } else if (cplusplus_mode && storage_class != SymbolKind::none) {
        report_storage_class(storage_class);
    } else if (!has_tag && (cplusplus_mode || CONFIG.is_ansi())) {
        report_error(Message::declaration_declares_nothing);
    }
}

void parse_external_declaration()
{
    DeclSpecifiers specifiers;
    specifiers.type = int_type();
    specifiers.implicit_int = true;
    bool has_specifiers;
    {
        ScopedValue deferring(access_state.defer_failures, true);
        has_specifiers = at_modifier() || starts_declaration(configured_typename_rule());
        if (has_specifiers)
            specifiers = parse_decl_specifiers(configured_typename_rule(), SpecifierContext::top_level);
    }
    if (!specifiers.type)
        return;
    name_unnamed_type(specifiers);

    SymbolKind& storage_class = specifiers.storage_class;
    if (storage_class == SymbolKind::automatic || storage_class == SymbolKind::register_keyword ||
        storage_class == SymbolKind::mutable_keyword)
        report_storage_class(std::exchange(storage_class, SymbolKind::none));
    if (at(semicolon))
        return declare_without_declarators(specifiers, DeclaratorContext::file_level);
    if (storage_class == SymbolKind::none)
        storage_class = SymbolKind::global;
    declare_declarators(specifiers, DeclaratorContext::file_level, SpecifiersWritten{has_specifiers});
}

// False after an error that leaves nothing to declare.
bool check_condition_declarator(const Declarator& declarator)
{
    TypeRecord* type = declarator.type;
    if (!at(assign))
        report_error(Message::variable_must_be_initialized, "Condition", identifier_text(declarator.name));
    if (declarator.is_qualified()) {
        report_qualified_declarator(declarator);
    } else if (declarator.special_name != SpecialKind::none || type->is_void() || type->is_function() ||
               type->is_array()) {
        report_error(Message::type_not_allowed);
    } else if (type_size(type) == 0) {
        report_error_name(Message::size_of_name_unknown, declarator.name);
    } else {
        check_value_type_not_abstract(type);
        return true;
    }
    resync_tokens();
    return false;
}

ExprNode* parse_condition_initializer(SymbolRecord* variable)
{
    InitializerCompletionContext completion(variable->type);
    CleanupNode* mark = current_cleanup_list();
    ExprNode* value = parse_initializer_expression(variable->type, ParseMode::assignment);
    return build_local_initialization(variable, make_local_init_assignment(value, variable), mark);
}

} // namespace

void parse_top_level_declaration()
{
    declaration.flags = {};
    take_explicit_template_arguments();
    if (accept(kw_namespace))
        parse_namespace_definition();
    else if (accept(kw_using))
        parse_using();
    else
        parse_external_declaration();

    drop_repeated_brace();
    drop_pending_access_checks(0);
    if (declaration.flags.export_seen && !syntax_only())
        report_error(Message::export_needs_template);
    if (cplusplus_mode)
        leave_template_scopes(PendingInstances::generate);
    reset_expr_node_pools();
}

void parse_block_declaration()
{
    ScopedValue no_template(declaration.flags, {});
    DeclSpecifiers specifiers = parse_decl_specifiers(TypenameRule::required, SpecifierContext::block);
    if (!specifiers.type)
        return drop_repeated_brace();
    name_unnamed_type(specifiers);

    SymbolKind& storage_class = specifiers.storage_class;
    if (storage_class == SymbolKind::inline_keyword || storage_class == SymbolKind::mutable_keyword)
        report_storage_class(std::exchange(storage_class, SymbolKind::file_static));
    if (at(semicolon))
        return declare_without_declarators(specifiers, DeclaratorContext::block);
    if (storage_class == SymbolKind::none)
        storage_class = SymbolKind::automatic;
    declare_declarators(specifiers, DeclaratorContext::block, SpecifiersWritten::yes);
    drop_repeated_brace();
}

ConditionDeclaration parse_condition_declaration()
{
    DeclSpecifiers specifiers = parse_decl_specifiers();
    if (!specifiers.type)
        return {};
    if (specifiers.storage_class != SymbolKind::automatic && specifiers.storage_class != SymbolKind::register_keyword)
        reject_storage_class(specifiers);
    Declarator declarator = parse_declarator(specifiers, DeclaratorContext::block);
    if (!declarator.type || !check_condition_declarator(declarator))
        return {};

    SymbolFlags flags = SymbolFlag::is_near | SymbolFlag::defined | SymbolFlag::assigned;
    SymbolRecord* variable =
        declare_symbol(declarator.name, symbol_table.current_scope, SymbolKind::automatic, declarator.type,
                       flags | qualifier_flags(declarator.qualifiers), no_segment);
    record_position(variable, declarator.position);
    declare_local_storage(variable);
    return {variable, accept(assign) ? parse_condition_initializer(variable) : nullptr};
}

void run_pending_access_checks(size_t mark, SymbolRecord* declared, TypeRecord* qualifying_class)
{
    if (access_state.deferred.size() <= mark || declaration.flags.explicit_instantiation)
        return;
    ScopedValue for_real(access_state.defer_failures, false);
    ScopedValue as_friend(access_state.friend_context, declared);
    QualifierContext as_member(qualifying_class, nullptr);
    for (size_t index = mark; index < access_state.deferred.size(); ++index) {
        SymbolRecord* member = access_state.deferred[index];
        check_member_access(context_class_derived_from(member->owner), member);
    }
}

void drop_pending_access_checks(size_t mark)
{
    if (access_state.deferred.size() > mark)
        access_state.deferred.resize(mark);
}

} // namespace qz
