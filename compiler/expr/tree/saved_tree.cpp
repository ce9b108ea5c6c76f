// A saved tree names its temporaries by number and type, because each use of the tree needs temporaries of its own.
// What depended on a template parameter was saved unchecked; it goes through the language's rules when it is copied.
#include "compiler/expr/tree/saved_tree.h"

#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/cxx/overloaded_names.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/templates/substitution.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

// Whether the temporary that a node names is its `symbol`; otherwise it is its `temporary`.
bool names_object(ExprKind kind)
{
    return is_variable_kind(kind) || kind == O_PARAM_CPP;
}

class TreeSaver {
public:
    ExprNode* save(const ExprNode* tree)
    {
        if (!tree)
            return nullptr;
        check_stack_depth();
        ExprNode* saved = new_saved<ExprNode>(*tree);
        if (tree->kind == O_TEMPLATE && !tree->flags.has(NodeFlag::saved_leaf)) {
            saved->template_parameter = tree->symbol->parameter;
            saved->flags.set(NodeFlag::saved_leaf);
        } else if (names_object(tree->kind) && tree->symbol && tree->symbol->is_temporary()) {
            number_temporary(saved, tree->symbol);
            saved->symbol = nullptr;
        } else if (tree->is_constructed_temporary() && tree->temporary) {
            number_temporary(saved, tree->temporary);
        } else {
            saved->temporary = nullptr;
        }
        saved->left = save(tree->left);
        saved->right = save(tree->right);
        return saved;
    }

private:
    void number_temporary(ExprNode* saved, const SymbolRecord* temporary)
    {
        auto place = std::find(temporaries_.begin(), temporaries_.end(), temporary);
        saved->temp_index = static_cast<uint32_t>(place - temporaries_.begin()) + 1;
        saved->temporary_type = temporary->type;
        if (place == temporaries_.end())
            temporaries_.push_back(temporary);
    }

    std::vector<const SymbolRecord*> temporaries_;
};

class TreeRestorer {
public:
    ExprNode* restore(const ExprNode* saved)
    {
        ExprNode* tree = copy(saved);
        for (const Temporary& temporary : temporaries_)
            if (temporary.is_built && !temporary.is_parameter)
                register_temporary_destructor(temporary.symbol);
        return tree;
    }

private:
    struct Temporary {
        SymbolRecord* symbol = nullptr;
        bool is_built = false;     // a leaf names it; one that only marks a result has been elided
        bool is_parameter = false; // the called function destroys it
    };

    void bind_temporary(ExprNode* node)
    {
        temporaries_.resize(std::max<size_t>(temporaries_.size(), node->temp_index));
        Temporary& temporary = temporaries_[node->temp_index - 1];
        if (!temporary.symbol) {
            temporary.symbol = create_temporary(node->temporary_type);
            temporary.symbol->flags.set(SymbolFlag::assigned | SymbolFlag::used);
        }
        node->temp_index = 0;
        node->temporary = nullptr;
        (names_object(node->kind) ? node->symbol : node->temporary) = temporary.symbol;
        temporary.is_parameter |= node->kind == O_PARAM_CPP;
        if (is_variable_kind(node->kind)) {
            temporary.is_built = true;
            node->kind = temporary.symbol->is_automatic() ? O_AUTO : O_ID;
        }
    }

    static ExprNode* copy_template_leaf(const ExprNode* saved)
    {
        ParameterNode* parameter =
            saved->flags.has(NodeFlag::saved_leaf) ? saved->template_parameter : saved->symbol->parameter;
        if (!parameter->is_bound() || parameter->flags.has(ParameterFlag::being_recreated))
            return copy_expr_node(saved);
        if (!parameter->bound_value)
            return make_type_node(parameter->bound_type, parameter->bound_qualifiers);

        // A parameter may be bound to an expression that names it.
        parameter->flags.set(ParameterFlag::being_recreated);
        ExprNode* value = instantiate_saved_expr(parameter->bound_value);
        parameter->flags.clear(ParameterFlag::being_recreated);
        return value;
    }

    static ExprNode* copy_dependent_name(const ExprNode* saved)
    {
        SymbolRecord* symbol = resolve_dependent_symbol(saved->symbol);
        return symbol ? decay_array_and_function(member_name_to_expr(make_symbol_expr(symbol))) : make_error_node();
    }

    // `&T::m` may turn out to be a pointer to a member.
    static ExprNode* copy_address_of_dependent_name(const ExprNode* saved)
    {
        SymbolRecord* symbol = resolve_dependent_symbol(saved->symbol);
        ExprNode* name = symbol ? make_symbol_expr(symbol) : make_error_node();
        if (name->kind != O_FIELD)
            return make_operator_expr(O_ADR, name);
        name->member.naming_class = symbol->owner;
        if (symbol->next_overload || is_function_template(symbol)) {
            name->kind = O_OVL_FLD;
            name->flags.set(NodeFlag::address_taken);
            return name;
        }
        return symbol->is_static_member() ? make_operator_expr(O_ADR, member_name_to_expr(name))
                                          : make_member_pointer_constant(name);
    }

    // `node` has its new operands and type.
    static ExprNode* check_again(ExprNode* node)
    {
        if (node->kind == O_DEP_FUNC)
            return make_error_node();
        if (node->kind == O_CAST)
            return make_functional_cast(node->left, node->type);
        if (node->kind == O_CALL)
            return make_call(node->left, node->right);
        if (node->kind == O_NON_ZERO && !node->left)
            return make_sizeof_constant(node->type);
        if (node->kind >= O_ADD && node->kind <= O_ADR)
            return make_operator_expr(node->kind, node->left, node->right);
        node->flags.set(NodeFlag::dependent, is_dependent_expr(node->left) || is_dependent_expr(node->right));
        return node;
    }

    ExprNode* copy(const ExprNode* saved)
    {
        if (!saved)
            return nullptr;
        check_stack_depth();
        if (saved->kind == O_TEMPLATE)
            return copy_template_leaf(saved);
        bool was_dependent = is_dependent_expr(saved);
        if (was_dependent && saved->kind == O_ID && saved->symbol)
            return copy_dependent_name(saved);
        if (saved->kind == O_ADR && saved->left->kind == O_ID && saved->left->symbol && is_dependent_expr(saved->left))
            return copy_address_of_dependent_name(saved->left);

        ExprNode* node = copy_expr_node(saved);
        if (node->type->is_dependent()) {
            QualifiedType substituted = substitute_template_type(node->type);
            if (substituted.type->is_error())
                return make_error_node();
            node->type = substituted.type;
            node->flags |= node_flags_of(substituted.qualifiers);
        }
        if (node->temp_index != 0)
            bind_temporary(node);
        node->left = copy(saved->left);
        node->right = copy(saved->right);
        return was_dependent ? check_again(node) : node;
    }

    std::vector<Temporary> temporaries_;
};

} // namespace

void ExprNode::visit_pointers(PointerVisitor& visit)
{
    visit(type, left, right, symbol, temporary_type);
    switch (kind) {
    case O_TEMPLATE: visit(template_parameter); break;
    case O_CALL: visit(dispatch.class_type, dispatch.function_type); break;
    case O_FIELD:
    case O_MEM_FUNC:
    case O_CLOSURE:
    case O_PROPERTY:
    case O_OVL_SYM:
    case O_OVL_FLD:
    case O_OVL_CLS: visit(member.name, member.naming_class, member.object_class, member.template_args); break;
    default: break;
    }
}

ExprNode* copy_expr_to_permanent(ExprNode* tree)
{
    return TreeSaver{}.save(tree);
}

ExprNode* save_expr_tree(CleanupNode* cleanup_mark, ExprNode* tree)
{
    free_cleanup_nodes(cleanup_mark);
    return copy_expr_to_permanent(tree);
}

ExprNode* instantiate_saved_expr(const ExprNode* saved)
{
    return TreeRestorer{}.restore(saved);
}

} // namespace qz
