// Friend declarations. A friend that has not been declared yet becomes a member of the namespace around the class. The
// friends of a class template are only noted, and each instance declares its own.
#include "compiler/decl/classes/friends.h"

#include "compiler/core/options/option_contexts.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/classes/function_matching.h"
#include "compiler/decl/classes/member_functions.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/parse/class_specifier.h"
#include "compiler/decl/parse/declarator_list.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/templates/declarations.h"

namespace qz {

using enum TokenCode;

namespace {

void befriend_class(const DeclSpecifiers& specifiers, TypeRecord* type)
{
    if (!type || (!type->is_class() && !type->is_template_kind()))
        return report_error(Message::invalid_friend);
    reject_storage_class(specifiers);
    if (type->is_template() || (type->kind == TypeKind::template_reference && declares_template()))
        check_friend_template_args(type);
    add_friend_class(type, class_being_defined());
}

// `friend X;`, where X is no type that can be seen.
TypeRecord* find_or_declare_class(NameRecord* name)
{
    if (const SymbolRecord* tag = lookup_in_scope(symbol_table.file_scope, name, NameSpace::tag))
        return tag->is_tag() ? tag->type : nullptr;
    TypeRecord* type = make_struct_type();
    type->class_info->model = configured_class_model();
    record_position(declare_tag_name(TagUse::reference, type, name), current_declaration_position());
    return type;
}

SymbolRecord* note_friend_of_template(const FunctionDeclaration& function)
{
    const Declarator& declarator = function.declarator;
    TypeRecord* owner = declarator.qualifying_class;
    SymbolRecord* symbol =
        new_symbol(declarator.name, nullptr, function.storage_class,
                   owner ? written_member_type(declarator, owner) : declarator.type,
                   function.flags | SymbolFlag::declared_in_template, static_cast<int16_t>(current_segments.code));
    symbol->owner = owner;
    symbol->namespace_scope =
        declarator.qualifying_namespace ? declarator.qualifying_namespace : symbol_table.current_namespace_scope;
    symbol->special_kind = declarator.special_name;
    symbol->option_context = current_option_context();
    add_template_friend_function(symbol, class_being_defined());
    return symbol;
}

// Null after an error.
SymbolRecord* befriend_function(const DeclSpecifiers& specifiers, const Declarator& declarator)
{
    bool has_body = at_any(left_brace, colon);
    bool is_inline = has_body || specifiers.storage_class == SymbolKind::inline_keyword;
    SymbolFlags flags = function_symbol_flags(declarator);
    flags.set(SymbolFlag::defined, has_body);
    FunctionDeclaration declared{.declarator = declarator,
                                 .storage_class = is_inline ? SymbolKind::file_static : SymbolKind::external,
                                 .flags = flags,
                                 .scope = symbol_table.file_scope,
                                 .return_type_written = !specifiers.implicit_int,
                                 .is_inline = is_inline,
                                 .is_friend = true};
    // A member of a class template that the friend's own clause names is known only with its class.
    bool of_dependent_class = declarator.qualifying_class && declarator.qualifying_class->is_template_kind();
    bool in_template = class_being_defined()->is_dependent();
    if (of_dependent_class && !in_template)
        return nullptr;

    SymbolRecord* function = in_template ? note_friend_of_template(declared) : declare_function(declared);
    if (!function)
        return nullptr;
    if (function->line == 0 || has_body)
        record_position(function, declarator.position);
    if (is_inline)
        function->member_flags.set(MemberFlag::has_body);
    if (in_template)
        return function;
    add_friend_function(function, class_being_defined());
    if (declarator.has_default_arguments) {
        function->member_flags.set(MemberFlag::defaults_recorded);
        class_context().friends_with_defaults.push_back(function);
    }
    return function;
}

void define_friend(SymbolRecord* function)
{
    if (in_local_class())
        report_error(Message::not_allowed_in_local_class, "friend function");
    if (!function)
        return skip_function_body();
    if (!function->is_class_member())
        function->inner_scope = class_context().info().scope;
    class_context().friend_bodies.push_back(function);
    bool was_used = function->has(SymbolFlag::used);
    record_body_in_class(function);
    if (was_used && !syntax_only())
        require_function_body(function);
}

Declarator parse_friend_declarator(const DeclSpecifiers& specifiers)
{
    declaration.flags.reading_declared_name = symbol_table.current_scope->is_template_parameters();
    Declarator declarator = parse_declarator(specifiers, DeclaratorContext::member);
    if (declarator.type && !declarator.type->is_function()) {
        resync_tokens(Message::invalid_friend);
        return {};
    }
    if (declarator.type && declarator.qualifying_class && template_state.clauses.declared_class)
        substitute_own_class_names(declarator);
    return declarator;
}

} // namespace

void parse_friend_declaration(DeclSpecifiers& specifiers)
{
    class_context().info().traits.set(ClassTrait::not_empty);
    if (specifiers.member.is_virtual)
        report_storage_class(specifiers.member.is_dynamic ? "dynamic" : "virtual");
    if (at(semicolon))
        return befriend_class(specifiers, specifiers.type);
    if (specifiers.implicit_int && at(identifier) && peek_token() == semicolon) {
        befriend_class(specifiers, find_or_declare_class(current_token.name));
        next_token();
        return;
    }
    if (specifiers.storage_class != SymbolKind::inline_keyword)
        reject_storage_class(specifiers);
    do {
        Declarator declarator = parse_friend_declarator(specifiers);
        if (!declarator.type)
            return;
        SymbolRecord* function = befriend_function(specifiers, declarator);
        take_explicit_template_arguments();
        if (at_any(left_brace, colon))
            return define_friend(function);
    } while (require_list_continues(Message::declaration_missing_semicolon));
}

} // namespace qz
