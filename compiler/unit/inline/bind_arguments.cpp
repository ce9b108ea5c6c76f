// An argument is written into the body where that cannot change its meaning; otherwise it goes through a temporary.
#include "compiler/unit/inline/bind_arguments.h"

#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

struct ParamBinding {
    SymbolRecord* parameter;
    ExprNode* argument = nullptr; // in the end, what each use of the parameter becomes
    int uses = 0;
    bool needs_object = false; // it is assigned, its address is taken, or its bytes are reinterpreted
};

using Bindings = std::vector<ParamBinding>;

ParamBinding* binding_of(Bindings& bindings, const ExprNode* node)
{
    if (node->kind != O_PARAM)
        return nullptr;
    auto found = std::ranges::find(bindings, node->symbol, &ParamBinding::parameter);
    return found == bindings.end() ? nullptr : &*found;
}

bool is_word_type(const TypeRecord* type)
{
    return type->is_integral() || type->is_pointer_or_reference();
}

// Whether the leaf reads the parameter's value, or its low part, so that a conversion can stand for it.
bool reads_value(const ExprNode* leaf, TypeRecord* declared)
{
    if (leaf->offset != 0 || leaf->is_volatile())
        return false;
    if (is_word_type(leaf->type) && is_word_type(declared))
        return type_size(leaf->type) <= type_size(declared);
    return leaf->type == declared && declared->is_floating();
}

void survey_uses(Bindings& bindings, const ExprNode* node, bool as_object)
{
    if (!node)
        return;
    if (ParamBinding* binding = binding_of(bindings, node)) {
        ++binding->uses;
        binding->needs_object |= as_object || !reads_value(node, binding->parameter->type);
        return;
    }
    bool names_object = is_assignment_kind(node->kind) || is_increment_kind(node->kind) || node->kind == O_ADR ||
                        node->kind == O_COPY || node->kind == O_FLD;
    survey_uses(bindings, node->left, names_object);
    survey_uses(bindings, node->right, as_object && node->kind == O_SEQ);
}

const ExprNode* strip_pointer_marks(const ExprNode* node)
{
    while (node->kind == O_NON_ZERO || (node->kind == O_CAST && node->type->is_pointer_or_reference() &&
                                        node->left->type->is_pointer_or_reference()))
        node = node->left;
    return node;
}

// A value that nothing in the body can change, and that costs next to nothing to compute again.
bool is_invariant(const ExprNode* argument)
{
    argument = strip_pointer_marks(argument);
    if (argument->kind == O_ADD && argument->right->kind == O_ICON)
        return is_invariant(argument->left);
    return argument->is_constant() || is_this_parameter(argument) ||
           (argument->kind == O_ADR && is_variable_kind(argument->left->kind));
}

bool can_substitute(const ParamBinding& binding, bool body_has_effects)
{
    const ExprNode* argument = binding.argument;
    if (binding.needs_object || has_side_effects(argument))
        return false;
    if (is_invariant(argument))
        return true;
    return !body_has_effects && (binding.uses == 1 || strip_pointer_marks(argument)->is_leaf());
}

ExprNode* make_temporary_leaf(SymbolRecord* temporary)
{
    return make_symbol_leaf(temporary, O_AUTO);
}

// Settles what stands for the parameter, and returns what must run first.
ExprNode* bind(ParamBinding& binding, bool body_has_effects)
{
    ExprNode* first = nullptr;
    ExprNode*& argument = binding.argument;
    if (argument->kind == O_PARAM_CPP) {
        first = make_void_expr(argument->left);
        argument = make_temporary_leaf(argument->symbol);
        return first;
    }
    if (binding.uses == 0)
        return has_side_effects(argument) ? make_void_expr(discard_expr_value(argument)) : nullptr;

    for (; argument->kind == O_SEQ && !argument->type->is_class(); argument = argument->right)
        first = make_sequence(first, make_void_expr(argument->left));
    if (can_substitute(binding, body_has_effects))
        return first;

    SymbolRecord* temporary = create_temporary(binding.parameter->type);
    ExprNode* store = make_assignment_node(make_temporary_leaf(temporary), argument);
    argument = make_temporary_leaf(temporary);
    return make_sequence(first, make_void_expr(store));
}

ExprNode* substitute(Bindings& bindings, ExprNode* node)
{
    if (!node)
        return nullptr;
    const ParamBinding* binding = binding_of(bindings, node);
    if (!binding) {
        node->left = substitute(bindings, node->left);
        node->right = substitute(bindings, node->right);
        return node;
    }

    ExprNode* value = copy_expr_tree(binding->argument);
    if (!binding->needs_object)
        return value->type == node->type ? value : make_expr_node(O_CAST, node->type, value);
    value->type = node->type;
    value->offset += node->offset;
    value->flags = node->flags;
    return value;
}

} // namespace

ExprNode* bind_arguments(ExprNode* body, std::span<SymbolRecord* const> parameters, ExprNode* arguments,
                         const TypeRecord* function)
{
    Bindings bindings;
    for (ExprNode* argument : arguments_of(arguments))
        bindings.push_back({parameters[bindings.size()], fold_tree(argument)});
    survey_uses(bindings, body, false);
    if (!pushes_arguments_left_to_right(function))
        std::ranges::reverse(bindings);

    bool body_has_effects = has_side_effects(body);
    ExprNode* prologue = nullptr;
    for (ParamBinding& binding : bindings)
        prologue = make_sequence(prologue, bind(binding, body_has_effects));
    return make_sequence(prologue, substitute(bindings, body));
}

} // namespace qz
