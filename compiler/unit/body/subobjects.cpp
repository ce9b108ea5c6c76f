// Addresses of bases and members, by the layout of their class.
#include "compiler/unit/body/subobjects.h"

#include "compiler/core/lex/names.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/base_conversion.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"

namespace qz {

namespace {

const ClassBaseNode* find_virtual_base(const TypeRecord* class_type, const TypeRecord* base)
{
    const ClassBaseNode* node = class_type->virtual_bases();
    while (node && node->base != base)
        node = node->next;
    return node;
}

ExprNode* adjust_vbase_displacements(const ClassBaseNode& base, ExprKind operation)
{
    const TypeRecord* class_type = function_body.function->owner;
    ExprNode* adjustments = nullptr;
    for (const ClassBaseNode* alone : all_virtual_bases(base.base)) {
        const ClassBaseNode* here = find_virtual_base(class_type, alone->base);
        int32_t distance = static_cast<int32_t>(here->offset - alone->offset - base.offset);
        if (distance == 0 || !(alone->flags & here->flags).has(BaseFlag::needs_displacement))
            continue;
        ExprNode* address = offset_pointer(virtual_base_pointer(make_this_expression(), alone->base),
                                           -static_cast<int32_t>(target_int_size), int_type());
        ExprNode* word = make_expr_node(O_IND, int_type(), address);
        adjustments =
            make_sequence(adjustments, make_expr_node(operation, int_type(), word, make_int_constant(distance)));
    }
    return adjustments;
}

} // namespace

ExprNode* offset_pointer(ExprNode* pointer, int32_t offset, TypeRecord* target)
{
    TypeRecord* type = make_pointer_type(target, pointer->type->target_qualifiers);
    if (offset != 0)
        return make_expr_node(O_ADD, type, pointer, make_int_constant(offset));
    return pointer->type == type ? pointer : make_expr_node(O_CAST, type, pointer);
}

ExprNode* this_plus_offset(int32_t offset, TypeRecord* target)
{
    return offset_pointer(make_this_expression(), offset, target);
}

ExprNode* virtual_base_pointer(ExprNode* pointer, TypeRecord* base)
{
    Qualifiers qualifiers = pointer->type->target_qualifiers;
    int32_t place = virtual_base_index(base, pointer->type->base);
    if (place == no_virtual_base)
        return convert_to_base_pointer(NullCheck::no, qualifiers, base, nullptr, pointer);
    TypeRecord* type = make_pointer_type(base, qualifiers);
    return make_expr_node(O_IND, type, offset_pointer(pointer, place, type));
}

ExprNode* member_object(ExprNode* pointer, SymbolRecord* member)
{
    if (member->is_bit_field())
        return make_member_selection(AccessCheck::skip, member, nullptr, pointer);
    Qualifiers qualifiers = member->qualifiers() | pointer->type->target_qualifiers;
    if (member->has(MemberFlag::is_mutable))
        qualifiers.clear(Qualifier::is_const);
    ExprNode* object = make_expr_node(O_IND, member->type, offset_pointer(pointer, member->value, member->type));
    object->flags.set(node_flags_of(qualifiers));
    return object;
}

bool is_own_data_member(const SymbolRecord* member)
{
    return member->is_data_member() && !member->is_property() && !member->has(MemberFlag::from_anonymous) &&
           !member->has(SymbolFlag::using_member) && member->name != hidden_virtual_name();
}

std::vector<SymbolRecord*> own_data_members(const TypeRecord* class_type)
{
    std::vector<SymbolRecord*> members;
    for (SymbolRecord* member = class_type->members(); member; member = member->next_member) {
        if (is_own_data_member(member))
            members.push_back(member);
    }
    return members;
}

std::vector<const ClassBaseNode*> non_virtual_bases(const TypeRecord* class_type)
{
    std::vector<const ClassBaseNode*> bases;
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        if (!node->is_virtual() && node->base->is_class())
            bases.push_back(node);
    }
    return bases;
}

std::vector<const ClassBaseNode*> all_virtual_bases(const TypeRecord* class_type)
{
    std::vector<const ClassBaseNode*> bases;
    for (const ClassBaseNode* node = class_type->virtual_bases(); node; node = node->next)
        bases.push_back(node);
    return bases;
}

ExprNode* with_displacements(const ClassBaseNode& base, ExprNode* call)
{
    if (!call || !base.base->has_virtual_bases())
        return call;
    ExprNode* before = adjust_vbase_displacements(base, O_SBA);
    return make_sequence(make_sequence(before, call), adjust_vbase_displacements(base, O_ADA));
}

void PieceList::add(ExprNode* tree, SourcePosition position)
{
    if (tree)
        pieces_.push_back({make_void_expr(discard_expr_value(tree)), position});
}

void PieceList::emit() const
{
    for (const Piece& piece : pieces_)
        emit_generated_statement(piece.tree, piece.position);
}

ExprNode* PieceList::join() const
{
    ExprNode* whole = nullptr;
    for (const Piece& piece : pieces_)
        whole = make_sequence(whole, piece.tree);
    return whole;
}

} // namespace qz
