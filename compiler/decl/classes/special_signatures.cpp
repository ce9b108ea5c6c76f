// The parameters and results that the language prescribes for operator functions, conversions and constructors. The
// object of a member operator counts as its first operand.
#include "compiler/decl/classes/special_signatures.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/tree/expr_state.h"

namespace qz {

using enum TokenCode;

namespace {

bool points_to_void(const TypeRecord* type)
{
    return type->is_dependent() || (type->is_pointer() && type->base->is_void());
}

void check_operator_new(const SymbolRecord* function, bool is_array)
{
    const ParameterNode* size = function->type->parameters;
    if (!size)
        report_error(Message::needs_one_parameter, is_array ? "operator new []" : "operator new");
    else if (size->type != unsigned_type() && !size->type->is_dependent())
        report_error(Message::new_needs_size_parameter, is_array ? "[]" : "");
    else if (!points_to_void(function->type->return_type()))
        report_error(Message::new_must_return_void_pointer, is_array ? "[]" : "");
}

void check_operator_delete(const SymbolRecord* function, bool is_array)
{
    const char* brackets = is_array ? "[]" : "";
    int count = count_parameters(function->type->parameters);
    if (!function->type->return_type()->is_void())
        report_error(Message::delete_must_return_void, brackets);
    else if (count != 1 && count != 2)
        report_error(Message::needs_one_parameter, is_array ? "operator delete []" : "operator delete");
    else if (!points_to_void(function->type->parameters->type))
        report_error(function->is_class_member() ? Message::member_delete_signature : Message::global_delete_signature,
                     brackets);
}

// Passing the argument would need the very constructor that it is passed to.
void check_constructor(SymbolRecord* constructor)
{
    ParameterNode* first = skip_hidden_parameters(constructor->type->parameters);
    if (!first || first->type != constructor->owner || (first->next && !first->next->has_default()))
        return;
    report_error_symbol(Message::constructor_not_allowed, constructor);
    first->type = void_type();
}

void check_arrow_result(const SymbolRecord* function)
{
    TypeRecord* result = strip_reference(function->type->return_type());
    if (result->is_pointer() || result->is_dependent())
        return;
    // A class that is not complete yet may still get its operator.
    bool leads_on = result->is_class() && result != function->owner &&
                    (result->size == 0 || find_member_in_class_or_bases(result, function->name));
    if (!leads_on)
        report_error(Message::arrow_operator_result);
}

bool must_be_member(const SymbolRecord* function)
{
    TokenCode code = function->name->code;
    return function->special_kind != SpecialKind::operator_function || code == assign || code == left_paren ||
           code == left_bracket || code == arrow;
}

int operand_count_for(TokenCode code, int declared)
{
    switch (code) {
    case plus:
    case minus:
    case star:
    case ampersand:
    case increment:
    case decrement: return declared <= 1 ? 1 : 2;
    case exclamation:
    case tilde:
    case arrow:
    case conversion_name_code: return 1;
    case left_paren: return declared;
    default: return 2;
    }
}

// False if the function has too many parameters, which has been reported.
bool check_postfix_parameter(SymbolRecord* function, int count)
{
    if (count > 2) {
        report_error_symbol(function->is_class_member() ? Message::needs_one_or_no_parameters
                                                        : Message::needs_one_or_two_parameters,
                            function);
    } else if (count == 2) {
        const TypeRecord* marker = function->type->parameters->next->type;
        if (marker != int_type() && !marker->is_dependent())
            report_error_symbol(Message::postfix_parameter_must_be_int, function);
    }
    return count <= 2;
}

// The operators of the built-in types cannot be replaced.
void check_has_user_operand(SymbolRecord* function)
{
    bool has_enumeration = false;
    for (const ParameterNode* parameter = function->type->parameters; parameter; parameter = parameter->next) {
        const TypeRecord* operand = strip_reference(parameter->type);
        if (operand->is_class() || operand->is_template_kind()) {
            // A parameter type of a template may turn out to be an enumeration.
            expr_state.enum_operators_declared |= operand->kind == TypeKind::template_parameter;
            return;
        }
        has_enumeration |= operand->is_enum();
    }
    if (has_enumeration)
        expr_state.enum_operators_declared = true;
    else
        report_error_symbol(Message::operator_needs_class_operand, function);
}

void check_operands(SymbolRecord* function)
{
    TokenCode code = function->name->code;
    int count = count_parameters(function->type->parameters);
    if ((code == increment || code == decrement) && !check_postfix_parameter(function, count))
        return;
    int required = operand_count_for(code, count);
    if (count == required) {
        if (!function->is_class_member())
            check_has_user_operand(function);
        return;
    }
    constexpr Message by_visible_count[] = {Message::needs_no_parameters, Message::needs_one_parameter,
                                            Message::needs_two_parameters};
    report_error_symbol(by_visible_count[required - (function->is_class_member() ? 1 : 0)], function);
}

bool is_operator_new(const NameRecord* name)
{
    return name == keyword_name(kw_new) || name == predefined_names.array_new;
}

} // namespace

bool is_allocation_function_name(const NameRecord* name)
{
    return is_operator_new(name) || name == keyword_name(kw_delete) || name == predefined_names.array_delete;
}

void check_special_member_signature(SymbolRecord* function)
{
    const NameRecord* name = function->name;
    if (is_operator_new(name))
        return check_operator_new(function, name == predefined_names.array_new);
    if (is_allocation_function_name(name))
        return check_operator_delete(function, name == predefined_names.array_delete);
    if (must_be_member(function) && !function->is_class_member())
        return report_error_symbol(Message::must_be_member_function, function);
    if (function->is_constructor())
        return check_constructor(function);
    if (function->is_destructor()) {
        if (skip_hidden_parameters(function->type->parameters))
            report_error_symbol(Message::needs_no_parameters, function);
        return;
    }
    if (name->code == arrow)
        check_arrow_result(function);
    check_operands(function);
}

} // namespace qz
