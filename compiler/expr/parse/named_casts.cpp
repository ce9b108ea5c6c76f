// The four named casts, `typeid` and `__classid`. Each cast allows a part of what a cast in parentheses does, so most
// of the work is deciding whether to refuse; only `dynamic_cast` and `typeid` need the run-time library.
#include "compiler/core/target/predefined_names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/value_types.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/tables/type_descriptors.h"
#include "compiler/unit/tables/virtual_tables.h"

namespace qz {
namespace {

struct TypeInfoState {
    TypeRecord* placeholder = nullptr; // stands in for std::type_info once its absence has been reported
};

TypeInfoState type_info_state;
const StateRegion type_info_state_region{type_info_state};

ExprNode* refuse(TypeRecord* type, ExprNode* operand)
{
    return report_cannot_convert(ConversionFlag::is_explicit, type, operand);
}

bool keeps_qualifiers(const TypeRecord* target, const TypeRecord* source)
{
    return target->target_qualifiers.has_all(source->target_qualifiers);
}

bool require_defined(TypeRecord* class_type)
{
    return type_size(class_type) != 0;
}

bool is_polymorphic_class(const TypeRecord* type)
{
    return type->is_polymorphic() && type->has_model(ClassModel::rtti);
}

ExprNode* as_void_pointer(ExprNode* pointer)
{
    return cast_expression(runtime_symbols.void_pointer, pointer);
}

ExprNode* null_pointer()
{
    return make_int_constant(0, runtime_symbols.void_pointer);
}

// The first two arguments of the run-time helpers: an object, evaluated once, and its table pointer or null.
struct DynamicObject {
    ExprNode* setup;
    ExprNode* object;
    ExprNode* table;
};

DynamicObject make_dynamic_object(ExprNode* pointer)
{
    ExprNode* setup = store_in_temporary(pointer);
    ExprNode* table = load_table_pointer(copy_expr_tree(pointer), pointer->type->base, runtime_symbols.void_pointer);
    table = make_operator_expr(O_QUES, copy_expr_tree(pointer), make_operator_expr(O_CO, table, null_pointer()));
    return {setup, as_void_pointer(pointer), table};
}

ExprNode* apply_reinterpret_cast(TypeRecord* type, ExprNode* operand)
{
    TypeRecord* from = operand->type;
    if (type->is_member_pointer() && from->is_member_pointer())
        return convert_member_pointer(type, 0, 0, operand);
    bool is_allowed =
        from->is_pointer_or_reference()
            ? (type->is_pointer_or_reference() ? keeps_qualifiers(type, from)
                                               : type->is_integral() && value_size(type) >= value_size(from))
            : type == from || (from->is_integral() && type->is_pointer());
    return is_allowed ? cast_expression(type, operand) : refuse(type, operand);
}

ExprNode* apply_const_cast(TypeRecord* type, ExprNode* operand)
{
    TypeRecord* from = operand->type;
    bool are_pointers = type->is_pointer_or_reference() && from->is_pointer_or_reference();
    if (!same_type(are_pointers ? type->base : type, are_pointers ? from->base : from, TypeMatch::ignore_qualifiers))
        return refuse(type, operand);
    return type->is_member_pointer() ? convert_member_pointer(type, 0, 0, operand) : cast_expression(type, operand);
}

bool static_cast_allows_pointers(TypeRecord* type, ExprNode* operand)
{
    TypeRecord* to = type->base;
    TypeRecord* from = operand->type->base;
    if (!keeps_qualifiers(type, operand->type))
        return false;
    if (same_type(to, from))
        return true;
    if (to->is_function() || from->is_function())
        return false;
    if (to->is_class() && from->is_class())
        return is_base_or_same_class(to, from) || is_base_or_same_class(from, to);
    return from->is_void() || pointer_convertible(type, operand);
}

ExprNode* apply_static_cast(TypeRecord* type, Qualifiers qualifiers, ExprNode* operand)
{
    operand = fold_tree(operand);
    TypeRecord* from = operand->type;
    bool is_allowed = true;
    if (type->is_reference()) {
        // The same object seen as a related class, or whatever would initialize the reference.
        bool are_related = from->is_class() && type->base->is_class() &&
                           (is_base_or_same_class(type->base, from) || is_base_or_same_class(from, type->base));
        if (are_related || same_type(type->base, undo_decay(operand)->type))
            is_allowed = type->target_qualifiers.has_all(qualifiers_of(operand));
        else if (type->target_qualifiers.has(Qualifier::is_const))
            operand = apply_static_cast(type->base, {}, operand);
        else
            is_allowed = from->is_class() && find_user_conversion(Report::no, operand, type);
    } else if (type->is_pointer() && from->is_pointer()) {
        if (type->base != from->base && type->base->is_class() && from->base->is_class() &&
            !(require_defined(type->base) && require_defined(from->base)))
            return make_error_node();
        is_allowed = static_cast_allows_pointers(type, operand);
    } else if (type->is_pointer() && !from->is_class()) {
        is_allowed = is_zero_literal(operand) || is_overload_kind(operand->kind);
    } else if (type->is_arithmetic() && !from->is_class()) {
        is_allowed = type->is_enum() ? from->is_integral() : from->is_arithmetic() || type->is_bool();
    }
    return is_allowed ? make_explicit_cast(type, qualifiers, operand) : refuse(type, operand);
}

ExprNode* cast_pascal_object(TypeRecord* type, ExprNode* pointer)
{
    if (type->base->is_void())
        return cast_expression(type, pointer);
    if (!is_base_or_same_class(pointer->type->base, type->base))
        return refuse(type, pointer);
    SymbolRecord* helper =
        type->is_reference() ? runtime_symbols.dynamic_cast_ocl_reference : runtime_symbols.dynamic_cast_ocl_pointer;
    return cast_expression(
        type, make_call_va(helper,
                           {as_void_pointer(pointer), make_class_reference(type->base, runtime_symbols.void_pointer)}));
}

ExprNode* apply_dynamic_cast(TypeRecord* type, ExprNode* pointer)
{
    bool has_class_target =
        type->is_pointer_or_reference() && (type->base->is_class() || (type->base->is_void() && type->is_pointer()));
    if (!has_class_target || !pointer->type->is_pointer() || !pointer->type->base->is_class() ||
        !keeps_qualifiers(type, pointer->type))
        return refuse(type, pointer);
    TypeRecord* to = type->base;
    TypeRecord* from = pointer->type->base;
    if (!require_defined(from) || (to->is_class() && !require_defined(to)))
        return make_error_node();

    if (to->is_class() && is_accessible_base_class(to, from)) {
        NullCheck check = type->is_reference() ? NullCheck::no : NullCheck::yes;
        return cast_expression(type, convert_to_base_pointer(check, type->target_qualifiers, to, nullptr, pointer));
    }
    if (from->is_pascal_class())
        return cast_pascal_object(type, pointer);
    if (!is_polymorphic_class(from))
        return error_expr(from->is_polymorphic() ? Message::not_polymorphic : Message::not_a_polymorphic_definition,
                          class_name_text(from));

    auto [setup, object, table] = make_dynamic_object(pointer);
    ExprNode* target = to->is_void() ? null_pointer() : type_descriptor_address(to);
    ExprNode* call =
        make_call_va(runtime_symbols.dynamic_cast_helper,
                     {object, table, type_descriptor_address(from), target, make_int_constant(type->is_reference())});
    return make_sequence(setup, cast_expression(type, call));
}

// A cast to a reference is the cast of the operand's address.
ExprNode* apply_named_cast(TokenCode keyword, TypeId target, ExprNode* operand)
{
    TypeRecord* type = target.type;
    if (operand->is_error() || type->is_dependent() || is_dependent_expr(operand))
        return make_functional_cast(operand, type);
    if (keyword == TokenCode::kw_static_cast)
        return apply_static_cast(type, target.qualifiers,
                                 is_overload_kind(operand->kind) ? operand : resolve_to_value(operand));

    operand = resolve_to_value(operand);
    if (type->is_reference()) {
        ExprNode* object = undo_decay(operand);
        if (object == operand && !yields_lvalue(operand) && !operand->type->is_class())
            return refuse(type, operand);
        operand = address_of_object(object);
    }
    if (operand->is_error())
        return operand;
    ExprNode* result = keyword == TokenCode::kw_dynamic_cast ? apply_dynamic_cast(type, operand)
                       : keyword == TokenCode::kw_const_cast ? apply_const_cast(type, operand)
                                                             : apply_reinterpret_cast(type, operand);
    return dereference_if_reference(result);
}

TypeRecord* type_info_class()
{
    SymbolRecord* space = lookup_in_scope(symbol_table.file_scope, predefined_names.std, NameSpace::namespaces);
    SymbolRecord* tag =
        space && space->is_namespace() ? lookup_in_scope(space->inner_scope, predefined_names.type_info) : nullptr;
    if (as_type_name(tag) && tag->type->is_class())
        return tag->type;

    TypeRecord*& placeholder = type_info_state.placeholder;
    if (!placeholder) {
        report_error(Message::typeid_needs_header);
        placeholder = make_struct_type();
        placeholder->size = target_pointer_size;
        placeholder->tag =
            new_symbol(predefined_names.type_info, symbol_table.file_scope, SymbolKind::tag, placeholder);
    }
    return placeholder;
}

ExprNode* static_type_info(TypeRecord* type)
{
    if ((type->is_class() || type->is_enum()) && !type->tag)
        declare_unnamed_tag(type);
    // Any address but null says that there is an object.
    return make_call_va(runtime_symbols.get_type_info, {make_int_constant(1, runtime_symbols.void_pointer),
                                                        null_pointer(), type_descriptor_address(type)});
}

// While a constructor or destructor runs, its object is of its own class.
bool has_dynamic_type(const ExprNode* operand)
{
    if (operand->kind != O_IND || !(is_polymorphic_class(operand->type) || operand->type->is_pascal_class()))
        return false;
    return !is_this_parameter(operand->left) || !(function_body.is_constructor || function_body.is_destructor);
}

// After the `(`, up to and with the `)`.
ExprNode* parse_type_info_call()
{
    if (starts_declaration() && lookahead_parenthesized_type_id()) {
        TypeRecord* type = parse_type_id().type;
        return type ? static_type_info(strip_reference(type)) : nullptr;
    }

    CleanupNode* cleanups = current_cleanup_list();
    ExprNode* operand = undo_decay(parse_expression());
    if (operand->is_error() && !at(TokenCode::right_paren))
        return nullptr;
    if (!expect(TokenCode::right_paren, Message::closing_parenthesis_expected))
        return nullptr;
    if (!has_dynamic_type(operand)) {
        free_cleanup_nodes(cleanups);
        return operand->is_error() ? operand : static_type_info(operand->type);
    }
    ExprNode* descriptor = type_descriptor_address(operand->type);
    auto [setup, object, table] = make_dynamic_object(address_of_object(operand));
    return make_sequence(setup, make_call_va(runtime_symbols.get_type_info, {object, table, descriptor}));
}

TypeRecord* classid_type()
{
    SymbolRecord* declared = lookup_in_scope(symbol_table.file_scope, predefined_names.class_reference);
    if (declared && declared->is_typedef() && declared->type->is_pointer())
        return declared->type;
    report_error_name(Message::classid_needs_type, predefined_names.class_reference);
    return runtime_symbols.void_pointer;
}

bool expect_type_id()
{
    offer_completion(KibitzKind::type);
    if (!starts_declaration(configured_typename_rule()))
        return syntax_error(Message::type_name_expected);
    return true;
}

} // namespace

ExprNode* parse_named_cast()
{
    TokenCode keyword = current_token.code;
    next_token();
    if (!expect(TokenCode::less, Message::less_expected) || !expect_type_id())
        return nullptr;
    TypeId target = parse_bare_type_id();
    if (!target.type || !expect(TokenCode::greater, Message::greater_expected) ||
        !expect(TokenCode::left_paren, Message::opening_parenthesis_expected))
        return nullptr;
    ExprNode* operand = parse_binary_expression(ParseMode::full);
    if (!operand || !expect(TokenCode::right_paren, Message::closing_parenthesis_expected))
        return nullptr;
    return apply_named_cast(keyword, target, operand);
}

ExprNode* parse_typeid()
{
    next_token();
    if (!expect(TokenCode::left_paren, Message::opening_parenthesis_expected))
        return nullptr;
    offer_completion(KibitzKind::expression_or_type);
    ExprNode* call = parse_type_info_call();
    if (!call || call->is_error())
        return call;
    TypeRecord* type_info = type_info_class();
    if (type_info == type_info_state.placeholder)
        return make_error_node();
    return make_indirection(cast_expression(make_pointer_type(type_info, Qualifier::is_const), call));
}

ExprNode* parse_classid()
{
    next_token();
    if (!expect(TokenCode::left_paren, Message::opening_parenthesis_expected) || !expect_type_id())
        return nullptr;
    TypeRecord* type = parse_type_id().type;
    if (!type)
        return nullptr;
    if (!instantiate_on_demand(type)->is_pascal_class())
        return error_expr(Message::requires_ocl_class, "__classid");
    return make_class_reference(type, classid_type());
}

} // namespace qz
