// Using-declarations and access declarations in a class. Both leave an entry for each base member that they name, which
// access control reads; a using-declaration also makes the member one of the class's own when the class is complete.
#include "compiler/decl/classes/using_members.h"

#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/members.h"
#include "compiler/decl/classes/special_names.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/redeclaration.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/unit/templates/arguments.h"

namespace qz {

using enum TokenCode;

namespace {

void add_access_entry(MemberImport form, SymbolRecord* member)
{
    ClassContext& context = class_context();
    bool is_using = form == MemberImport::using_declaration;
    if (member->has(SymbolFlag::using_member))
        member = member->target;
    for (const AccessEntry* entry = context.info().using_members; entry; entry = entry->next) {
        if (is_using && entry->is_using && entry->member == member)
            return report_error_symbol(Message::multiple_declaration, member);
    }
    if (member->owner && is_using) {
        QualifierContext as_member(context.class_type, nullptr);
        check_member_access(nullptr, member);
    } else if (member->owner && member->access != context.current_access) {
        return report_error_symbol(Message::access_declaration_changes_access, member);
    }
    context.info().using_members =
        new_saved<AccessEntry>(context.info().using_members, member, lexer.message_line,
                               static_cast<uint16_t>(current_token.position.file), context.current_access, is_using);
}

void import_conversion(MemberImport form, TypeRecord* target, TypeRecord* base)
{
    SymbolRecord* function = find_overridden_function(SignatureKind::conversion_any_qualifiers, {}, target,
                                                      lookup_member(Report::no, base, {}, conversion_name()));
    if (!function)
        report_error(Message::member_identifier_expected, conversion_operator_text(target));
    else if (form == MemberImport::access_declaration && find_conversion_function(class_being_defined(), target))
        report_error(Message::multiple_declaration, conversion_operator_text(target));
    else
        add_access_entry(form, function);
}

// Whether the current, folded name is qualified by a base of the class being defined.
bool check_names_base_member()
{
    const QualifiedName& name = current_token.qualified;
    if (at(qualified_name) && name.final_kind == TokenCode::none) {
        resync_tokens();
        return false;
    }
    if (!at(qualified_name) || !name.qualifying_class) {
        resync_tokens(Message::identifier_expected);
        return false;
    }
    // The bases of a template are known only in its instances.
    if (syntax_only() || is_base_or_same_class(name.qualifying_class, class_being_defined()))
        return true;
    report_error(Message::not_an_unambiguous_base, class_name_text(name.qualifying_class),
                 class_name_text(class_being_defined()));
    resync_tokens();
    return false;
}

} // namespace

void parse_class_using_declaration()
{
    next_token();
    if (at(kw_namespace)) {
        report_error(Message::invalid_namespace_use, "using");
        return resync_tokens();
    }
    bool is_type = accept(kw_typename);
    if (!at_compound_name())
        return resync_tokens(Message::identifier_expected);
    fold_name(is_type ? NameMode::is_type : NameModes{});
    if (!check_names_base_member())
        return;
    // The rest of the template must be able to use the name as a type.
    const SymbolRecord* symbol = folded_symbol();
    if (!is_type || !symbol || !symbol->type->is_template_kind())
        return parse_access_declaration(MemberImport::using_declaration);
    declare_named_member(SymbolKind::typedef_name, {}, symbol->type, current_token.name);
    next_token();
    require(semicolon, Message::declaration_missing_semicolon);
}

void parse_access_declaration(MemberImport form)
{
    if (form == MemberImport::access_declaration && class_context().current_access == Access::private_access)
        report_error(Message::access_change_to_private);
    Declarator named{.name = current_token.name, .qualifying_class = current_token.qualified.qualifying_class};
    if (current_token.qualified.final_kind == identifier)
        next_token();
    else if (current_token.qualified.final_kind != kw_operator)
        return resync_tokens(Message::identifier_expected);
    else if (!parse_operator_name(named))
        return resync_tokens();
    if (require(semicolon, Message::declaration_missing_semicolon))
        declare_using_member(form, named.name, named.conversion_type, named.qualifying_class);
}

void declare_using_member(MemberImport form, NameRecord* name, TypeRecord* conversion_type, TypeRecord* base)
{
    if (base->is_template_kind()) {
        TypeRecord* member = make_dependent_type(base, name, DependentNameUse::value);
        member->conversion_type = conversion_type;
        return add_access_entry(form, make_dependent_symbol(member));
    }
    if (conversion_type)
        return import_conversion(form, conversion_type, base);

    SymbolRecord* member = lookup_member(base, name);
    if (!member)
        return report_error(Message::member_identifier_expected, special_member_name_text(name, base));
    if (const SymbolRecord* own = find_member(class_being_defined(), name);
        own && form == MemberImport::access_declaration)
        return report_multiple_declaration(own);
    for (; member; member = member->next_overload)
        add_access_entry(form, member);
}

} // namespace qz
