// The body of a C++ class. Its declarations are read in order, but default arguments, property specifiers and function
// bodies may use any member, so they are recorded and dealt with when the class is complete.
#include "compiler/decl/classes/class_body.h"

#include "compiler/core/lex/token_classes.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/base_classes.h"
#include "compiler/decl/classes/class_layout.h"
#include "compiler/decl/classes/friends.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/properties.h"
#include "compiler/decl/classes/using_members.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/mangler.h"
#include "compiler/decl/parse/class_specifier.h"
#include "compiler/decl/parse/declarator_list.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/member_table.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/parse/default_arguments.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

bool parse_access_specifier()
{
    TokenCode keyword = current_token.code;
    if (!at_any(kw_private, kw_protected, kw_public, kw_automated, kw_published))
        return false;
    ClassContext& context = class_context();
    context.current_access = access_of_keyword(keyword);
    context.section = keyword == kw_automated   ? ClassSection::automated
                      : keyword == kw_published ? ClassSection::published
                                                : ClassSection::ordinary;
    if (context.section != ClassSection::ordinary && !context.class_type->is_pascal_class() && !syntax_only())
        report_error(Message::published_needs_ocl_class);
    next_token();
    if (!accept(colon))
        report_error(Message::colon_expected_after, token_name(keyword));
    return true;
}

// `Base::member;` If it is not that, the name stays folded for the declaration that it begins.
bool at_access_declaration()
{
    if (!at_compound_name())
        return false;
    fold_name(CONFIG.is_ansi() ? NameModes{} : NameMode::is_type);
    const QualifiedName& name = current_token.qualified;
    if (!at(qualified_name) || !name.qualifying_class || name.qualifying_class == class_being_defined())
        return false;
    TypeRecord* base = name.qualifying_class;
    if (!base->is_template_kind() && !is_base_or_same_class(base, class_being_defined()))
        return false;
    return name.final_kind == kw_operator || (name.final_kind == identifier && peek_token() == semicolon);
}

void reject_template_prefix()
{
    if (symbol_table.current_scope->is_template_parameters())
        report_error(Message::template_must_be_class_or_function);
}

void reject_function_specifiers(const DeclSpecifiers& specifiers)
{
    reject_template_prefix();
    if (specifiers.member.is_dynamic)
        report_storage_class("dynamic");
    else if (specifiers.member.is_virtual)
        report_error(Message::virtual_template);
    if (specifiers.member.is_explicit)
        report_storage_class("explicit");
}

void declare_member_typedef(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    reject_function_specifiers(specifiers);
    if (declarator.special_name != SpecialKind::none)
        return report_error(Message::identifier_expected);
    SymbolFlags flags = qualifier_flags(declarator.qualifiers) | SymbolFlag::assigned | SymbolFlag::used;
    SymbolRecord* name =
        declare_named_member(SymbolKind::typedef_name, flags, type_for_typedef(declarator), declarator.name);
    record_position(name, declarator.position);
    name_type_by_typedef(name);
}

// False if the declaration has ended.
bool declare_member_object(DeclSpecifiers& specifiers, Declarator& declarator)
{
    reject_function_specifiers(specifiers);
    if (declarator.special_name != SpecialKind::none) {
        resync_tokens(Message::operator_must_be_function);
        return false;
    }
    if (specifiers.member.is_property && specifiers.storage_class != SymbolKind::none)
        report_storage_class(std::exchange(specifiers.storage_class, SymbolKind::none));
    bool is_static = specifiers.storage_class == SymbolKind::file_static;

    if (accept(colon)) {
        if (is_static)
            report_error(Message::static_bit_field);
        declare_bit_field(specifiers, declarator);
    } else if (is_static) {
        declare_static_data_member(declarator);
    } else {
        TypeRecord* element = instantiate_on_demand(strip_arrays(declarator.type));
        if (element->is_abstract() && !specifiers.member.is_property)
            report_abstract_class(element);
        declare_nonstatic_data_member(specifiers, declarator);
    }
    return true;
}

// `X(` opens a constructor's parameters, unless it is something like `X (*p)()`.
bool at_constructor(const DeclSpecifiers& specifiers)
{
    if (specifiers.type != class_being_defined() || specifiers.typedef_symbol || specifiers.defined_type ||
        !at(left_paren))
        return false;
    return peek_token() == right_paren || is_declaration_keyword(peek_token()) || declarator_has_parameter_list();
}

// From the `(`, or for a later declarator from the class's name.
Declarator parse_constructor_declarator(DeclSpecifiers& specifiers)
{
    if (std::exchange(specifiers.qualifiers, {}))
        report_error(Message::cannot_be_const_or_volatile, "Constructor");
    specifiers.type = int_type();
    specifiers.implicit_int = true;
    return parse_declarator(specifiers, DeclaratorContext::constructor);
}

Declarator parse_member_declarator(DeclSpecifiers& specifiers)
{
    if (at(colon))
        return {.type = specifiers.type};
    if (at_constructor(specifiers))
        return parse_constructor_declarator(specifiers);
    Declarator declarator = parse_declarator(specifiers, DeclaratorContext::member);
    bool names_other_scope = declarator.is_qualified() && declarator.qualifying_class != class_being_defined();
    if (declarator.type && names_other_scope)
        report_qualified_declarator(declarator);
    return declarator;
}

void parse_member_declarators(DeclSpecifiers& specifiers)
{
    bool takes_one_declarator = symbol_table.current_scope->is_template_parameters();
    do {
        Declarator declarator = parse_member_declarator(specifiers);
        if (!declarator.type)
            return;
        if (specifiers.storage_class == SymbolKind::typedef_name && declarator.name) {
            declare_member_typedef(specifiers, declarator);
        } else if (declarator.type->is_function() && declarator.name) {
            if (declare_member_function(specifiers, declarator))
                return;
        } else if (!declare_member_object(specifiers, declarator)) {
            return;
        }
    } while (!takes_one_declarator && accept(comma));
    require(semicolon, at(assign) ? Message::cannot_initialize_member_here : Message::declaration_missing_semicolon);
}

// True if the specifiers were the whole of an anonymous union or struct. Any other unnamed class gets a made-up name.
bool settle_unnamed_class(const DeclSpecifiers& specifiers)
{
    TypeRecord* inner = specifiers.defined_type;
    if (!inner || !inner->is_class() || inner->tag->name != predefined_names.unnamed)
        return false;
    if (!at(semicolon) || !may_be_anonymous_member(inner)) {
        inner->tag->name = make_unnamed_tag_name(class_context().unnamed_count++);
        member_table_insert(class_being_defined(), inner->tag);
        return false;
    }
    MemberFlags flags;
    flags.set(MemberFlag::is_mutable, specifiers.storage_class == SymbolKind::mutable_keyword);
    if (flags.empty())
        reject_storage_class(specifiers);
    if (syntax_only()) {
        inner->flags.set(TypeFlag::anonymous_member);
        inner->tag->member_flags.set(flags);
    } else {
        merge_anonymous_union_members(inner, flags);
    }
    return true;
}

void parse_member_declaration()
{
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule(), SpecifierContext::member);
    if (!specifiers.type)
        return;
    SymbolKind& storage_class = specifiers.storage_class;
    if (storage_class == SymbolKind::external || storage_class == SymbolKind::automatic ||
        storage_class == SymbolKind::register_keyword)
        report_storage_class(std::exchange(storage_class, SymbolKind::none));
    declaration.flags.reading_declared_name = false;

    if (specifiers.member.is_friend)
        return parse_friend_declaration(specifiers);
    if (settle_unnamed_class(specifiers))
        return;
    if (!at(semicolon))
        return parse_member_declarators(specifiers);
    reject_storage_class(specifiers);
    if (!specifiers.type->is_class() && !specifiers.type->is_enum() && !specifiers.type->is_function())
        report_error(Message::declaration_declares_nothing);
}

void parse_member()
{
    if (parse_access_specifier() || (CONFIG.foreign_library != ForeignLibrary::none && accept(semicolon)))
        return;
    // A member's own `template` clauses end with it.
    ScopedValue flags(declaration.flags);
    ScopedValue clauses(template_state.clauses, {});
    if (at(kw_using))
        parse_class_using_declaration();
    else if (at_access_declaration())
        parse_access_declaration(MemberImport::access_declaration);
    else
        parse_member_declaration();
    leave_template_scopes(PendingInstances::leave);
    accept(semicolon);
    drop_repeated_brace();
}

// A local class may be used after its function has ended, when the bodies of its members are generated.
void note_local_class(TypeRecord* type, ScopeRecord* block)
{
    block->local_classes = new_saved<SymbolListNode>(block->local_classes, type->tag);
    for (; block && block->is_block(); block = block->parent)
        block->outlives_function = true;
    if (function_body.function)
        type->class_info->local_prefix =
            intern_name(std::to_string(class_state.local_class_count++) + mangle_name(function_body.function));
}

void parse_default_arguments_of(SymbolRecord* function)
{
    if (function->has(MemberFlag::defaults_recorded) && !function->type->is_dependent())
        parse_deferred_default_arguments(DefaultArgumentContext::declaration, nullptr, function->type->parameters);
}

void parse_recorded_default_arguments()
{
    const ClassContext& context = class_context();
    QualifierContext as_member(context.class_type, nullptr);
    for (SymbolRecord* member = context.info().members; member; member = member->next_member)
        parse_default_arguments_of(member);
    for (SymbolRecord* function : context.friends_with_defaults)
        parse_default_arguments_of(function);
}

void queue_recorded_body(SymbolRecord* function)
{
    if (function->is_function() && function->recorded_tokens && !is_function_template(function))
        queue_pending_body(function);
}

void finish_class_body()
{
    ClassContext& context = class_context();
    if (context.has_properties && !syntax_only())
        check_class_properties();
    complete_class();
    report_hiding_candidates();
    declare_using_declared_members();
    if (syntax_only())
        return;
    parse_recorded_default_arguments();
    // A class in a body that is only being checked is defined again when that body is compiled.
    if (inlining.precompiling)
        return;
    for (SymbolRecord* member = context.info().members; member; member = member->next_member)
        queue_recorded_body(member);
    for (SymbolRecord* function : context.friend_bodies)
        queue_recorded_body(function);
}

// With the class scope open. False if the input ends in the base list.
bool parse_bases_and_members()
{
    bool has_body = !at(colon) || parse_base_list();
    check_repeated_base_classes();
    next_token();
    while (!at_any(right_brace, end_of_input))
        parse_member();
    finish_class_body();
    return has_body;
}

// A block is searched before the member context, so `struct A::B { ... }` in a function has to stand inside A.
ScopeRecord* scope_around_body(const SymbolRecord* tag)
{
    ScopeRecord* here = symbol_table.current_scope;
    return tag->owner && !here->is_file() && !here->is_template_parameters() ? tag->owner->class_scope() : here;
}

bool is_hidden_by_own_member(SymbolRecord* inherited)
{
    SymbolRecord* own = member_table_find(class_being_defined(), inherited->name, inherited->name_space);
    if (!own || !own->is_function() || !inherited->is_function())
        return own != nullptr;
    return find_overriding_candidate_in_class(SignatureKind::function, inherited->qualifiers(), inherited->type, own);
}

} // namespace

TypeRecord* parse_class_body(TypeRecord* class_type)
{
    ScopeRecord* around = skip_template_scopes(symbol_table.current_scope);
    if (syntax_only())
        class_type->flags.set(TypeFlag::dependent);
    if (around->is_block())
        note_local_class(class_type, around);

    bool has_body;
    {
        // The definition of `A::B` or `N::B` sees what `A` or `N` declares.
        QualifierContext home(class_type->tag);
        ScopedValue flags(declaration.flags, {.in_template_declaration = syntax_only()});
        ScopedValue clauses(template_state.clauses, {});
        ScopedValue no_deferring(access_state.defer_failures, false);
        ScopedValue outer_scope(symbol_table.current_scope, scope_around_body(class_type->tag));
        ScopeRecord* own_scope = new_scope(symbol_table.current_scope, ScopeKind::class_scope);
        ClassDefinition definition(class_type, own_scope);
        if (class_state.depth > 1 && class_type->tag->name != predefined_names.unnamed)
            class_type->class_info->traits.set(ClassTrait::not_empty);
        has_body = parse_bases_and_members();
        end_scope();
        // The scopes of template parameters do not outlast the declaration.
        own_scope->parent = class_type->tag->owner ? class_type->tag->owner->class_scope() : around;
    }
    if (!in_class_body() && !syntax_only() && inlining.depth == 0) {
        ScopedValue no_template(declaration.flags, {});
        ScopedValue no_deferring(access_state.defer_failures, false);
        drain_pending_bodies();
    }
    accept(right_brace);
    return has_body ? class_type : nullptr;
}

void declare_using_declared_members()
{
    for (const AccessEntry* entry = class_context().info().using_members; entry; entry = entry->next) {
        SymbolRecord* inherited = entry->member;
        if (!inherited || !entry->is_using || !inherited->owner || is_hidden_by_own_member(inherited))
            continue;
        SymbolRecord* alias = copy_symbol(inherited);
        alias->flags.set(SymbolFlag::using_member);
        alias->member_flags.clear(MemberFlag::described | MemberFlag::later_overload);
        alias->target = inherited;
        alias->access = entry->access;
        alias->scope_id = class_context().info().scope->id;
        enter_member_name(class_being_defined(), alias);
    }
}

} // namespace qz
