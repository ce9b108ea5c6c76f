// The units of a type, the markers that trees carry, and the place where the count is kept.
#include "compiler/expr/eh/destructor_counts.h"

#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/frame.h"
#include "compiler/expr/tree/build.h"

namespace qz {

namespace {

bool begins_life_of(const ExprNode* node, const SymbolRecord* object)
{
    return node->kind == O_DTC_EXPR && node->right && node->right->symbol == object &&
           !node->dtor.flags.has(DtorFlag::ends_life);
}

} // namespace

int32_t dtor_count_without_vbases(const TypeRecord* class_type)
{
    return class_type->has_destructor() ? static_cast<int32_t>(class_type->class_info->dtor_count) : 0;
}

int32_t dtor_count_of_type(const TypeRecord* type)
{
    uint32_t elements = total_element_count(type);
    while (type->is_array())
        type = type->element();
    if (!type->has_destructor())
        return 0;
    uint32_t units = dtor_count_without_vbases(type);
    for (const ClassBaseNode* base = type->virtual_bases(); base; base = base->next)
        units += dtor_count_without_vbases(base->base);
    return static_cast<int32_t>(elements * units);
}

ExprNode* make_dtc_expr(SymbolRecord* object, ExprNode* tree, DtorFlags flags, int32_t count)
{
    if (tree->is_error())
        return tree;

    // A constructed temporary must keep its shape, so the marker goes around the construction inside it.
    if (tree->is_constructed_temporary() && (tree->kind == O_IND || tree->kind == O_SEQ)) {
        tree->left = make_dtc_expr(object, tree->left, flags, count);
        return tree;
    }
    ExprNode* leaf = object ? make_symbol_leaf(object, object->is_automatic() ? O_AUTO : O_ID) : nullptr;
    ExprNode* marker = make_expr_node(O_DTC_EXPR, tree->type, tree, leaf);
    marker->dtor = {count, flags};
    return marker;
}

ExprNode* strip_dtc_expr(const SymbolRecord* object, ExprNode* tree)
{
    while (tree && begins_life_of(tree, object))
        tree = tree->left;
    if (tree) {
        tree->left = strip_dtc_expr(object, tree->left);
        tree->right = strip_dtc_expr(object, tree->right);
    }
    return tree;
}

bool count_is_per_thread()
{
    return CONFIG.multithreaded || (CONFIG.is_dll() && !CONFIG.static_destructor_cleanup);
}

ExprNode* dtor_count_location()
{
    if (!CONFIG.global_destructor_count) {
        request_eh_frame();
        return eh_frame_field(TypeKind::unsigned_int, layout::frame_count);
    }
    ExprNode* address = make_symbol_leaf(runtime_symbols.destructor_count_pointer, O_ID);
    if (count_is_per_thread()) {
        address =
            make_expr_node(O_SUB, make_pointer_type(unsigned_type()),
                           make_symbol_leaf(runtime_symbols.stack_base, O_ID), make_int_constant(target_int_size));
    } else {
        runtime_symbols.destructor_count_pointer->flags.set(SymbolFlag::used);
    }
    ExprNode* count = make_expr_node(O_IND, unsigned_type(), address);
    count->flags.set(NodeFlag::is_volatile);
    return count;
}

} // namespace qz
