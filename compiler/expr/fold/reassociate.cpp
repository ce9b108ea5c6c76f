// Integer addition, multiplication and the bitwise operators are associative and commutative even where they wrap,
// so a chain of one of them can be put into a normal form: ((terms) op address) op constant. A constant that is
// added to the address of a variable disappears into the leaf's offset. Floating chains are never regrouped.
#include "compiler/expr/fold/constant_eval.h"

#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/value_types.h"

#include <utility>

namespace qz {
namespace {

// One operand of the chain, taken apart. Any of the three may be missing.
struct Terms {
    ExprNode* rest = nullptr;
    ExprNode* address = nullptr; // of a variable
    ExprNode* constant = nullptr;
};

bool is_variable_address(const ExprNode* node)
{
    return node->kind == O_ADR && is_variable_kind(node->left->kind);
}

Terms take_apart(ExprKind op, ExprNode* operand)
{
    auto classify = [op](ExprNode* node) -> Terms {
        if (node->is_integer_constant())
            return {.constant = node};
        if (op == O_ADD && is_variable_address(node))
            return {.address = node};
        return {.rest = node};
    };

    if (operand->kind != op)
        return classify(operand);
    Terms terms = classify(operand->right);
    terms.rest = terms.rest ? operand : operand->left;
    return terms;
}

// A sum with a pointer in it is a pointer.
TypeRecord* joined_type(const ExprNode* a, const ExprNode* b)
{
    return is_address_type(b->type) ? b->type : a->type;
}

ExprNode* join(ExprKind op, ExprNode* a, ExprNode* b)
{
    if (!a || !b)
        return a ? a : b;
    // (x op y) op (w op z) becomes ((x op y) op w) op z, which needs one register less.
    if (a->kind == op && b->kind == op) {
        a = make_expr_node(op, joined_type(a, b->left), a, b->left);
        b = b->right;
    }
    return make_expr_node(op, joined_type(a, b), a, b);
}

ExprNode* join_constants(ExprKind op, ExprNode* a, ExprNode* b)
{
    if (!a || !b)
        return a ? a : b;
    return make_int_constant(combine_constants(op, a->value, b->value), joined_type(a, b));
}

void add_to_offset(ExprNode* address, int64_t amount)
{
    address->left->offset = static_cast<int32_t>(combine_constants(O_ADD, address->left->offset, amount));
    address->flags.clear(NodeFlag::decayed);
}

// In `&a + (i + 2) * 4` the 8 goes into the offset of `a`.
void fold_address_offset(ExprNode* term, ExprNode* address)
{
    bool is_scaled = (term->kind == O_MUL || term->kind == O_LSH) && term->right->kind == O_ICON;
    if (!is_scaled || term->left->kind != O_ADD || term->left->right->kind != O_ICON)
        return;
    int64_t factor = term->kind == O_MUL ? term->right->value : int64_t{1} << (term->right->value & 31);
    add_to_offset(address, combine_constants(O_MUL, term->left->right->value, factor));
    term->left = term->left->left;
}

bool is_neutral(ExprKind op, const ExprNode* constant)
{
    return op != O_AND && constant->value == (op == O_MUL ? 1 : 0);
}

bool is_normal(const ExprNode* node)
{
    const ExprNode* left = node->left;
    const ExprNode* right = node->right;
    if (left->is_integer_constant() || left->kind == O_ADR || right->kind == O_ADR || right->kind == node->kind)
        return false;
    if (left->kind == node->kind && (left->right->is_integer_constant() || left->right->kind == O_ADR))
        return false;
    return !right->is_integer_constant() || !is_neutral(node->kind, right);
}

} // namespace

ExprNode* reassociate(ExprNode* node)
{
    if (is_normal(node))
        return node;

    ExprKind op = node->kind;
    Terms a = take_apart(op, node->left);
    Terms b = take_apart(op, node->right);
    ExprNode* constant = join_constants(op, a.constant, b.constant);
    ExprNode* address = a.address ? a.address : b.address;
    if (address) {
        for (ExprNode* term : {a.rest, b.rest})
            if (term)
                fold_address_offset(term, address);
        if (constant)
            add_to_offset(address, std::exchange(constant, nullptr)->value);
    }
    if (constant && is_neutral(op, constant))
        constant = nullptr;

    ExprNode* result = join(op, join(op, a.rest, b.rest), join(op, a.address, b.address));
    if (!constant)
        return retype_folded(node->type, result);
    return make_expr_node(op, node->type, result, constant);
}

} // namespace qz
