// Finding out what is called. A C callee is always a pointer to a function. A C++ callee may also be an overload set,
// a member with or without its object, a member pointer, a closure or a class object; each is reduced to a function
// and, for a member, the object to pass as `this`.
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/parse/default_arguments.h"

#include "compiler/core/lex/lexer.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/argument_lookup.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/candidates.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/sema/call_arguments.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/templates/instances.h"

namespace qz {
namespace {

SymbolRecord* named_function(const ExprNode* pointer)
{
    bool is_name = pointer->kind == O_ADR && pointer->left->kind == O_ID && pointer->left->type->is_function() &&
                   pointer->left->type == pointer->type->base;
    return is_name ? pointer->left->symbol : nullptr;
}

// `function` is the function designator, and `this_argument` the converted object of a member.
ExprNode* build_call(ExprKind kind, ExprNode* function, TypeRecord* type, ExprNode* arguments,
                     ExprNode* this_argument = nullptr)
{
    SymbolRecord* symbol = function->kind == O_ID && function->type->is_function() ? function->symbol : nullptr;
    if (!convert_call_arguments(symbol, type, arguments))
        return make_error_node();
    if (this_argument)
        arguments = prepend_call_argument(this_argument, arguments);
    return shape_call_result(make_expr_node(kind, type->return_type(), function, arguments), type);
}

ExprNode* call_through_pointer(ExprNode* pointer, ExprNode* arguments)
{
    TypeRecord* type = pointer->type->base;
    ExprNode* function = named_function(pointer) ? pointer->left : make_expr_node(O_IND, type, pointer);
    return build_call(O_CALL, function, type, arguments);
}

void note_call_of(SymbolRecord* function)
{
    note_use_for_browser(function);
    if (!function->has(MemberFlag::inline_candidate))
        require_function_code(function);
}

// A function that takes no `this`.
ExprNode* call_function(SymbolRecord* function, ExprNode* arguments)
{
    if (is_main_function(function))
        return error_expr(Message::cannot_call_main);
    note_call_of(function);
    ExprNode* address = make_symbol_reference(function);
    return address->is_error() ? address : call_through_pointer(address, arguments);
}

void check_object_qualifiers(const SymbolRecord* function, Qualifiers object)
{
    if (function->is_constructor() || function->is_destructor())
        return;
    Qualifiers lost = object.without(function->qualifiers());
    if (lost.has(Qualifier::is_const))
        report_warning(Message::non_const_call, symbol_text(function));
    if (lost.has(Qualifier::is_volatile))
        report_warning(Message::non_volatile_call, symbol_text(function));
}

// The dynamic type of a variable is its declared type.
bool is_whole_variable(const ExprNode* pointer)
{
    return pointer->kind == O_ADR && pointer->left->is_leaf() && pointer->left->type == pointer->type->base;
}

ExprNode* call_on_object(SymbolRecord* function, ExprNode* object, bool may_dispatch, ExprNode* arguments)
{
    note_use_for_browser(function);
    check_object_qualifiers(function, object->type->target_qualifiers);
    object = convert_to_base_pointer(NullCheck::no, function->qualifiers(), function->owner, nullptr,
                                     splice_class_pointer_access(object));
    if (object->is_error())
        return object;
    if (!function->is_virtual() || !may_dispatch || is_whole_variable(object)) {
        note_call_of(function);
        return build_call(O_CALL, make_symbol_leaf(function, O_ID), function->type, arguments, object);
    }

    if (!convert_call_arguments(function, function->type, arguments))
        return make_error_node();
    ExprNode* call = make_member_call_node(function, object, arguments);
    call->vptr_offset = find_vptr_member(function->owner)->value;
    return shape_call_result(call, function->type);
}

// Null after a message.
SymbolRecord* choose_member(ExprNode* name, TypeRecord* object_type, ExprNode* arguments)
{
    CallSite call{.arguments = arguments, .object_type = object_type};
    call.explicit_arguments = explicit_template_arguments_of(name);
    return resolve_call(call, {&name->symbol, 1});
}

ExprNode* call_selected_member(ExprNode* callee, ExprNode* arguments, SymbolRecord*& function)
{
    ExprNode* object = callee->right;
    if (callee->selector == O_ARWMUL)
        return build_call(O_CALL_MPTR, object, object->type, arguments);
    if (!object)
        return error_expr(Message::call_needs_object, symbol_text(callee->symbol));

    function = callee->symbol;
    if (callee->flags.has(NodeFlag::overload_set)) {
        function = choose_member(callee, object->type, arguments);
        if (!function || !check_member_access(callee->member.object_class, function))
            return make_error_node();
    }
    if (could_not_be_generated(function))
        return report_cannot_generate_member(function);
    if (function->is_static_member())
        return after_evaluating(object, call_function(function, arguments));
    return call_on_object(function, object, !callee->flags.has(NodeFlag::non_virtual), arguments);
}

// A member function that is named without an object.
ExprNode* call_named_member(ExprNode* name, ExprNode* arguments, SymbolRecord*& function)
{
    TypeRecord* qualifier = name->member.naming_class;
    TypeRecord* this_class = class_of_this();
    bool this_fits = this_class && is_base_or_same_class(qualifier ? qualifier : name->symbol->owner, this_class);
    function = name->symbol;
    if (name->kind == O_OVL_FLD)
        function = choose_member(name, this_fits ? function_body.this_symbol->type : nullptr, arguments);
    if (!function)
        return make_error_node();

    if (function->is_static_member()) {
        bool is_accessible = check_member_access(naming_class_of(function, qualifier), function);
        return is_accessible ? call_function(function, arguments) : make_error_node();
    }
    if (!this_class)
        return error_expr(Message::call_needs_object, symbol_text(function));
    if (!check_member_access(this_class, function))
        return make_error_node();
    if (could_not_be_generated(function))
        return report_cannot_generate_member(function);

    if (qualifier && !is_base_or_same_class(qualifier, this_class, BaseMatch::unique))
        return error_expr(Message::not_an_unambiguous_base, class_name_text(qualifier), class_name_text(this_class));
    ExprNode* object = make_this_expression();
    object =
        convert_to_base_pointer(NullCheck::no, object->type->target_qualifiers, function->owner, qualifier, object);
    return object->is_error() ? object : call_on_object(function, object, !qualifier, arguments);
}

SymbolFlags default_convention_flags()
{
    switch (CONFIG.calling_convention) {
    case DefaultConvention::pascal_call: return SymbolFlag::pascal_name;
    case DefaultConvention::fastcall: return SymbolFlag::fastcall_name;
    default: return {};
    }
}

// As `extern int name();` would.
SymbolRecord* declare_as_default_function(NameRecord* name)
{
    ScopeRecord* scope = symbol_table.current_scope->is_block() ? symbol_table.current_scope : symbol_table.file_scope;
    return declare_symbol(name, scope, SymbolKind::external, runtime_symbols.default_function,
                          default_convention_flags(), static_cast<int16_t>(current_segments.code));
}

// `name` is an O_OVL_SYM or the decayed leaf of `first`, which is null if ordinary lookup found nothing.
ExprNode* call_named_function(ExprNode* name, SymbolRecord* first, ExprNode* arguments, SymbolRecord*& function)
{
    std::vector<SymbolRecord*> sets;
    if (!name->flags.has(NodeFlag::adl_only))
        sets.push_back(first);
    if (name->flags.has(NodeFlag::adl_pending))
        argument_dependent_lookup(first ? first->name : name->member.name, arguments, sets);
    if (sets.empty()) {
        declare_as_default_function(name->member.name);
        return error_expr(Message::call_to_undefined_function, special_member_name_text(name->member.name));
    }

    // With nothing to choose from, a mismatch is best reported for the argument that causes it.
    if (sets.size() == 1 && !is_overload_set(sets.front())) {
        function = resolve_called_function(sets.front());
    } else {
        CallSite call{.arguments = arguments};
        if (name->kind == O_OVL_SYM)
            call.explicit_arguments = explicit_template_arguments_of(name);
        function = resolve_call(call, sets);
    }
    return function ? call_function(function, arguments) : make_error_node();
}

ExprNode* call_object(ExprNode* object, ExprNode* arguments)
{
    SymbolRecord* call_operator = lookup_member(object->type, keyword_name(TokenCode::left_paren));
    if (expr_state.ambiguity_found)
        return make_error_node();
    if (call_operator)
        return make_call(select_object_member(call_operator, nullptr, address_of_object(object)), arguments);
    if (SymbolRecord* conversion = resolve_overload_through_result(object, arguments))
        return make_call(make_implicit_member_call(conversion, object), arguments);
    return error_expr(Message::call_of_nonfunction);
}

ExprNode* call_closure(ExprNode* closure, ExprNode* arguments)
{
    TypeRecord* type = closure->type->base->base;
    if (!convert_call_arguments(nullptr, type, arguments))
        return make_error_node();
    ExprNode* call = make_expr_node(O_CALL, type->return_type(), closure, arguments);
    ExprNode* result = shape_call_result(call, type);
    if (!result->is_error())
        *call = *lower_closure_call(copy_expr_node(call));
    return result;
}

ExprNode* call_value(ExprNode* callee, ExprNode* arguments, SymbolRecord*& function)
{
    callee = decay_array_and_function(resolve_to_value(callee));
    if (callee->is_error())
        return callee;
    if (callee->type->is_function_pointer()) {
        // A static member function, after the object that it was selected from.
        if (callee->kind == O_SEQ && named_function(callee->right))
            return after_evaluating(callee->left, call_value(callee->right, arguments, function));
        SymbolRecord* named = named_function(callee);
        if (named && callee->flags.has(NodeFlag::adl_pending))
            return call_named_function(callee, named, arguments, function);
        function = named;
        return named ? call_function(named, arguments) : call_through_pointer(callee, arguments);
    }
    if (callee->type->is_closure())
        return call_closure(callee, arguments);
    return callee->type->is_class() ? call_object(callee, arguments) : error_expr(Message::call_of_nonfunction);
}

} // namespace

ExprNode* make_call(ExprNode* callee, ExprNode* arguments, SymbolRecord** chosen)
{
    check_stack_depth();
    bool is_dependent = is_dependent_expr(callee);
    for (ExprNode*& argument : arguments_of(arguments)) {
        if (argument->kind == O_FIELD)
            argument = member_name_to_expr(argument);
        if (argument->is_error())
            return argument;
        is_dependent |= is_dependent_expr(argument);
    }
    if (callee->is_error())
        return callee;
    if (is_dependent) {
        ExprNode* call = make_expr_node(O_CALL, int_type(), callee, arguments);
        call->flags.set(NodeFlag::dependent);
        return call;
    }

    SymbolRecord* unwanted = nullptr;
    SymbolRecord*& function = chosen ? *chosen : unwanted;
    if (callee->kind == O_OVL_SYM)
        return call_named_function(callee, callee->symbol, arguments, function);
    if (callee->kind == O_OVL_FLD || (callee->kind == O_FIELD && callee->symbol->is_function()))
        return call_named_member(callee, arguments, function);
    if (callee->kind == O_MEM_FUNC)
        return call_selected_member(callee, arguments, function);
    return call_value(callee, arguments, function);
}

ExprNode* check_c_function_call(ExprNode* callee, ExprNode* arguments)
{
    if (callee->is_error())
        return callee;
    callee = decay_array_and_function(callee);
    if (!callee->type->is_function_pointer())
        return error_expr(Message::call_of_nonfunction);
    return call_through_pointer(callee, arguments);
}

ExprNode* declare_implicit_function(NameRecord* name)
{
    // The debugger's evaluator declares nothing: a function that the program does not have is an undefined name.
    if (!at(TokenCode::left_paren) || in_evaluator())
        return nullptr;
    if (cplusplus_mode) {
        // The arguments may still lead to a namespace that has the function.
        ExprNode* unknown = make_expr_node(O_OVL_SYM, int_type());
        unknown->member.name = name;
        unknown->flags.set(NodeFlag::adl_only | NodeFlag::adl_pending);
        return unknown;
    }
    if (!warning_state(Message::call_to_function_without_prototype))
        report_warning_name(Message::no_function_declaration, name);
    return decay_array_and_function(make_symbol_expr(declare_as_default_function(name)));
}

bool is_overload_set(const SymbolRecord* function)
{
    return function->next_overload || is_function_template(function);
}

bool is_main_function(const SymbolRecord* function)
{
    return (function->name == predefined_names.main || function->name == predefined_names.external_main) &&
           !function->is_class_member() && !function->namespace_scope;
}

void require_function_code(SymbolRecord* function)
{
    if (inlining.precompiling || expr_state.unevaluated || expr_state.parsing_default_value || in_evaluator())
        return;
    if (cplusplus_mode)
        queue_pending_instance(function);
    if (function->has(MemberFlag::has_body))
        require_function_body(function);
}

ExprNode* splice_class_pointer_access(ExprNode* pointer)
{
    if (pointer->kind != O_CAST_CPTR)
        return pointer;
    ExprNode** place = &pointer->right;
    while ((*place)->kind != O_ELLIPSIS)
        place = &(*place)->left;
    *place = cast_expression((*place)->type, pointer->left);
    return cast_expression(pointer->type, pointer->right);
}

} // namespace qz
