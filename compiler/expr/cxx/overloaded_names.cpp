// Where an overloaded name is not called, the type that it is wanted as chooses the function: there are no conversions
// between function types, so the match must be exact.
#include "compiler/expr/cxx/overloaded_names.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/templates/deduction.h"

namespace qz {
namespace {

// The table of a Pascal-family class has this many bytes of class data in front of its first method.
constexpr int32_t pascal_table_prefix = 32;

bool is_foreign_dialect()
{
    return CONFIG.foreign_library != ForeignLibrary::none;
}

// A const reference is bound to a temporary of the type that it refers to.
TypeRecord* wanted_type(TypeRecord* target)
{
    return target->is_reference() && !target->base->is_function() ? target->base : target;
}

TypeRecord* wanted_function_type(const TypeRecord* target)
{
    TypeRecord* function = target->is_closure() ? target->base->base : target->base;
    bool points = target->is_closure() || target->is_member_pointer() || target->is_pointer_or_reference();
    return points && function->is_function() ? function : nullptr;
}

bool suits(const SymbolRecord* function, const TypeRecord* target, const TypeRecord* function_type)
{
    bool has_this = function->is_member_function() && !function->is_static_member();
    if (has_this != (target->is_closure() || target->is_member_pointer()) ||
        !same_function_type(function->type, function_type))
        return false;
    if (!target->is_member_pointer())
        return true;
    return function->qualifiers() == target->target_qualifiers &&
           (is_foreign_dialect() || is_accessible_base_class(function->owner, target->member_class));
}

} // namespace

SymbolRecord* match_overloaded_name(TypeRecord* target, ExprNode* name)
{
    target = wanted_type(target);
    TypeRecord* function_type = wanted_function_type(target);
    ExplicitArguments explicit_arguments = explicit_template_arguments_of(name);
    if (!function_type)
        return nullptr;

    for (SymbolRecord* entry = explicit_arguments.given ? nullptr : name->symbol; entry; entry = entry->next_overload) {
        SymbolRecord* function = declared_function(entry);
        if (!is_function_template(function) && suits(function, target, function_type))
            return function;
    }
    for (SymbolRecord* instance : instantiate_for_type(name->symbol, function_type, explicit_arguments))
        if (suits(instance, target, function_type))
            return instance;
    return nullptr;
}

ExprNode* resolve_overloaded_name(ExprNode* name, TypeRecord* target)
{
    if (name->kind == O_OVL_FLD && target->is_member_pointer() && !name->flags.has(NodeFlag::address_taken) &&
        !is_foreign_dialect())
        return error_expr(Message::call_needs_object_or_address, symbol_text(name->symbol));

    SymbolRecord* function = match_overloaded_name(target, name);
    // `f<int>` may name a single function by itself.
    if (!function && !wanted_function_type(wanted_type(target)) && name->flags.has(NodeFlag::has_template_args))
        if (Instances instances = instantiate_for_type(name->symbol, nullptr, explicit_template_arguments_of(name));
            instances.size() == 1)
            function = instances.front();
    if (!function && target->is_closure() && target->base->base->return_type()->is_void())
        return report_ambiguous_overload(name);
    if (!function)
        return error_expr(Message::no_matching_overload_for_pointer, symbol_qualified_name(name->symbol),
                          type_text(target));

    ExprNode* object = name->right;
    TypeRecord* naming_class = name->member.naming_class;
    if (!function->is_member_function() || function->is_static_member()) {
        if (!check_member_access(naming_class, function))
            return make_error_node();
        return object ? after_evaluating(object, make_symbol_reference(function)) : make_symbol_reference(function);
    }
    if (!target->is_closure())
        return make_member_pointer_constant(
            make_field_node(naming_class ? naming_class : function->owner, function, function->name));
    if (!object && !class_of_this())
        return error_expr(Message::call_needs_object_or_address, symbol_text(function));
    return make_closure_node(O_CLOSURE, function, object ? object : make_this_expression(), name->flags);
}

ExprNode* make_member_pointer_constant(ExprNode* field)
{
    SymbolRecord* member = field->symbol;
    TypeRecord* naming_class = field->member.naming_class;
    if (!naming_class && (class_of_this() || CONFIG.is_ansi()))
        return field;
    check_member_access(naming_class_of(member, naming_class), member);
    if (member->is_destructor() || member->is_constructor())
        return error_expr(Message::illegal_member_pointer_use);
    if (member->is_static_member() || could_not_be_generated(member))
        return make_symbol_reference(member);
    if (member->is_bit_field())
        report_error(Message::address_of_bit_field);

    MemberPointerConstant words{};
    if (!member->is_function()) {
        words.offset = member->value + 1;
    } else if (member->is_virtual()) {
        words.vptr_offset = find_vptr_member(member->owner)->value;
        bool has_prefix = member->owner->is_pascal_class() && member->virtual_index > 0;
        words.virtual_index = member->virtual_index - (has_prefix ? pascal_table_prefix : 0);
    }
    return make_memptr_constant_node(make_member_pointer_for_class(member->qualifiers(), member->type, member->owner),
                                     member, words);
}

} // namespace qz
