// Lowering calls: virtual dispatch, the places of the hidden arguments, and the hand-over of class arguments. The
// caller builds such an argument and answers for it until the call is made; from then on it is the callee's.
#include "compiler/unit/lowering/calls.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/live_objects.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/lowering/lifetimes.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>
#include <unordered_map>

namespace qz {

namespace {

bool is_fastcall(const TypeRecord* function)
{
    return function->convention == CallingConvention::fastcall;
}

ExprNode* move_argument_last(ExprNode* arguments, size_t position)
{
    std::vector<ExprNode*> list;
    for (ExprNode* argument : arguments_of(arguments))
        list.push_back(argument);
    if (position >= list.size())
        return arguments;
    std::rotate(list.begin() + position, list.begin() + position + 1, list.end());

    ExprNode* rebuilt = nullptr;
    for (size_t index = list.size(); index-- > 0;)
        rebuilt = prepend_call_argument(list[index], rebuilt);
    return rebuilt;
}

struct CallShape {
    TypeRecord* function;
    TypeRecord* class_type = nullptr;
    bool has_this = false;
};

CallShape shape_of(const ExprNode* call)
{
    if (call->flags.has(NodeFlag::dispatch_call))
        return {call->dispatch.function_type, call->dispatch.class_type, true};
    const SymbolRecord* callee = call->left->kind == O_ID ? call->left->symbol : nullptr;
    if (callee && callee->is_member_function() && !callee->is_static_member())
        return {callee->type, callee->owner, true};
    return {called_function_type(call)};
}

void place_hidden_arguments(ExprNode* call, const CallShape& shape)
{
    if (is_fastcall(shape.function)) {
        if (!in_evaluator() && has_result_argument(shape.function))
            call->right = move_argument_last(call->right, 0);
    } else if (shape.has_this && pushes_arguments_left_to_right(shape.function) &&
               !(shape.class_type && shape.class_type->has_model(ClassModel::this_pushed_first))) {
        call->right = move_argument_last(call->right, has_result_argument(shape.function) ? 1 : 0);
    }
}

// While the outermost call of a tree is lowered: whether the arguments of each call met in it hold a marker. A search
// then stops at a call within, so that nested calls are searched once.
std::unordered_map<const ExprNode*, bool>* calls_with_marker = nullptr;

bool arguments_have_marker(const ExprNode* call);

bool has_marker(const ExprNode* tree)
{
    for (; tree; tree = tree->right) {
        if (tree->kind == O_DTC_EXPR || has_marker(tree->left))
            return true;
        if (tree->kind == O_CALL)
            return arguments_have_marker(tree);
    }
    return false;
}

bool arguments_have_marker(const ExprNode* call)
{
    auto [entry, is_new] = calls_with_marker->try_emplace(call, false);
    bool& answer = entry->second; // stays valid while the search adds calls
    if (is_new)
        answer = has_marker(call->right);
    return answer;
}

// Arguments that travel in registers are not evaluated in their turn, so those with effects are computed beforehand.
ExprNode* hoist_register_arguments(const std::vector<ExprNode**>& arguments)
{
    ExprNode* hoisted = nullptr;
    for (ExprNode** argument : arguments) {
        if ((*argument)->kind == O_PARAM_CPP || !has_side_effects(*argument))
            continue;
        *argument = lower_cxx_tree(*argument);
        hoisted = make_sequence(hoisted, spill_to_temporary(*argument));
    }
    return hoisted;
}

// The last argument that can throw is followed by the hand-over of all that were built in place. If it is one of those
// itself, the caller never answers for it.
void lower_arguments_in_order(const std::vector<ExprNode**>& arguments)
{
    ExprNode** last = nullptr;
    for (ExprNode** argument : arguments)
        last = has_side_effects(*argument) ? argument : last;
    if (last && (*last)->kind == O_PARAM_CPP)
        (*last)->left = strip_dtc_expr((*last)->symbol, (*last)->left);

    std::vector<const SymbolRecord*> built;
    for (ExprNode** argument : arguments) {
        *argument = lower_cxx_tree(*argument);
        if ((*argument)->kind == O_PARAM_CPP)
            built.push_back((*argument)->symbol);
        if (argument != last)
            continue;
        ExprNode*& tail = (*argument)->kind == O_PARAM_CPP ? (*argument)->left : *argument;
        for (; !built.empty(); built.pop_back())
            tail = follow_with(tail, release_dtor_object(built.back()));
    }
}

ExprNode* lower_counted_arguments(ExprNode* call, const TypeRecord* function)
{
    std::vector<ExprNode**> arguments = arguments_in_push_order(call->right, function);
    ExprNode* hoisted = nullptr;
    if (call->left->kind == O_IND && has_side_effects(call->left))
        hoisted = spill_to_temporary(call->left->left);
    if (is_fastcall(function))
        hoisted = make_sequence(hoisted, hoist_register_arguments(arguments));
    lower_arguments_in_order(arguments);
    return hoisted;
}

} // namespace

bool has_result_argument(const TypeRecord* function)
{
    TypeRecord* result = function->return_type();
    return (result->is_class() || result->is_member_pointer() || result->is_closure()) && returned_in_memory(result);
}

TypeRecord* called_function_type(const ExprNode* call)
{
    if (call->kind == O_CALL_MFUN)
        return call->symbol->type;
    TypeRecord* type = call->kind == O_CALL_MPTR ? call->left->right->type : call->left->type;
    while (type && !type->is_function())
        type = type->base;
    return type;
}

std::vector<ExprNode**> arguments_in_push_order(ExprNode*& arguments, const TypeRecord* function)
{
    std::vector<ExprNode**> places;
    for (ExprNode*& argument : arguments_of(arguments))
        places.push_back(&argument);
    if (!function || !pushes_arguments_left_to_right(function))
        std::ranges::reverse(places);
    return places;
}

TypeRecord* this_parameter_type(const SymbolRecord* method)
{
    return make_pointer_type(method->owner, method->qualifiers());
}

ExprNode* make_virtual_lookup(SymbolRecord* method, ExprNode* object)
{
    TypeRecord* code_pointer = make_pointer_type(method->type);
    if (method->has(MemberFlag::dynamic)) {
        ExprNode* arguments = make_argument_list({make_void_pointer(object), make_int_constant(method->virtual_index)});
        return make_expr_node(O_CAST, code_pointer, make_helper_call(runtime_symbols.find_dynamic_method, arguments));
    }
    ExprNode* table = load_table_pointer(object, method->owner, make_pointer_type(code_pointer));
    return make_expr_node(O_IND, code_pointer, offset_pointer(table, virtual_slot_offset(method), code_pointer));
}

ExprNode* make_dispatch_call(const ExprNode* call, ExprNode* address, TypeRecord* function, TypeRecord* class_type,
                             ExprNode* object, ExprNode* arguments)
{
    arguments = arguments && has_result_argument(function) ? insert_call_argument(object, arguments)
                                                           : prepend_call_argument(object, arguments);
    ExprNode* dispatch = make_expr_node(O_CALL, call->type, make_expr_node(O_IND, function, address), arguments);
    dispatch->flags.set(NodeFlag::dispatch_call);
    dispatch->flags.set(NodeFlag::fast_this, class_type && class_type->has_model(ClassModel::fast_this));
    dispatch->dispatch = {class_type, function};
    return dispatch;
}

ExprNode* rewrite_virtual_call(ExprNode* call)
{
    SymbolRecord* method = call->symbol;
    ConversionFlags any_base = ConversionFlag::is_explicit | ConversionFlag::allow_inaccessible_base;
    Materialized object =
        materialize_class_temporary(convert_expression(any_base, this_parameter_type(method), call->right));
    if (object.value->is_error())
        return object.value;
    ExprNode* address = make_virtual_lookup(method, object.use());
    return object.prefix(make_dispatch_call(call, address, method->type, method->owner, object.use(), call->left));
}

ExprNode* lower_call(ExprNode* call)
{
    CallShape shape = shape_of(call);
    if (!shape.function) {
        report_error(Message::call_of_nonfunction);
        return make_error_node();
    }
    if (call->left->kind != O_ID)
        call->left = lower_cxx_tree(call->left);
    if (!call->right)
        return call;

    place_hidden_arguments(call, shape);
    std::unordered_map<const ExprNode*, bool> answers;
    ScopedValue outermost{calls_with_marker, calls_with_marker ? calls_with_marker : &answers};
    ExprNode* hoisted = nullptr;
    if (counts_destructors() && arguments_have_marker(call)) {
        hoisted = lower_counted_arguments(call, shape.function);
    } else {
        for (ExprNode*& argument : arguments_of(call->right))
            argument = lower_cxx_tree(argument);
    }
    if (shape.has_this && is_fastcall(shape.function))
        first_argument(call->right)->flags.set(NodeFlag::this_argument);
    return make_sequence(hoisted, call);
}

} // namespace qz
