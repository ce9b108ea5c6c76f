// Questions about whole trees, copies of them, and iteration over argument lists.
#pragma once

#include "compiler/expr/tree/node.h"

namespace qz {

// Iterates over the places that hold the arguments of a list, so that each may be read or replaced:
//     for (ExprNode*& argument : arguments_of(call->right))
class ArgumentRange {
public:
    struct Iterator {
        ExprNode** rest;

        ExprNode*& operator*() const { return (*rest)->kind == O_ARG ? (*rest)->left : *rest; }
        void operator++() { rest = (*rest)->kind == O_ARG ? &(*rest)->right : nullptr; }
        bool operator==(const Iterator&) const = default;
    };

    explicit ArgumentRange(ExprNode*& list) : first_{list ? &list : nullptr} {}

    Iterator begin() const { return {first_}; }
    Iterator end() const { return {nullptr}; }

private:
    ExprNode** first_;
};

inline ArgumentRange arguments_of(ExprNode*& list)
{
    return ArgumentRange{list};
}

// The head and the tail of an argument list; null where there is none.
inline ExprNode* first_argument(ExprNode* list)
{
    return list && list->kind == O_ARG ? list->left : list;
}
inline ExprNode* remaining_arguments(ExprNode* list)
{
    return list && list->kind == O_ARG ? list->right : nullptr;
}

// All of these accept a null tree.
bool contains_call(const ExprNode* tree);

// Assignments, calls, destructor bookkeeping, and reads of volatile objects.
bool has_side_effects(const ExprNode* tree);

// Whether an argument of the list is of a class that is passed through memory.
bool passes_memory_class(ExprNode* arguments);

// The number of nodes, or `limit` when there are at least that many.
size_t count_expr_nodes(const ExprNode* tree, size_t limit);

bool expr_trees_equal(const ExprNode* a, const ExprNode* b);

// Symbols, types and cleanup records are shared with the original.
ExprNode* copy_expr_tree(const ExprNode* tree);

bool is_known_non_null(const ExprNode* expr);

// The integer constant 0, also behind casts to pointer types.
bool is_null_pointer_constant(const ExprNode* expr);

// An O_ICON of value 0 whose type is not bool: what converts to any pointer, member pointer or closure.
bool is_zero_literal(const ExprNode* expr);

// A number or the address of a static symbol, behind any casts: what the linker can put into data.
bool is_link_time_constant(const ExprNode* expr);

bool is_this_parameter(const ExprNode* expr);

// Whether the value or the type depends on a template parameter.
inline bool is_dependent_expr(const ExprNode* expr)
{
    return expr && (expr->flags.has(NodeFlag::dependent) || expr->type->is_dependent());
}

} // namespace qz
