// A `__closure` is a method bound to an object: the address of its code, then the object pointer. A virtual method is
// looked up when the closure is made.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/calls.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/lowering/member_pointers.h"

namespace qz {

namespace {

constexpr int code_word = 0;
constexpr int object_word = 1;

bool is_null_closure(const ExprNode* operand)
{
    return operand->kind == O_CLOSURE ? !operand->symbol : is_null_pointer_constant(operand);
}

bool has_exact_class(const ExprNode* object, const TypeRecord* class_type)
{
    return object->kind == O_ADR && is_variable_kind(object->left->kind) && object->left->symbol->type == class_type;
}

ExprNode* assign_word(const ExprNode* variable, int index, ExprNode* pointer)
{
    return make_assignment_node(word_of(variable, index, runtime_symbols.void_pointer), make_void_pointer(pointer));
}

// The Pascal-family library keeps small numbers in the code word of closures that are not yet bound, so only its high
// half tells.
ExprNode* compare_with_null(const ExprNode* comparison, ExprNode* operand)
{
    TypeRecord* half = basic_type(TypeKind::short_type);
    if (operand->kind == O_CLOSURE || is_null_closure(operand))
        return make_int_constant(is_null_closure(operand) == (comparison->kind == O_EQ), comparison->type);
    Materialized closure = materialize_in_variable(operand);
    ExprNode* high_half = word_of(closure.value, code_word, half);
    high_half->offset += kind_size(TypeKind::short_type);
    return closure.prefix(compare_next_words(comparison, nullptr, high_half, make_int_constant(0, half)));
}

} // namespace

ExprNode* lower_closure_value(ExprNode* closure)
{
    Materialized result = materialize_in_variable(closure);
    return result.prefix(result.value);
}

ExprNode* store_closure(const ExprNode* variable, ExprNode* closure)
{
    SymbolRecord* method = closure->symbol;
    if (!method) {
        return make_sequence(assign_word(variable, code_word, make_symbol_address(nullptr)),
                             assign_word(variable, object_word, make_symbol_address(nullptr)));
    }

    bool dispatches = method->is_virtual() && !closure->flags.has(NodeFlag::non_virtual) &&
                      !has_exact_class(closure->right, method->owner);
    ConversionFlags any_base = ConversionFlag::is_explicit | ConversionFlag::allow_inaccessible_base;
    Materialized object =
        materialize_class_temporary(convert_expression(any_base, this_parameter_type(method), closure->right));
    if (!dispatches)
        require_function_address(method);
    ExprNode* code = dispatches ? make_virtual_lookup(method, object.use()) : make_symbol_address(method);
    return object.prefix(
        make_sequence(assign_word(variable, code_word, code), assign_word(variable, object_word, object.use())));
}

ExprNode* compare_closures(ExprNode* comparison)
{
    if (diagnostics.errors_reported)
        return make_error_node();
    if (is_null_closure(comparison->right))
        return compare_with_null(comparison, comparison->left);
    if (is_null_closure(comparison->left))
        return compare_with_null(comparison, comparison->right);

    Materialized left = materialize_in_variable(comparison->left);
    Materialized right = materialize_in_variable(comparison->right);
    ExprNode* test = nullptr;
    for (int index : {code_word, object_word})
        test = compare_next_words(comparison, test, word_of(left.value, index), word_of(right.value, index));
    return left.prefix(right.prefix(test));
}

ExprNode* lower_closure_call(ExprNode* call)
{
    TypeRecord* function = called_function_type(call);
    Materialized closure = materialize_in_variable(call->left);
    ExprNode* code = word_of(closure.value, code_word, make_pointer_type(function));
    ExprNode* object = word_of(closure.value, object_word, runtime_symbols.void_pointer);
    return closure.prefix(make_dispatch_call(call, code, function, nullptr, object, call->right));
}

ExprNode* member_closure_node(ExprNode* member_function)
{
    SymbolRecord* method = member_function->symbol;
    bool overloaded = method->next_overload != nullptr;
    if (!overloaded && method->is_static_member()) {
        report_error(Message::member_function_must_be_called);
        return make_error_node();
    }
    return make_closure_node(overloaded ? O_OVL_CLS : O_CLOSURE, method, member_function->right,
                             member_function->flags & NodeFlag::non_virtual);
}

} // namespace qz
