// Reading `<...>`. Where the template is known, its parameters say how to read what the grammar leaves open: whether
// `T::x` is a type or a value, and whether a class template's name is a template or its own class.
#include "compiler/unit/templates/arguments.h"

#include "compiler/core/lex/literals.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/saved_tree.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/templates/bindings.h"
#include "compiler/unit/templates/clauses.h"
#include "compiler/unit/templates/declarations.h"
#include "compiler/unit/templates/template_ids.h"

namespace qz {
namespace {

bool ends_argument(TokenCode code)
{
    return code == TokenCode::comma || code == TokenCode::greater;
}

bool names_class_template(const SymbolRecord* symbol)
{
    return names_template(symbol) && !symbol->is_function();
}

bool names_open_class(const SymbolRecord* class_template)
{
    const ScopeRecord* const chains[] = {symbol_table.current_scope, symbol_table.member_context_scope};
    for (const ScopeRecord* scope : chains) {
        for (; scope; scope = scope->parent) {
            if (scope->is_class() && class_is_instance_of(scope->owner_class, class_template->type))
                return true;
        }
    }
    return false;
}

// A class template's name without arguments, other than that of a class that is open.
bool at_template_name()
{
    if (!at(TokenCode::identifier) || !ends_argument(peek_token()))
        return false;
    const SymbolRecord* symbol = lookup_identifier_quiet(current_token.name);
    return names_class_template(symbol) && symbol->type->is_dependent() && !names_open_class(symbol);
}

TemplateArg* parse_template_name_argument()
{
    fold_name(NameMode::prefer_types);
    const SymbolRecord* symbol = folded_symbol();
    if (!symbol || !(names_class_template(symbol) || symbol->type->kind == TypeKind::dependent_name)) {
        report_error(Message::invalid_template_argument_list);
        return nullptr;
    }
    next_token();
    return make_template_argument(primary_template_symbol(symbol)->type);
}

TemplateArg* parse_type_argument()
{
    const DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule());
    if (!specifiers.type)
        return nullptr;
    reject_storage_class(specifiers);
    reject_type_definition(specifiers);
    const Declarator type_id = parse_type_id_declarator(specifiers);
    return type_id.type ? make_type_argument({type_id.type, type_id.qualifiers}) : nullptr;
}

// `T()` reads as the type of a function, but where a value is wanted it is the zero of T.
ExprNode* parse_value_expression()
{
    const bool may_be_cast = peek_past_any_token() == TokenCode::left_paren;
    ExprNode* tree = parse_initializer_expression(nullptr, ParseMode::template_argument);
    const bool is_empty_cast =
        may_be_cast && tree->kind == O_UNDEF && tree->type->is_function() && !tree->type->parameters;
    return is_empty_cast ? make_functional_cast(nullptr, tree->type->return_type()) : tree;
}

TemplateArg* parse_expression_argument(const ParameterNode* parameter)
{
    CleanupNode* mark = current_cleanup_list();
    ExprNode* tree = parameter && parameter->is_value_parameter()
                         ? parse_value_expression()
                         : parse_initializer_expression(nullptr, ParseMode::template_argument);
    if (tree->is_error())
        return nullptr;
    if (tree->kind == O_UNDEF)
        return make_type_argument({tree->type, make_qualifiers(tree->is_const(), tree->is_volatile())});
    if (tree->kind == O_IND && tree->left->kind == O_TEMPLATE && tree->left->type->is_reference())
        tree = tree->left; // a reference parameter is bound to the object itself
    return make_value_argument(save_expr_tree(mark, tree));
}

// `parameter` is null when it is not known.
TemplateArg* parse_template_argument(const ParameterNode* parameter)
{
    if (parameter ? parameter->is_template_parameter() && at_any(TokenCode::identifier, TokenCode::scope)
                  : at_template_name())
        return parse_template_name_argument();
    if (parameter && parameter->is_type_parameter() && starts_declaration(configured_typename_rule()))
        return parse_type_argument();
    return parse_expression_argument(parameter);
}

// After an error, to the `>` if there is one before the declaration ends.
void skip_remaining_arguments()
{
    for (int depth = 0;
         !at_any(TokenCode::semicolon, TokenCode::left_brace, TokenCode::right_brace, TokenCode::end_of_input);
         next_token()) {
        if (at(TokenCode::less))
            ++depth;
        else if (at(TokenCode::greater) && depth-- == 0)
            return;
    }
}

std::optional<TemplateArg*> parse_argument_list(const ParameterNode* parameter)
{
    check_stack_depth();
    const ScopedValue flags{declaration.flags};
    declaration.flags.reading_declared_name = declaration.flags.reading_class_head = false;
    const ScopedValue outer_arguments{template_state.explicit_arguments, {}};
    const ScopedValue reading{template_state.reading_arguments, true};

    ArgumentListBuilder list;
    if (next_token() == TokenCode::greater)
        return list.first();
    do {
        TemplateArg* argument = parse_template_argument(parameter);
        if (!argument) {
            skip_remaining_arguments();
            return std::nullopt;
        }
        list.append(argument);
        parameter = parameter ? parameter->next : nullptr;
    } while (accept(TokenCode::comma));

    if (at(TokenCode::greater))
        return list.first();
    report_error(Message::greater_expected);
    skip_remaining_arguments();
    return std::nullopt;
}

// At the `>`: whether `::` follows, and not as part of a pointer to member.
bool qualifies_a_name()
{
    if (peek_token() != TokenCode::scope)
        return false;
    begin_token_recording();
    next_token();
    const bool is_member_pointer = next_token() == TokenCode::star;
    end_recording_and_replay();
    return !is_member_pointer;
}

// In the name that a template declaration declares, a template-id is the class whose member is meant, or the head of a
// partial specialization.
SymbolRecord* resolve_declared_template_id(SymbolRecord* primary, const TemplateArg* arguments)
{
    if (qualifies_a_name())
        return claim_clause_for_qualifier(primary, arguments);
    if (!declaration.flags.reading_class_head || !template_args_dependent(arguments))
        return instantiate_template_id(primary, arguments);
    TemplateArg* pattern = check_template_args(primary, arguments);
    return pattern ? make_dependent_symbol(make_template_ref_type(primary, pattern)) : nullptr;
}

} // namespace

std::optional<TemplateArg*> parse_template_args()
{
    return parse_argument_list(nullptr);
}

SymbolRecord* parse_template_id(SymbolRecord* name)
{
    if (name->is_function()) {
        // A function template can be overloaded, but not partially specialized.
        if (declaration.flags.reading_declared_name && declares_template() && !name->is_constructor())
            report_error(Message::declaration_syntax);
        const std::optional<TemplateArg*> arguments = parse_template_args();
        template_state.explicit_arguments = {arguments.value_or(nullptr), true};
        return arguments ? name : nullptr;
    }
    SymbolRecord* primary =
        primary_template_symbol(name->is_typedef() && name->type->is_class() ? name->type->tag : name);
    const std::optional<TemplateArg*> arguments = parse_argument_list(template_params(primary));
    if (!arguments)
        return nullptr;
    if (declaration.flags.reading_declared_name && primary->type->is_class())
        return resolve_declared_template_id(primary, *arguments);
    return instantiate_template_id(primary, *arguments);
}

SymbolRecord* parse_dependent_template_id(TypeRecord* qualified_name)
{
    const std::optional<TemplateArg*> arguments = parse_template_args();
    return arguments ? instantiate_template_id(make_dependent_symbol(qualified_name), *arguments) : nullptr;
}

} // namespace qz
