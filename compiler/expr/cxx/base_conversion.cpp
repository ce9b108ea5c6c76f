// A non-virtual base lies at a fixed offset. A virtual base is reached through a pointer that the deriving class keeps
// at a fixed offset. The way to any base is therefore a list of offsets with a load between each two.
#include "compiler/expr/cxx/base_conversion.h"

#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"

#include <algorithm>
#include <vector>

namespace qz {
namespace {

struct BasePath {
    std::vector<int32_t> pointer_offsets; // of each virtual-base pointer that is followed
    int32_t offset = 0;                   // behind the last of them

    bool moves() const { return offset != 0 || !pointer_offsets.empty(); }
};

// Extends `path` from `derived` to `base`. A class's own pointer to a virtual base is the shortest way there.
bool find_base_path(BasePath& path, TypeRecord* base, TypeRecord* derived)
{
    while (!same_class_or_name(derived, base)) {
        const ClassBaseNode* step = nullptr;
        for (const ClassBaseNode* node = instantiate_on_demand(derived)->bases(); node; node = node->next) {
            bool is_target = node->base == base && !(step && step->base == base);
            if (is_target || (!step && node->base->is_class() && is_base_or_same_class(base, node->base)))
                step = node;
        }
        if (!step)
            return false;
        path.offset += static_cast<int32_t>(step->offset);
        if (step->is_virtual())
            path.pointer_offsets.push_back(std::exchange(path.offset, 0));
        derived = step->base;
    }
    return true;
}

// Nobody adds to a null pointer.
bool cannot_be_null(const ExprNode* pointer)
{
    while (pointer->kind == O_SEQ)
        pointer = pointer->right;
    return is_known_non_null(pointer) || pointer->kind == O_ADD;
}

ExprNode* follow_path(const BasePath& path, TypeRecord* type, ExprNode* pointer)
{
    for (int32_t offset : path.pointer_offsets)
        pointer = load_through_pointer_pointer(type->base, offset_address(pointer, offset));
    return offset_address(cast_expression(type, pointer), path.offset);
}

ExprNode* move_pointer(NullCheck check, const BasePath& path, TypeRecord* type, ExprNode* pointer)
{
    pointer = fold_tree(pointer);
    bool must_stay_null = check == NullCheck::yes && path.moves() && !cannot_be_null(pointer);
    if (!must_stay_null)
        return follow_path(path, type, pointer);
    if (pointer->is_constant())
        return cast_expression(type, pointer);
    return make_expr_node(O_CAST_CPTR, type, pointer, follow_path(path, type, make_placeholder_node(pointer->type)));
}

} // namespace

ExprNode* convert_to_base_pointer(NullCheck check, Qualifiers qualifiers, TypeRecord* base, TypeRecord* via,
                                  ExprNode* pointer)
{
    if (pointer->is_error())
        return pointer;
    TypeRecord* type = retarget_pointer_type(pointer->type, base, qualifiers);
    TypeRecord* derived = pointer->type->base;
    if (derived == base)
        return cast_expression(type, pointer);

    BasePath path;
    TypeRecord* start = via ? via : derived;
    if (!find_base_path(path, start, derived) || !find_base_path(path, base, start))
        return error_expr(Message::not_an_unambiguous_base, class_name_text(base), class_name_text(derived));
    return move_pointer(check, path, type, pointer);
}

ExprNode* convert_to_derived_pointer(NullCheck check, TypeRecord* target, ExprNode* pointer)
{
    BasePath path;
    find_base_path(path, pointer->type->base, target->base);
    return move_pointer(check, {.pointer_offsets = {}, .offset = -path.offset}, target, pointer);
}

ExprNode* make_base_class_view(ExprNode* object, TypeRecord* base)
{
    Qualifiers qualifiers = qualifiers_of(object);
    ExprNode* pointer = convert_to_base_pointer(NullCheck::no, qualifiers, base, nullptr, address_of_object(object));
    if (pointer->is_error())
        return pointer;
    ExprNode* view = make_expr_node(O_IND, base, pointer);
    view->flags |= node_flags_of(qualifiers);
    return view;
}

TypeRecord* make_pointer_to_pointer_type(TypeRecord* type)
{
    return make_pointer_type(make_pointer_type(type));
}

ExprNode* load_through_pointer_pointer(TypeRecord* class_type, ExprNode* address)
{
    TypeRecord* type = make_pointer_to_pointer_type(class_type);
    return make_expr_node(O_IND, type->base, cast_expression(type, address));
}

} // namespace qz
