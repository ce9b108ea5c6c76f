// Every object that the compiler creates or destroys on its own account goes through here. The calls are built by the
// ordinary call builder, which knows nothing of hidden arguments; those are put in behind the object afterwards.
#include "compiler/expr/objects/ctor_dtor_calls.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/subobjects.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/thunks.h"
#include "compiler/unit/templates/template_state.h"

namespace qz {

namespace {

// A virtual call has no `this` among its arguments yet.
void insert_hidden_argument(ExprNode* call, ExprNode* argument)
{
    if (call->kind == O_CALL_MFUN)
        call->left = prepend_call_argument(argument, call->left);
    else if (call->kind == O_CALL)
        call->right = insert_call_argument(argument, call->right);
}

// The library of the Pascal family allocates such objects itself, given the class in place of the object.
bool may_construct_pascal_object(const ExprNode* address, ConstructionFlags flags)
{
    using enum ConstructionFlag;
    return flags.has_any(on_heap | pascal_checked | base_subobject) || is_this_parameter(address);
}

ExprNode* call_destructor(SymbolRecord* destructor, ExprNode* address, DestructorMode mode, TypeRecord* naming_class)
{
    TypeRecord* class_type = destructor->owner;
    ExprNode* call = make_call(make_member_function_node(destructor, address, class_type, naming_class), nullptr);
    TypeKind kind = class_type->is_pascal_class() ? TypeKind::signed_char : TypeKind::int_type;
    insert_hidden_argument(call, make_int_constant(static_cast<int>(mode), kind));
    return call;
}

ExprNode* is_not_null(ExprNode* pointer)
{
    return make_expr_node(O_NE, int_type(), pointer, make_int_constant(0, pointer->type));
}

// A member for the run-time library to call, and how.
struct HelperArgument {
    ExprNode* address;
    HelperFlags flags;
};

HelperArgument pass_to_helper(SymbolRecord* member)
{
    if (!member)
        return {make_symbol_address(nullptr), {}};
    if (could_not_be_generated(member))
        return {report_cannot_generate_member(member), {}};
    require_function_address(member);
    return {make_symbol_address(member), ctor_dtor_call_flags(member)};
}

// Null for a class that needs no constructor, and after a message.
SymbolRecord* find_element_constructor(TypeRecord* element)
{
    if (!element->has_constructors())
        return nullptr;
    DefaultConstructor found = find_default_constructor(element);
    if (!found.constructor && !found.reported)
        report_error(Message::no_default_constructor_for_element, class_name_text(element));
    if (found.constructor && skip_hidden_parameters(found.constructor->type->parameters) && !inlining.precompiling)
        return make_default_ctor_thunk(found.constructor, ThunkedConstructor::default_constructor);
    return found.constructor;
}

bool takes_size(const SymbolRecord* operator_delete)
{
    const ParameterNode* pointer = operator_delete->type->parameters;
    return pointer && pointer->next && !pointer->next->next && pointer->next->type->is_integral();
}

// The size that `new[]` asked for, from the count at the start of the block.
ExprNode* counted_block_size(const Materialized& block, uint32_t element_size)
{
    ExprNode* count = make_expr_node(O_IND, unsigned_type(), offset_pointer(block.use(), 0, unsigned_type()));
    ExprNode* elements = make_expr_node(O_MUL, unsigned_type(), count, make_unsigned_constant(element_size));
    ExprNode* size = make_expr_node(O_ADD, unsigned_type(), elements, make_unsigned_constant(target_int_size));
    ExprNode* arms = make_expr_node(O_CO, unsigned_type(), size, make_unsigned_constant(0));
    return make_expr_node(O_QUES, unsigned_type(), is_not_null(block.use()), arms);
}

ExprNode* free_array_block(SymbolRecord* operators, ExprNode* block, uint32_t element_size)
{
    SymbolRecord* function = find_usual_operator_delete(operators);
    if (!function || !takes_size(function))
        return make_call_va(operators, {block});
    Materialized saved = materialize_in_variable(block);
    return saved.prefix(make_call_va(operators, {saved.use(), counted_block_size(saved, element_size)}));
}

} // namespace

ExprNode* make_constructor_call(TypeRecord* class_type, ExprNode* address, ExprNode* arguments, ConstructionFlags flags,
                                SymbolRecord* constructor)
{
    if (class_type->is_pascal_class() && !may_construct_pascal_object(address, flags))
        report_error(Message::ocl_needs_new);
    if (in_evaluator()) {
        report_error(Message::cannot_evaluate_call);
        return make_error_node();
    }

    ExprNode* callee = constructor ? make_member_function_node(constructor, address, class_type, class_type)
                                   : make_qualified_member_access(class_type, constructor_name(), address);
    ExprNode* call = make_call(callee, arguments);
    if (call->is_error())
        return call;

    bool is_base = flags.has(ConstructionFlag::base_subobject);
    if (class_type->has_virtual_bases())
        insert_hidden_argument(call, make_int_constant(is_base));
    if (class_type->is_pascal_class()) {
        insert_hidden_argument(call, make_int_constant(!is_base, TypeKind::signed_char));
        call->dispatch.class_type = class_type;
    }
    return flags.has(ConstructionFlag::yield_object) ? make_expr_node(O_IND, class_type, call) : call;
}

ExprNode* make_destructor_call(SymbolRecord* destructor, ExprNode* address, DestructorMode mode)
{
    return call_destructor(destructor, address, mode, destructor->owner);
}

// A destructor tests its own `this`, but a null pointer has no virtual table to find the destructor in.
ExprNode* make_object_delete(TypeRecord* class_type, SymbolRecord* destructor, ExprNode* pointer, Deletion deletion)
{
    bool frees_itself = deletion == Deletion::delete_expression;
    bool freed_here = deletion == Deletion::global_delete_expression;
    if (freed_here && !lookup_member(Report::no, class_type, NameSpace::ordinary, keyword_name(TokenCode::kw_delete)))
        std::swap(frees_itself, freed_here);
    DestructorMode mode = frees_itself ? DestructorMode::complete_and_free : DestructorMode::complete;

    bool tests_pointer = destructor->is_virtual() && !is_known_non_null(pointer);
    if (!tests_pointer && !freed_here)
        return call_destructor(destructor, pointer, mode, nullptr);

    Materialized object = materialize_in_variable(pointer);
    ExprNode* work =
        call_destructor(destructor, make_expr_node(O_NON_ZERO, pointer->type, object.use()), mode, nullptr);
    if (freed_here)
        work = make_sequence(work, make_operator_delete_call(runtime_symbols.operator_delete, object.use(), nullptr));
    return object.prefix(make_guarded_void_expr(Guard::when_true, work, is_not_null(object.use())));
}

HelperFlags ctor_dtor_call_flags(const SymbolRecord* function)
{
    HelperFlags flags = HelperFlags::from_bits(static_cast<uint32_t>(function->type->convention));
    flags.set(HelperFlag::fast_this, function->owner && function->owner->has_model(ClassModel::fast_this));
    flags.set(HelperFlag::this_first, function->type->convention == CallingConvention::pascal_call && function->owner &&
                                          function->owner->has_model(ClassModel::this_pushed_first));
    flags.set(HelperFlag::takes_size, function->is_static_member() && takes_size(function));
    return flags;
}

ExprNode* make_array_constructor_call(ExprNode* array_pointer, ExprNode* count, HelperFlags flags)
{
    TypeRecord* element = strip_arrays(array_pointer->type->base);
    HelperArgument constructor = pass_to_helper(find_element_constructor(element));
    SymbolRecord* cleanup = CONFIG.destructor_cleanup ? find_destructor(element) : nullptr;
    if (cleanup && !check_member_access(element, cleanup))
        return make_error_node();
    flags.set(HelperFlag::counted, cleanup || flags.has(HelperFlag::counted));

    ExprNode* arguments =
        make_argument_list({make_void_pointer(array_pointer), make_unsigned_constant(element->size), count,
                            make_unsigned_constant((flags | constructor.flags).bits()), constructor.address});
    const RuntimeSymbols& helpers = runtime_symbols;
    if (CONFIG.global_destructor_count && !cleanup)
        return make_helper_call(element->has_virtual_bases() ? helpers.vector_vnew : helpers.vector_new, arguments);

    HelperArgument destructor = pass_to_helper(cleanup);
    arguments = append_call_argument(make_unsigned_constant(destructor.flags.bits()), arguments);
    arguments = append_call_argument(destructor.address, arguments);
    return make_helper_call(element->has_virtual_bases() ? helpers.vector_vnew_ldtc : helpers.vector_new_ldtc,
                            arguments);
}

ExprNode* make_array_destructor_call(SymbolRecord* destructor, ExprNode* array_pointer, uint32_t count,
                                     HelperFlags flags, SymbolRecord* class_delete)
{
    uint32_t element_size = destructor->owner->size;
    HelperArgument passed = pass_to_helper(destructor);
    if (class_delete)
        flags.clear(HelperFlag::free_block);
    ExprNode* block = make_helper_call(
        CONFIG.global_destructor_count ? runtime_symbols.vector_delete : runtime_symbols.vector_delete_ldtc,
        make_argument_list({make_void_pointer(array_pointer), make_unsigned_constant(element_size),
                            make_unsigned_constant(count), make_unsigned_constant((flags | passed.flags).bits()),
                            passed.address}));
    return class_delete && !block->is_error() ? free_array_block(class_delete, block, element_size)
                                              : make_void_expr(block);
}

DefaultConstructor find_default_constructor(TypeRecord* class_type, TypeRecord* access_class)
{
    SymbolRecord* found = nullptr;
    for (SymbolRecord* candidate = find_member(class_type, constructor_name()); candidate;
         candidate = candidate->next_overload) {
        const ParameterNode* first = skip_hidden_parameters(candidate->type->parameters);
        if ((first && !first->has_default()) || is_function_template(candidate))
            continue;
        if (found) {
            report_error(Message::ambiguity, symbol_text(found), symbol_text(candidate));
            return {.reported = true};
        }
        found = candidate;
    }
    if (found && !check_member_access(access_class ? nullptr : class_type, found))
        return {.reported = true};
    return {found};
}

SymbolRecord* find_destructor(TypeRecord* class_type)
{
    return class_type->has_destructor() ? find_member(class_type, destructor_name()) : nullptr;
}

ExprNode* make_call_va(SymbolRecord* function, std::initializer_list<ExprNode*> arguments)
{
    bool is_set = function->next_overload || is_function_template(function);
    return make_call(is_set ? make_overload_node(function) : make_symbol_reference(function),
                     make_argument_list(arguments));
}

SymbolRecord* find_usual_operator_delete(SymbolRecord* operators)
{
    SymbolRecord* sized = nullptr;
    for (SymbolRecord* candidate = operators; candidate; candidate = candidate->next_overload) {
        if (is_function_template(candidate))
            continue;
        if (count_parameters(candidate->type->parameters) == 1)
            return candidate;
        if (takes_size(candidate))
            sized = candidate;
    }
    return sized;
}

ExprNode* make_operator_delete_call(SymbolRecord* operators, ExprNode* pointer, TypeRecord* class_type)
{
    SymbolRecord* function = find_usual_operator_delete(operators);
    if (class_type && function && takes_size(function))
        return make_call_va(operators, {make_void_pointer(pointer), make_unsigned_constant(class_type->size)});
    return make_call_va(operators, {make_void_pointer(pointer)});
}

// Whether the operator may be used is asked where `delete` is written, not of the destructor.
ExprNode* call_operator_delete_on_this(TypeRecord* class_type)
{
    SymbolRecord* members =
        lookup_member(Report::no, class_type, NameSpace::ordinary, keyword_name(TokenCode::kw_delete));
    SymbolRecord* function = find_usual_operator_delete(members);
    if (!function)
        return make_operator_delete_call(runtime_symbols.operator_delete, make_this_expression(), nullptr);

    ExprNode* size = takes_size(function) ? make_unsigned_constant(class_type->size) : nullptr;
    ExprNode* object = make_void_pointer(make_this_expression());
    return make_expr_node(O_CALL, void_type(), make_symbol_leaf(function, O_ID), prepend_call_argument(object, size));
}

} // namespace qz
