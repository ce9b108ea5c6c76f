// A function that returns through memory is handed the address of a temporary, and the call becomes
// (call, temporary). Whoever wants the value somewhere else can point the hidden argument there.
#include "compiler/expr/sema/call_arguments.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/fold/operands.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/default_arguments.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"

namespace qz {
namespace {

// The argument that is being matched, for messages.
struct ArgumentPlace {
    const SymbolRecord* function = nullptr;
    const ParameterNode* parameter = nullptr;
    int number = 0;
};

ArgumentPlace current_argument;
const StateRegion current_argument_region{current_argument};

// A message about an argument names as much as is known: the parameter or else its number, and the function.
struct ArgumentMessages {
    Message named;
    Message named_in_call;
    Message numbered;
    Message numbered_in_call;
};

std::string call_name_text(const SymbolRecord* function)
{
    return cplusplus_mode ? symbol_text(function) : identifier_text(function->name);
}

void report_about_argument(void (*report)(Message, MessageArguments), const ArgumentMessages& messages)
{
    auto [function, parameter, number] = current_argument;
    std::string function_name = function ? call_name_text(function) : "";
    if (parameter && parameter->name)
        report(function ? messages.named_in_call : messages.named, {identifier_text(parameter->name), function_name});
    else
        report(function ? messages.numbered_in_call : messages.numbered, {number, function_name});
}

void report_about_call(void (*report)(Message, MessageArguments), Message plain, Message with_name)
{
    if (current_argument.function)
        report(with_name, {call_name_text(current_argument.function)});
    else
        report(plain, {});
}

// The default argument promotions, for an argument that no parameter describes.
ExprNode* promote_argument(ExprNode* argument)
{
    if (cplusplus_mode)
        argument = resolve_to_value(argument);
    if (argument->type->is_void())
        return error_expr(Message::type_not_allowed);
    if (argument->type->is_class())
        report_warning(Message::structure_passed_by_value);
    if (argument->type_kind() == TypeKind::float_type)
        return cast_expression(basic_type(TypeKind::double_type), argument);
    return promote_operand(argument);
}

// A value class that came back in registers and is larger than a register is stored straight into its parameter.
ExprNode* bind_class_argument(ExprNode* sequence)
{
    if (!sequence->flags.has(NodeFlag::register_class_value) || sequence->left->kind != O_ASG ||
        type_size(sequence->type) <= 4)
        return sequence;
    return make_param_binding_node(sequence->left, sequence->temporary);
}

ExprNode* match_argument(const ParameterNode* parameter, ExprNode* argument)
{
    ExprNode* matched = nullptr;
    if (cplusplus_mode)
        matched =
            initialize_object({parameter->type, parameter->qualifiers, InitializationMode::argument}, argument).tree;
    else if (argument = fold_operand(argument); is_assignable_from(parameter->type, argument))
        matched = convert_implicitly(parameter->type, argument);
    if (matched && !matched->is_error())
        return bind_class_argument(matched);

    report_about_argument(report_error_args,
                          {Message::named_argument_mismatch, Message::named_argument_mismatch_in_call,
                           Message::argument_mismatch, Message::argument_mismatch_in_call});
    return make_error_node();
}

ExprNode* mark_as_temporary(ExprNode* sequence, SymbolRecord* temporary, Qualifiers qualifiers)
{
    sequence->flags |= constructed_temporary_flags | node_flags_of(qualifiers);
    sequence->temporary = temporary;
    return sequence;
}

SymbolRecord* create_result_temporary(TypeRecord* type)
{
    SymbolRecord* temporary = create_temporary(type);
    temporary->flags.set(SymbolFlag::assigned | SymbolFlag::used);
    return temporary;
}

// A function assigns to a result that is a value class of the Pascal family, so its caller constructs it.
ExprNode* make_result_slot(SymbolRecord* temporary, TypeRecord* type)
{
    ExprNode* address = make_address_node(make_symbol_expr(temporary), type);
    if (!type->has_model(ClassModel::pascal_return) || !type->has_constructors() || in_evaluator())
        return address;
    return make_constructor_call(type, address, nullptr);
}

ExprNode* return_through_memory(ExprNode* call, const TypeRecord* function_type)
{
    SymbolRecord* temporary = create_result_temporary(call->type);
    ExprNode* slot = make_result_slot(temporary, call->type);
    if (slot->is_error())
        return slot;
    ExprNode*& arguments = call->kind == O_CALL_MFUN ? call->left : call->right;
    // The register convention takes the slot last. In C++ lowering moves it there.
    bool goes_last = !cplusplus_mode && function_type->convention == CallingConvention::fastcall;
    arguments = goes_last ? append_call_argument(slot, arguments) : prepend_call_argument(slot, arguments);

    ExprNode* result = mark_as_temporary(make_sequence(call, make_symbol_expr(temporary)), temporary,
                                         function_type->return_qualifiers());
    return cplusplus_mode ? track_temporary(temporary, result) : result;
}

// A value class of the Pascal family comes back the way its only member would.
ExprNode* return_in_registers(ExprNode* call, TypeRecord* value_type, Qualifiers qualifiers)
{
    SymbolRecord* temporary = create_result_temporary(call->type);
    call->type = value_type->kind == TypeKind::int64 ? basic_type(TypeKind::long_double) : value_type;
    ExprNode* target = make_symbol_expr(temporary);
    target->type = value_type;
    ExprNode* store = make_assignment_node(target, cast_expression(value_type, call));
    ExprNode* result = mark_as_temporary(make_sequence(store, make_symbol_expr(temporary)), temporary, qualifiers);
    result->flags.set(NodeFlag::register_class_value);
    return result;
}

} // namespace

void warn_temporary_for_parameter()
{
    report_about_argument(report_warning_args,
                          {Message::temporary_for_named_parameter, Message::temporary_for_named_parameter_in_call,
                           Message::temporary_for_parameter, Message::temporary_for_parameter_in_call});
}

bool convert_call_arguments(SymbolRecord* function, TypeRecord* function_type, ExprNode*& arguments)
{
    ScopedValue outer{current_argument, {function}};
    bool has_prototype = function_type->has_prototype();
    if (!has_prototype && function && function->kind == SymbolKind::intrinsic)
        return true;
    if (!has_prototype)
        report_about_call(report_warning_args, Message::call_without_prototype,
                          Message::call_to_function_without_prototype);

    bool all_match = true;
    ParameterNode* parameter = has_prototype ? skip_hidden_parameters(function_type->parameters) : nullptr;
    for (ExprNode*& argument : arguments_of(arguments)) {
        if (!parameter && has_prototype && !function_type->is_variadic()) {
            report_about_call(report_error_args, Message::extra_argument, Message::extra_argument_to);
            return false;
        }
        current_argument.parameter = parameter;
        ++current_argument.number;
        if (!argument->is_error())
            argument = parameter ? match_argument(parameter, argument) : promote_argument(argument);
        all_match &= !argument->is_error();
        parameter = parameter ? skip_hidden_parameters(parameter->next) : nullptr;
    }
    if (!parameter || !all_match)
        return all_match;

    if (!parameter->has_default()) {
        report_about_call(report_error_args, Message::too_few_arguments, Message::too_few_arguments_to);
        return false;
    }
    arguments = append_default_arguments(function, parameter, arguments);
    return !arguments->is_error();
}

ExprNode* shape_call_result(ExprNode* call, const TypeRecord* function_type)
{
    TypeRecord* type = call->type;
    if (type->is_enum() && !cplusplus_mode)
        call->type = type->underlying();
    if (type->is_class() && type_size(type) == 0)
        return make_error_node();
    if (returned_in_memory(type))
        return return_through_memory(call, function_type);
    if (!type->is_class())
        return dereference_if_reference(call);

    if (TypeRecord* value_type = ostrelreturn_value_type(type))
        return return_in_registers(call, value_type, function_type->return_qualifiers());
    call->flags |= node_flags_of(function_type->return_qualifiers());
    return call;
}

} // namespace qz
