// Recording which objects must be destroyed, and turning a stretch of such a list into destructor calls.
#include "compiler/unit/body/cleanup_lists.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/calls.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

ExprNode* make_variable_leaf(SymbolRecord* variable)
{
    ExprKind kind = variable->kind == SymbolKind::parameter ? O_PARAM : variable->is_automatic() ? O_AUTO : O_ID;
    return make_symbol_leaf(variable, kind);
}

bool needs_destruction(const SymbolRecord* object)
{
    return strip_arrays(object->type)->has_destructor();
}

// A static object's guard may be shared by several modules, each of which tries to destroy it.
ExprNode* guard_destruction(ExprNode* destruction, SymbolRecord* guard)
{
    ExprNode* zero = make_int_constant(0, guard->type);
    if (!guard->is_automatic())
        destruction = make_sequence(make_assignment_node(make_variable_leaf(guard), copy_expr_node(zero)), destruction);
    ExprNode* is_set = make_expr_node(O_NE, int_type(), make_variable_leaf(guard), zero);
    return make_guarded_void_expr(Guard::when_true, destruction, is_set);
}

// The unwinder lets go of the object whether or not its guard is set.
ExprNode* make_cleanup(const CleanupNode& node)
{
    ExprNode* destruction = make_void_expr(make_destruction(make_variable_leaf(node.object)));
    if (node.guard)
        destruction = guard_destruction(destruction, node.guard);
    return node.object->is_automatic() ? make_dtc_expr(node.object, destruction, DtorFlag::ends_life) : destruction;
}

void list_constructions(const ExprNode* tree, std::vector<const SymbolRecord*>& objects)
{
    if (!tree)
        return;
    check_stack_depth();
    if (is_call_kind(tree->kind)) {
        bool is_virtual = tree->kind == O_CALL_MFUN;
        list_constructions(is_virtual ? tree->right : tree->left, objects);
        ExprNode* arguments = is_virtual ? tree->left : tree->right;
        for (ExprNode** argument : arguments_in_push_order(arguments, called_function_type(tree)))
            list_constructions(*argument, objects);
        return;
    }
    bool right_first = is_assignment_kind(tree->kind);
    list_constructions(right_first ? tree->right : tree->left, objects);
    list_constructions(right_first ? tree->left : tree->right, objects);
    if (tree->kind == O_DTC_EXPR && tree->right)
        objects.push_back(tree->right->symbol);
}

void emit_or_collect(ExprNode* tree, SourcePosition position)
{
    if (!tree)
        return;
    if (inlining.as_expression)
        inlining.collected = make_sequence(inlining.collected, tree);
    else
        emit_generated_statement(tree, position);
}

// A record of the Pascal-family library arrives as a plain copy of its bytes, and makes itself whole.
ExprNode* reconstruct_parameter(SymbolRecord* parameter)
{
    ExprNode* address = make_address_node(make_variable_leaf(parameter), parameter->type);
    return make_constructor_call(parameter->type, address, make_variable_leaf(parameter));
}

} // namespace

CleanupNode*& current_cleanup_list()
{
    return function_body.cleanup_list;
}

void push_destructor_cleanup(CleanupNode*& list, SymbolRecord* object, SymbolRecord* guard)
{
    TypeRecord* class_type = strip_arrays(object->type);
    if (object->has(SymbolFlag::thread_storage))
        report_error_symbol(Message::needs_run_time_initialization, object);
    SymbolRecord* destructor = find_destructor(class_type);
    if (!destructor)
        return;
    if (could_not_be_generated(destructor)) {
        report_cannot_generate_member(destructor);
        return;
    }
    check_member_access(class_type, destructor);
    if (!inlining.precompiling || object->is_automatic())
        list = new_in_arena<CleanupNode>(list, class_type, object, guard);
}

void register_temporary_destructor(SymbolRecord* temporary)
{
    if (!expr_state.parsing_default_arguments && needs_destruction(temporary))
        push_destructor_cleanup(current_cleanup_list(), temporary);
}

// The node stays where it is, for it may be somebody's mark.
void unregister_object_cleanup(const SymbolRecord* object)
{
    if (!needs_destruction(object))
        return;
    for (CleanupNode* node = current_cleanup_list(); node; node = node->next) {
        if (node->object == object) {
            node->object = nullptr;
            return;
        }
    }
}

ExprNode* track_temporary(SymbolRecord* temporary, ExprNode* construction)
{
    if (!needs_destruction(temporary) || construction->is_error())
        return construction;
    register_temporary_destructor(temporary);
    if (construction->is_leaf()) {
        construction = make_expr_node(O_SEQ, construction->type, make_void_constant(), construction);
        construction->flags.set(constructed_temporary_flags);
        construction->temporary = temporary;
    }
    return make_dtc_expr(temporary, construction);
}

ExprNode* make_destruction(ExprNode* object)
{
    TypeRecord* class_type = strip_arrays(object->type);
    SymbolRecord* destructor = find_destructor(class_type);
    if (!destructor)
        return make_error_node();
    uint32_t elements = object->type->is_array() ? total_element_count(object->type) : 0;
    ExprNode* address = make_address_node(object, class_type);
    if (elements != 0)
        return make_array_destructor_call(destructor, address, elements);
    return make_destructor_call(destructor, address, DestructorMode::complete);
}

ExprNode* build_destructor_calls(CleanupNode* first, CleanupNode* stop)
{
    if (diagnostics.errors_reported)
        return nullptr;
    ExprNode* calls = nullptr;
    for (CleanupNode* node = first; node && node != stop; node = node->next) {
        if (!node->object)
            continue;
        ExprNode* call = fold_tree(make_cleanup(*node));
        mark_expr_uses(call);
        calls = make_sequence(calls, call);
    }
    return calls;
}

void emit_destructor_calls(CleanupNode* first, CleanupNode* stop)
{
    SourcePosition position = function_body.start_position.known() ? current_token.position : SourcePosition{};
    for (CleanupNode* node = first; node && node != stop; node = node->next) {
        if (ExprNode* call = build_destructor_calls(node, node->next))
            emit_expression(prepare_expr_for_codegen(call), position);
    }
}

void free_cleanup_nodes(CleanupNode* mark)
{
    current_cleanup_list() = mark;
}

ExprNode* append_cleanup_calls(CleanupNode* mark, ExprNode* tree)
{
    if (current_cleanup_list() == mark)
        return tree;
    order_argument_cleanups(mark, tree);
    ExprNode* calls = build_destructor_calls(current_cleanup_list(), mark);
    free_cleanup_nodes(mark);
    if (!tree || tree->type->is_void())
        return make_sequence(tree, calls);
    return make_left_sequence(tree, calls);
}

void order_argument_cleanups(CleanupNode* mark, const ExprNode* tree)
{
    CleanupNode* newest = current_cleanup_list();
    if (newest == mark || !newest || newest->next == mark || diagnostics.errors_reported)
        return;

    std::vector<const SymbolRecord*> constructions;
    list_constructions(tree, constructions);
    auto rank = [&](const CleanupNode& node) { return std::ranges::find(constructions, node.object); };

    std::vector<CleanupNode> sorted;
    for (CleanupNode* node = newest; node && node != mark; node = node->next)
        sorted.push_back(*node);
    std::ranges::stable_sort(sorted, std::greater{}, rank);

    CleanupNode* node = newest;
    for (const CleanupNode& content : sorted) {
        *node = {node->next, content.class_type, content.object, content.guard};
        node = node->next;
    }
}

ExprNode* build_local_initialization(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark)
{
    if (!cplusplus_mode)
        return initialization;

    bool destructible = needs_destruction(variable);
    ExprNode* tree = initialization ? make_void_expr(discard_expr_value(initialization)) : nullptr;
    if (destructible) {
        variable->flags.set(SymbolFlag::assigned);
        tree = make_dtc_expr(variable, tree ? tree : make_void_constant());
    }
    if (variable->type->is_pointer_or_reference())
        order_argument_cleanups(mark, tree);
    else
        tree = append_cleanup_calls(mark, tree);

    if (destructible)
        push_destructor_cleanup(current_cleanup_list(), variable);
    if (current_cleanup_list() != mark && CONFIG.destructor_cleanup)
        refuse_inline_expansion(Text::local_destructors);
    return tree;
}

void emit_local_initialization(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark,
                               SourcePosition position)
{
    emit_or_collect(build_local_initialization(variable, initialization, mark), position);
}

void emit_element_initialization(SymbolRecord* variable, uint32_t offset, ExprNode* initialization, CleanupNode* mark)
{
    ExprNode* tree = make_void_expr(discard_expr_value(initialization));
    TypeRecord* element = strip_arrays(variable->type);
    if (variable->type->is_array() && element->has_destructor() && offset >= element->size) {
        int32_t units = static_cast<int32_t>(offset / element->size) * dtor_count_of_type(element);
        tree = make_sequence(make_dtc_expr(variable, make_void_constant(), DtorFlag::partly_built, units), tree);
    }
    emit_or_collect(append_cleanup_calls(mark, tree), current_token.position);
}

void register_parameter_destructors()
{
    if (cplusplus_mode)
        register_parameter_destructors(parameter_symbols());
}

// They die in the reverse of the order in which the caller built them.
void register_parameter_destructors(std::vector<SymbolRecord*> parameters)
{
    if (!pushes_arguments_left_to_right(function_body.function->type))
        std::ranges::reverse(parameters);

    for (SymbolRecord* parameter : parameters) {
        if (!parameter->type->has_destructor())
            continue;
        bool reconstructs =
            parameter->type->has_model(ClassModel::pascal_return) && parameter->type->has_constructors();
        if (!inlining.as_expression) {
            ExprNode* arrival = reconstructs ? make_void_expr(reconstruct_parameter(parameter)) : make_void_constant();
            emit_generated_statement(make_dtc_expr(parameter, arrival));
        } else if (CONFIG.destructor_cleanup || reconstructs) {
            refuse_inline_function("taking class-by-value argument(s)");
        }
        push_destructor_cleanup(current_cleanup_list(), parameter);
    }
}

} // namespace qz
