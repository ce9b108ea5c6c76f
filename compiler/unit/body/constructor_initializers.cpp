// The initializer list of a constructor. Each entry becomes a self-contained tree, which is run later, in the order in
// which the class declares its bases and members.
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/special_members.h"

#include <algorithm>

namespace qz {

namespace {

TypeRecord* constructed_class()
{
    return function_body.function->owner;
}

// Skips to the next `,` outside parentheses, or to whatever cannot be part of the list.
void skip_initializer_tokens()
{
    for (int depth = 0; can_continue_expression(current_token.code); next_token()) {
        if (at(TokenCode::comma) && depth <= 0)
            return;
        depth += at(TokenCode::left_paren) - at(TokenCode::right_paren);
    }
}

void check_for_completion_point()
{
    if (at(TokenCode::identifier) && peek_token() == TokenCode::completion_point)
        kibitz.set_name(current_token.name->view());
    else if (!at(TokenCode::completion_point))
        return;
    kibitz.type = constructed_class();
    stop_at_completion_point(KibitzKind::member_access);
}

// Null for `()`.
ExprNode* parse_initializer_arguments(TypeRecord* type)
{
    if (at(TokenCode::right_paren))
        return nullptr;
    if (type->has_constructors())
        return parse_expression(ParseMode::arguments);
    return parse_initializer_expression(type, ParseMode::assignment);
}

ExprNode* initialize_from_value(ExprNode* object, SymbolRecord* member, ExprNode* value)
{
    TypeRecord* type = object->type;
    Initialization initialization = initialize_object(
        {.type = type, .mode = InitializationMode::member, .variable = member, .object = object}, value);
    if (initialization.stored || initialization.tree->is_error())
        return initialization.tree;
    return make_assignment_node(object, initialization.tree);
}

ExprNode* make_base_initialization(const ClassBaseNode& node, ExprNode* arguments)
{
    TypeRecord* base = node.base;
    if (base->has_constructors())
        return make_constructor_call(base, base_subobject_address(node), arguments, ConstructionFlag::base_subobject);
    if (!arguments)
        return nullptr;
    ExprNode* value = convert_implicitly(base, arguments);
    if (value->is_error() || base->class_info->empty_as_base)
        return value;
    return make_assignment_node(make_expr_node(O_IND, base, base_subobject_address(node)), value);
}

ExprNode* make_member_initialization(SymbolRecord* member, ExprNode* arguments)
{
    TypeRecord* type = member->type;
    if (type->has_constructors())
        return make_constructor_call(type, this_plus_offset(member->value, type), arguments);
    if (!arguments && (type->is_class() || type->is_array() || type->is_reference()))
        return nullptr;

    if (!arguments)
        arguments = convert_explicitly(type, make_int_constant(0));
    else if (type->is_reference() && arguments->kind == O_PARAM && !arguments->type->is_reference())
        report_error_symbol(Message::reference_member_from_value_parameter, member);
    return initialize_from_value(member_object(make_this_expression(), member), member, arguments);
}

// From the `(` to the token after the `)`.
bool parse_parenthesized_initializer(SubobjectInitializer& initializer)
{
    if (!accept(TokenCode::left_paren)) {
        report_error(Message::opening_parenthesis_expected);
        return false;
    }
    CleanupNode* mark = current_cleanup_list();
    ExprNode* arguments =
        parse_initializer_arguments(initializer.member ? initializer.member->type : initializer.base->base);
    ExprNode* tree = initializer.member ? make_member_initialization(initializer.member, arguments)
                                        : make_base_initialization(*initializer.base, arguments);
    initializer.tree = append_cleanup_calls(mark, tree ? make_void_expr(tree) : nullptr);
    if (accept(TokenCode::right_paren))
        return true;
    report_error(Message::closing_parenthesis_expected);
    return false;
}

// Old C++ names no base, for there could only be one.
const ClassBaseNode* unnamed_base()
{
    const ClassBaseNode* first = constructed_class()->bases();
    if (!first) {
        report_error(Message::no_base_to_initialize);
        return nullptr;
    }
    if (first->next && !first->next->is_added_by_layout()) {
        report_error(Message::base_name_required);
        return nullptr;
    }
    report_warning(Message::obsolete_base_initialization);
    return find_initializable_base(first->base);
}

// The class's own member that the current identifier names, unless that is a type.
SymbolRecord* named_member()
{
    if (!at(TokenCode::identifier) || peek_token() == TokenCode::scope)
        return nullptr;
    SymbolRecord* member = find_member(constructed_class(), current_token.name);
    return as_type_name(member) ? nullptr : member;
}

const ClassBaseNode* parse_initialized_base()
{
    if (at(TokenCode::left_paren))
        return unnamed_base();
    NameModes mode = accept(TokenCode::scope) ? NameMode::global | NameMode::prefer_types : NameMode::prefer_types;
    if (!at(TokenCode::identifier)) {
        report_error(Message::identifier_expected);
        return nullptr;
    }
    parse_qualified_name(mode);
    if (at(TokenCode::qualified_name) && current_token.qualified.final_kind != TokenCode::identifier) {
        report_error(Message::identifier_expected);
        return nullptr;
    }

    SymbolRecord* type_name = as_type_name(current_token.qualified.resolved_symbol);
    const ClassBaseNode* base = type_name ? find_initializable_base(instantiate_on_demand(type_name->type)) : nullptr;
    if (!base) {
        report_error(Message::not_an_unambiguous_base, identifier_text(current_token.name),
                     class_name_text(constructed_class()));
        return nullptr;
    }
    next_token();
    return base;
}

bool parse_initializer_name(SubobjectInitializer& initializer)
{
    initializer.member = named_member();
    if (!initializer.member)
        return (initializer.base = parse_initialized_base()) != nullptr;
    if (!initializer.member->is_data_member() || initializer.member->is_property()) {
        report_error_symbol(Message::not_a_data_member, initializer.member);
        return false;
    }
    note_use_for_browser(initializer.member); // the name in the list is a use of the member, like any other
    next_token();
    return true;
}

void add_initializer(InitializerList& list, const SubobjectInitializer& initializer)
{
    auto earlier = std::ranges::find_if(list, [&](const SubobjectInitializer& other) {
        return other.base == initializer.base && other.member == initializer.member;
    });
    if (earlier == list.end())
        list.push_back(initializer);
    else if (initializer.member)
        report_error_symbol(Message::member_initialized_twice, initializer.member);
    else
        report_error(Message::base_initialized_twice, class_name_text(initializer.base->base));
}

} // namespace

InitializerList parse_ctor_initializers()
{
    InitializerList list;
    if (!accept(TokenCode::colon))
        return list;
    do {
        check_for_completion_point();
        SubobjectInitializer initializer{.position = current_token.position};
        if (parse_initializer_name(initializer) && parse_parenthesized_initializer(initializer))
            add_initializer(list, initializer);
        else
            skip_initializer_tokens();
    } while (accept(TokenCode::comma));

    if (!at(TokenCode::left_brace))
        report_error(Message::opening_brace_expected);
    while (!at_any(TokenCode::left_brace, TokenCode::end_of_input))
        next_token();
    return list;
}

} // namespace qz
