// Calls, subscripts, postfix ++ and --, and what may follow `.` and `->`: a member's name, which in C++ may be
// qualified, an operator's, a destructor's, or a member template's with its arguments.
#include "compiler/core/base/evaluator.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/classes/qualified_names.h"
#include "compiler/decl/classes/special_names.h"
#include "compiler/decl/parse/declaration_state.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/operator_overload.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/arguments.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

// At the `(` after a destructor's name. Only an unqualified name calls a virtual destructor through the table.
ExprNode* parse_destructor_call(ExprNode* pointer, TypeRecord* qualifier)
{
    if (!expect(TokenCode::left_paren, Message::member_function_must_be_called) ||
        !expect(TokenCode::right_paren, Message::call_missing_parenthesis))
        return nullptr;

    TypeRecord* object_class = pointer->type->base;
    SymbolRecord* destructor = find_destructor(qualifier ? qualifier : object_class);
    if (!destructor)
        return make_void_expr(pointer);
    if (!check_member_access(object_class, destructor))
        return make_error_node();
    if (!qualifier)
        return make_object_delete(object_class, destructor, pointer, Deletion::explicit_call);
    pointer = convert_to_base_pointer(NullCheck::no, {}, qualifier, nullptr, pointer);
    return pointer->is_error() ? pointer : make_destructor_call(destructor, pointer, DestructorMode::complete);
}

ExprNode* parse_call(ExprNode* callee)
{
    if (callee->kind == O_FIELD && callee->symbol->is_destructor() && class_of_this())
        return parse_destructor_call(make_this_expression(), callee->symbol->owner);

    // Which function is called, and so used, is known once the arguments have been read.
    SourcePosition callee_position = expr_state.name_position;
    ExprContext* outer_context = top_expr_context();
    if (compile_mode == CompileMode::kibitz)
        push_expr_context(ExprContextKind::call)->function_expr = callee;
    if (next_token() == TokenCode::completion_point)
        leave_compilation(RecoveryCode::completion_point);

    bool has_arguments = !at(TokenCode::right_paren);
    ExprNode* arguments = has_arguments ? parse_binary_expression(ParseMode::arguments) : nullptr;
    pop_expr_context(outer_context);
    if (has_arguments && !arguments)
        return nullptr;
    if (!at(TokenCode::right_paren))
        return syntax_error(Message::call_missing_parenthesis);

    ScopedValue at_callee(expr_state.use_position, callee_position);
    ExprNode* call = cplusplus_mode ? make_call(callee, arguments) : check_c_function_call(callee, arguments);
    next_token();
    return call;
}

ExprNode* parse_subscript(ExprNode* array)
{
    next_token();
    ExprNode* index = parse_binary_expression(ParseMode::full);
    if (!index)
        return nullptr;
    if (!accept(TokenCode::right_bracket)) {
        report_error_resync(Message::missing_bracket, "Subscripting");
        return nullptr;
    }
    return make_index_expr(array, index);
}

ExprNode* parse_postfix_increment(ExprKind kind, ExprNode* operand)
{
    next_token();
    if (cplusplus_mode) {
        operand = resolve_to_value(operand);
        if (ExprNode* call = overload_increment(kind, Fixity::postfix, operand))
            return call;
    }
    return make_operator_expr(kind, operand);
}

// `operator->` is applied until a pointer comes out.
ExprNode* apply_arrow_operators(ExprNode* object)
{
    std::vector<const TypeRecord*> seen;
    while (object->type->is_class()) {
        bool is_circular = std::find(seen.begin(), seen.end(), object->type) != seen.end();
        seen.push_back(object->type);
        ExprNode* result = is_circular ? nullptr : overload_unary_operator(O_ARW, object);
        if (!result)
            break;
        if (!result->is_error() && !result->type->is_class() && !result->type->is_pointer())
            return error_expr(Message::arrow_operator_result);
        object = result;
    }
    return object;
}

// The first name of a qualifier is looked up where the expression stands, and failing that in the object's class.
void parse_member_qualifier(TypeRecord* object_class)
{
    if (accept(TokenCode::scope)) {
        parse_qualified_name(NameMode::global | NameMode::destructor);
    } else if (SymbolRecord* visible = lookup_identifier_quiet(current_token.name);
               visible && (visible->is_namespace() || as_type_name(visible))) {
        parse_qualified_name(NameMode::destructor);
    } else {
        QualifierContext context{object_class, nullptr};
        parse_qualified_name(NameMode::destructor);
    }
}

bool at_member_qualifier(TypeRecord* object_class)
{
    if (!at(TokenCode::identifier))
        return at(TokenCode::scope);
    TokenCode next = peek_token();
    if (next != TokenCode::less)
        return next == TokenCode::scope;
    SymbolRecord* member = lookup_member(Report::no, object_class, NameSpace::ordinary, current_token.name);
    return (!member || as_type_name(member)) && lookahead_template_id_qualifier();
}

// With the `<` current, after the name of a member.
bool parse_member_template_arguments(TypeRecord* searched, NameRecord* name, bool has_template_keyword)
{
    SymbolRecord* member = nullptr;
    if (at(TokenCode::less) || has_template_keyword)
        member = lookup_member(Report::no, searched, NameSpace::ordinary, name);
    if (!names_template(member)) {
        if (has_template_keyword)
            resync_tokens(Message::template_qualifier_needs_member_template);
        return !has_template_keyword;
    }
    if (!at(TokenCode::less))
        return true;
    return parse_template_id(member) && accept(TokenCode::greater);
}

ExprNode* parse_cxx_member(ExprNode* pointer)
{
    TypeRecord* object_class = instantiate_on_demand(pointer->type->base);
    if (at(TokenCode::tilde))
        return parse_destructor_name(object_class->tag) ? parse_destructor_call(pointer, nullptr) : nullptr;

    take_explicit_template_arguments();
    bool has_template_keyword = accept(TokenCode::kw_template);
    if (at_member_qualifier(object_class))
        parse_member_qualifier(object_class);
    bool is_qualified = at(TokenCode::qualified_name);
    TypeRecord* qualifier = is_qualified ? current_token.qualified.qualifying_class : nullptr;
    TokenCode last = is_qualified ? current_token.qualified.final_kind : current_token.code;
    if (last == TokenCode::none)
        return syntax_error(Message::none);

    Declarator name;
    ScopedValue at_name(expr_state.use_position);
    if (last == TokenCode::kw_operator) {
        if (!parse_operator_function_name(name, qualifier ? qualifier : object_class))
            return nullptr;
    } else if (last == TokenCode::identifier) {
        name.name = current_token.name;
        expr_state.use_position = keep_name_position();
        next_token();
        offer_completion_of(name.name, KibitzKind::member_access);
    } else {
        return syntax_error(Message::member_identifier_expected);
    }

    if (name.name == destructor_name())
        return parse_destructor_call(pointer, qualifier);
    if (!parse_member_template_arguments(qualifier ? qualifier : object_class, name.name, has_template_keyword))
        return nullptr;
    return make_qualified_member_access(qualifier, name.name, pointer, name.conversion_type);
}

ExprNode* parse_c_member(ExprNode* pointer)
{
    if (!at(TokenCode::identifier))
        return syntax_error(Message::member_identifier_expected);
    NameRecord* name = current_token.name;
    ScopedValue at_name(expr_state.use_position, keep_name_position());
    next_token();
    offer_completion_of(name, KibitzKind::member_access);
    return make_c_member_access({}, name, pointer);
}

// The debugger reaches a local variable of a function as `function.variable`.
ExprNode* parse_function_local(ExprNode* function)
{
    SymbolRecord* local = evaluator->eval_lookup_function_local(current_token.name, function);
    next_token();
    return local ? make_symbol_reference(local) : make_error_node();
}

// The selection has failed already; passing over the name keeps the parser in step.
ExprNode* skip_member_name(ExprNode* error)
{
    accept(TokenCode::tilde);
    return accept(TokenCode::identifier) ? error : syntax_error(Message::none);
}

ExprNode* parse_member_selection(ExprNode* operand)
{
    bool is_arrow = at(TokenCode::arrow);
    if (cplusplus_mode)
        operand = is_arrow ? apply_arrow_operators(resolve_to_value(operand)) : resolve_to_value(operand);
    next_token();
    if (operand->is_error())
        return skip_member_name(operand);
    if (in_evaluator() && !is_arrow && undo_decay(operand)->type->is_function() && at(TokenCode::identifier))
        return parse_function_local(undo_decay(operand));

    TypeRecord* object_type = !is_arrow ? operand->type : operand->type->is_pointer() ? operand->type->base : nullptr;
    if (!object_type || !object_type->is_class()) {
        if (cplusplus_mode && object_type && lookahead_pseudo_destructor(object_type))
            return make_void_expr(operand);
        return skip_member_name(
            error_expr(is_arrow ? Message::structure_pointer_required : Message::structure_required));
    }
    if (compile_mode == CompileMode::kibitz) {
        // A template's instance that nothing has needed whole yet, reached through a pointer, gets its members now.
        kibitz.type = instantiate_on_demand(object_type);
        offer_completion(KibitzKind::member_access);
    }

    ExprNode* pointer = is_arrow ? operand : address_of_object(operand);
    if (pointer->is_error())
        return skip_member_name(pointer);
    return cplusplus_mode ? parse_cxx_member(pointer) : parse_c_member(pointer);
}

} // namespace

bool parse_operator_function_name(Declarator& name, TypeRecord* qualifier)
{
    name.qualifying_class = qualifier;
    return parse_operator_name(name);
}

ExprNode* parse_postfix_operators(ExprNode* operand)
{
    while (operand) {
        switch (current_token.code) {
        case TokenCode::left_paren: operand = parse_call(operand); break;
        case TokenCode::left_bracket: operand = parse_subscript(operand); break;
        case TokenCode::increment: operand = parse_postfix_increment(O_INA, operand); break;
        case TokenCode::decrement: operand = parse_postfix_increment(O_DEA, operand); break;
        case TokenCode::dot:
        case TokenCode::arrow: operand = parse_member_selection(operand); break;
        default: return operand;
        }
    }
    return nullptr;
}

} // namespace qz
