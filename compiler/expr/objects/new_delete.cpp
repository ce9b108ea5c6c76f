// `new` allocates and then, unless the allocation gave null, constructs; while it does, the block is the unwinder's to
// free. `delete` of a class with a destructor leaves the freeing to that destructor, which alone knows the real class.
#include "compiler/expr/objects/new_delete.h"

#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/classes/lookahead.h"
#include "compiler/decl/classes/virtual_functions.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/declarators.h"
#include "compiler/decl/parse/specifiers.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/virtual_tables.h"

namespace qz {

namespace {

// Where an allocation or deallocation function is looked for.
struct OperatorLookup {
    ScopeRecord* scope;
    bool global;
};

struct NewExpression {
    OperatorLookup lookup;
    ExprNode* placement = nullptr;
    TypeRecord* type = nullptr;
    Qualifiers qualifiers = {};
    ExprNode* count = nullptr; // of the outermost array
    bool has_initializer = false;
    ExprNode* arguments = nullptr;
};

template <class... Arguments>
ExprNode* expression_error(Message message, const Arguments&... arguments)
{
    report_error(message, arguments...);
    return make_error_node();
}

bool expect_closing_parenthesis()
{
    if (accept(TokenCode::right_paren))
        return true;
    resync_tokens(Message::closing_parenthesis_expected);
    return false;
}

SymbolRecord* find_class_operator(const OperatorLookup& lookup, TypeRecord* type, NameRecord* name)
{
    expr_state.ambiguity_found = false;
    return type->is_class() && type->size != 0 && !lookup.global ? lookup_member(type, name) : nullptr;
}

SymbolRecord* find_free_operator(const OperatorLookup& lookup, NameRecord* name)
{
    SymbolRecord* found = lookup.scope ? lookup_in_scope_direct_first(lookup.scope, name) : nullptr;
    return found ? found : lookup_in_scope_direct_first(symbol_table.file_scope, name);
}

SymbolRecord* find_operator(const OperatorLookup& lookup, TypeRecord* type, NameRecord* name)
{
    SymbolRecord* member = find_class_operator(lookup, type, name);
    return member || expr_state.ambiguity_found ? member : find_free_operator(lookup, name);
}

// The call, as a pointer to `element`.
ExprNode* make_operator_new_call(const NewExpression& request, TypeRecord* element, ExprNode* size)
{
    NameRecord* plain_name = keyword_name(TokenCode::kw_new);
    ExprNode* arguments = prepend_call_argument(size, request.placement);
    SymbolRecord* operators =
        find_operator(request.lookup, element, request.count ? predefined_names.array_new : plain_name);
    if (operators && request.count && CONFIG.foreign_library != ForeignLibrary::none &&
        !resolve_call_overload_quiet(nullptr, arguments, operators))
        operators = find_operator(request.lookup, element, plain_name);

    SymbolRecord* function = operators ? resolve_call_overload(nullptr, arguments, operators) : nullptr;
    if (!function || (function->is_class_member() && !check_member_access(element, function)))
        return make_error_node();
    ExprNode* call = make_call(make_symbol_reference(function), arguments);
    if (!call->type->is_pointer())
        return make_error_node();
    call->flags.set(NodeFlag::allocation_call);
    return make_expr_node(O_CAST, make_pointer_type(element), call);
}

// `(block = allocation) != 0 ? build(block) : 0`. What placement allocated is not freed when the construction throws.
template <class Build>
ExprNode* construct_in_allocation(const NewExpression& request, ExprNode* allocation, Build build)
{
    if (allocation->is_error())
        return allocation;
    TypeRecord* pointer_type = allocation->type;
    SymbolRecord* block = create_temporary(pointer_type);
    ExprNode* construction = build(block);
    if (construction->is_error())
        return construction;
    construction = cast_expression(pointer_type, construction);

    if (!request.placement && pointer_type->base->has_constructors() && CONFIG.destructor_cleanup) {
        DtorFlags flags = DtorFlag::through_pointer | DtorFlag::free_memory;
        flags.set(DtorFlag::array, request.count != nullptr);
        flags.set(DtorFlag::global_delete, request.lookup.global);
        construction =
            make_left_sequence(make_sequence(make_dtc_expr(block, make_void_constant(), flags), construction),
                               make_dtc_expr(block, make_void_constant(), DtorFlag::ends_life));
    }
    ExprNode* null = make_int_constant(0, pointer_type);
    ExprNode* allocated = make_expr_node(O_NE, int_type(), make_assignment_node(make_symbol_expr(block), allocation),
                                         copy_expr_node(null));
    return make_expr_node(O_QUES, pointer_type, allocated, make_expr_node(O_CO, pointer_type, construction, null));
}

ExprNode* multiply(ExprNode* count, uint32_t factor)
{
    return fold_tree(make_expr_node(O_MUL, unsigned_type(), count, make_unsigned_constant(factor)));
}

// With a destructor the block starts with the number of elements, which `delete[]` needs.
ExprNode* make_class_array(const NewExpression& request, TypeRecord* element, ExprNode* count)
{
    HelperFlags flags = element->has_destructor() ? HelperFlag::count_word | HelperFlag::counted : HelperFlags{};
    bool helper_allocates = !request.placement && !CONFIG.destructor_cleanup &&
                            !find_class_operator(request.lookup, element, predefined_names.array_new);
    if (helper_allocates)
        return make_array_constructor_call(make_int_constant(0, make_pointer_type(element)), count, flags);

    Materialized elements = count->is_constant() ? Materialized{count} : materialize_in_variable(count);
    ExprNode* size = multiply(elements.use(), element->size);
    if (element->has_destructor())
        size = make_expr_node(O_ADD, unsigned_type(), size, make_unsigned_constant(target_int_size));
    return elements.prefix(
        construct_in_allocation(request, make_operator_new_call(request, element, size), [&](SymbolRecord* block) {
            return make_array_constructor_call(make_symbol_expr(block), elements.use(), flags);
        }));
}

ExprNode* make_new_array(const NewExpression& request)
{
    TypeRecord* element = strip_arrays(request.type);
    uint32_t inner_elements = total_element_count(request.type->element());
    uint32_t element_size = element->is_void() ? 0 : type_size(element);
    if (element_size == 0 || inner_elements == 0)
        return expression_error(Message::size_of_type_unknown, type_text(request.type->element()));
    ExprNode* count = convert_implicitly(unsigned_type(), request.count);
    if (count->is_error())
        return count;

    count = multiply(count, inner_elements);
    if (element->has_constructors() || element->has_destructor())
        return make_class_array(request, element, count);
    return make_operator_new_call(request, element, multiply(count, element_size));
}

// The constructor gets the class in place of an object, and allocates.
ExprNode* construct_pascal_object(TypeRecord* class_type, ExprNode* arguments)
{
    ExprNode* class_reference = make_class_reference(class_type, make_pointer_type(class_type));
    return make_constructor_call(class_type, class_reference, arguments,
                                 ConstructionFlag::on_heap | ConstructionFlag::pascal_checked);
}

ExprNode* initialize_allocated_value(const NewExpression& request, SymbolRecord* block)
{
    ExprNode* value = request.arguments ? request.arguments : convert_explicitly(request.type, make_int_constant(0));
    ExprNode* object = make_expr_node(O_IND, request.type, make_symbol_expr(block));
    Initialization initialization = initialize_object({.type = request.type, .object = object}, value);
    if (initialization.tree->is_error())
        return initialization.tree;
    ExprNode* store = initialization.stored ? initialization.tree : make_assignment_node(object, initialization.tree);
    return make_sequence(make_void_expr(discard_expr_value(store)), make_symbol_expr(block));
}

ExprNode* make_new_object(const NewExpression& request)
{
    TypeRecord* type = request.type;
    if (type->is_reference())
        return expression_error(Message::cannot_allocate_reference);
    if (type->is_pascal_class() && type->has_constructors())
        return construct_pascal_object(type, request.arguments);

    uint32_t size = type_size(type);
    ExprNode* allocation =
        size ? make_operator_new_call(request, type, make_unsigned_constant(size)) : make_error_node();
    if (type->has_constructors()) {
        return construct_in_allocation(request, allocation, [&](SymbolRecord* block) {
            return make_constructor_call(type, make_symbol_expr(block), request.arguments, ConstructionFlag::on_heap);
        });
    }
    if (!request.arguments && (!request.has_initializer || type->is_class()))
        return allocation;
    return construct_in_allocation(request, allocation,
                                   [&](SymbolRecord* block) { return initialize_allocated_value(request, block); });
}

bool parse_allocated_type(NewExpression& request, DeclaratorContext context)
{
    if (at(TokenCode::completion_point))
        stop_at_completion_point(KibitzKind::type);
    DeclSpecifiers specifiers = parse_decl_specifiers(configured_typename_rule(), SpecifierContext::new_type);
    if (!specifiers.type)
        return false;
    if (specifiers.implicit_int)
        report_error(Message::type_name_expected);
    reject_storage_class(specifiers);
    reject_type_definition(specifiers);
    if (context == DeclaratorContext::enclosed_new_type && CONFIG.is_ansi() && !specifiers.modifiers.empty())
        report_error(Message::conflicting_type_modifiers);

    Declarator declarator = parse_declarator(specifiers, context);
    request.type = declarator.type;
    request.qualifiers = declarator.qualifiers;
    request.count = declarator.new_array_count;
    return declarator.type && (context == DeclaratorContext::new_type || expect_closing_parenthesis());
}

// A `(` after `new` opens either the type or the placement arguments.
bool parse_placement_and_type(NewExpression& request)
{
    if (!accept(TokenCode::left_paren))
        return parse_allocated_type(request, DeclaratorContext::new_type);
    if (at(TokenCode::completion_point))
        stop_at_completion_point(KibitzKind::expression_or_type);
    if (starts_declaration(configured_typename_rule()) && lookahead_parenthesized_type_id())
        return parse_allocated_type(request, DeclaratorContext::enclosed_new_type);

    request.placement = parse_expression(ParseMode::arguments);
    if (!expect_closing_parenthesis())
        return false;
    bool enclosed = accept(TokenCode::left_paren);
    return parse_allocated_type(request, enclosed ? DeclaratorContext::enclosed_new_type : DeclaratorContext::new_type);
}

// From the `(` to the token after the `)`. False after an error; empty parentheses leave `arguments` null.
bool parse_construction_arguments(TypeRecord* type, ExprNode*& arguments)
{
    ExprContext* outer = top_expr_context();
    next_token();
    push_expr_context(ExprContextKind::call, type);
    if (at(TokenCode::completion_point))
        complete_constructor_arguments(type);
    if (!at(TokenCode::right_paren)) {
        arguments = type->has_constructors() ? parse_expression(ParseMode::arguments)
                                             : parse_initializer_expression(type, ParseMode::assignment);
    }
    pop_expr_context(outer);
    return expect_closing_parenthesis();
}

bool parse_new_initializer(NewExpression& request)
{
    request.has_initializer = at(TokenCode::left_paren);
    if (!request.has_initializer)
        return true;
    if (!request.type->is_array())
        return parse_construction_arguments(request.type, request.arguments);
    resync_tokens(Message::new_array_initializer);
    return false;
}

bool refuse_abstract_class(TypeRecord* type)
{
    if (type->is_abstract())
        report_abstract_class(type);
    return type->is_abstract();
}

// After `[`.
bool skip_delete_brackets()
{
    if (!at(TokenCode::right_bracket)) {
        report_warning(Message::delete_array_size_ignored);
        parse_expression();
    }
    if (accept(TokenCode::right_bracket))
        return true;
    report_error(Message::missing_bracket, "Delete array size");
    return false;
}

ExprNode* convert_delete_operand(ExprNode* operand)
{
    operand = decay_array_and_function(dereference_if_reference(member_name_to_expr(operand)));
    if (operand->kind == O_PROPERTY)
        operand = lower_property_reference(operand);
    if (operand->type->is_class()) {
        SymbolRecord* conversion = find_builtin_conversion(Report::no, operand, BuiltinCategory::pointer);
        if (!conversion)
            return expression_error(Message::delete_needs_one_conversion);
        operand = dereference_if_reference(make_implicit_member_call(conversion, operand));
    }
    if (operand->is_error() || (operand->type->is_pointer() && !operand->type->is_function_pointer() &&
                                operand->type_kind() == TypeKind::near_pointer))
        return operand;
    return expression_error(Message::delete_needs_pointer);
}

ExprNode* make_delete(const OperatorLookup& lookup, ExprNode* pointer, bool is_array)
{
    NameRecord* name = is_array ? predefined_names.array_delete : keyword_name(TokenCode::kw_delete);
    TypeRecord* type = instantiate_on_demand(strip_arrays(pointer->type->base));
    if (type->is_class() && type->size == 0)
        report_warning(Message::undefined_structure_warning, class_name_text(type));

    SymbolRecord* members = find_class_operator(lookup, type, name);
    SymbolRecord* usual = find_usual_operator_delete(members);
    if (expr_state.ambiguity_found || (usual && !check_member_access(type, usual)))
        return make_error_node();

    pointer = offset_pointer(pointer, 0, type);
    SymbolRecord* destructor = find_destructor(type);
    if (!destructor)
        return make_operator_delete_call(members ? members : find_free_operator(lookup, name), pointer,
                                         members ? type : nullptr);
    if (!check_member_access(type, destructor))
        return make_error_node();
    if (is_array)
        return make_array_destructor_call(destructor, pointer, 0, HelperFlag::free_block | HelperFlag::counted,
                                          members);
    return make_object_delete(type, destructor, pointer,
                              lookup.global ? Deletion::global_delete_expression : Deletion::delete_expression);
}

} // namespace

ExprNode* parse_new_expression(ScopeRecord* scope, bool global)
{
    if (in_evaluator())
        return expression_error(Message::new_and_delete_not_supported);
    next_token();
    NewExpression request{.lookup = {scope, global}};
    if (!parse_placement_and_type(request))
        return make_error_node();

    TypeRecord* type = request.type;
    instantiate_on_demand(strip_arrays(type));
    if (!parse_new_initializer(request) || refuse_abstract_class(strip_arrays(type)))
        return make_error_node();
    if (type->is_array() && !request.count && type->count != 0)
        request.count = make_unsigned_constant(type->count);
    if (type->is_void() || type->is_function() || (type->is_array() && !request.count))
        return expression_error(Message::size_of_type_unknown, type_text(type));

    TypeRecord* result_type = make_pointer_type(type->is_array() ? type->element() : type, request.qualifiers);
    ExprNode* result = type->is_array() ? make_new_array(request) : make_new_object(request);
    return result->is_error() ? result : make_expr_node(O_CAST, result_type, result);
}

ExprNode* make_pascal_object_construction(TypeRecord* class_type)
{
    ExprNode* arguments = nullptr;
    if (!parse_construction_arguments(class_type, arguments) || refuse_abstract_class(class_type))
        return make_error_node();
    if (SymbolRecord* operators = lookup_member(class_type, keyword_name(TokenCode::kw_new))) {
        SymbolRecord* function = resolve_call_overload(nullptr, make_unsigned_constant(0), operators);
        if (!function || !check_member_access(class_type, function))
            return make_error_node();
    }
    return construct_pascal_object(class_type, arguments);
}

ExprNode* parse_delete_expression(ScopeRecord* scope, bool global)
{
    if (in_evaluator())
        return expression_error(Message::new_and_delete_not_supported);
    next_token();
    bool is_array = accept(TokenCode::left_bracket);
    if (is_array && !skip_delete_brackets())
        return make_error_node();
    if (at(TokenCode::completion_point))
        stop_at_completion_point(KibitzKind::identifier);

    ExprNode* operand = parse_unary_operand();
    ExprNode* pointer = operand ? convert_delete_operand(operand) : make_error_node();
    if (pointer->is_error())
        return pointer;
    // A pointer to an array can only have come from `new[]`.
    return make_delete({scope, global}, pointer, is_array || pointer->type->base->is_array());
}

} // namespace qz
