// What a destructor does around its own statements. Its hidden argument says whether the virtual bases are its to
// destroy and whether it is to free the memory.
#include "compiler/core/lex/lexer.h"
#include "compiler/core/target/predefined_names.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/special_members.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>

namespace qz {

namespace {

enum class ModeBit : uint8_t { free_memory = 1, complete_object = 2 };

TypeRecord* destroyed_class()
{
    return function_body.function->owner;
}

ExprNode* mode_argument()
{
    ExprNode* mode = make_symbol_leaf(find_parameter(predefined_names.delete_flag), O_PARAM);
    return mode->type == int_type() ? mode : make_expr_node(O_CAST, int_type(), mode);
}

ExprNode* when_mode_has(ModeBit bit, ExprNode* action)
{
    if (!action)
        return nullptr;
    ExprNode* masked = make_expr_node(O_AND, int_type(), mode_argument(), make_int_constant(static_cast<int>(bit)));
    return make_guarded_void_expr(Guard::when_true, action,
                                  make_expr_node(O_NE, int_type(), masked, make_int_constant(0)));
}

int32_t virtual_base_units()
{
    return dtor_count_of_type(destroyed_class()) - dtor_count_without_vbases(destroyed_class());
}

ExprNode* destroy_base(const ClassBaseNode& node)
{
    SymbolRecord* destructor = find_destructor(node.base);
    if (!destructor || !check_member_access(nullptr, destructor))
        return nullptr;
    return with_displacements(
        node, make_destructor_call(destructor, base_subobject_address(node), DestructorMode::base_subobject));
}

ExprNode* destroy_member(SymbolRecord* member)
{
    TypeRecord* class_type = strip_arrays(member->type);
    SymbolRecord* destructor = find_destructor(class_type);
    if (!destructor || !check_member_access(class_type, destructor))
        return nullptr;
    return make_destruction(member_object(make_this_expression(), member));
}

template <class T>
std::vector<T> reversed(std::vector<T> list)
{
    std::ranges::reverse(list);
    return list;
}

// A piece stops being the unwinder's before its own destructor starts.
void destroy_own_part(PieceList& pieces)
{
    ObjectGuard& guard = function_body.object_guard;
    int32_t remaining = dtor_count_without_vbases(destroyed_class()) - 1;
    for (SymbolRecord* member : reversed(own_data_members(destroyed_class()))) {
        if (int32_t units = dtor_count_of_type(member->type)) {
            pieces.add(guard.own_part_holds(remaining -= units));
            pieces.add(destroy_member(member));
        }
    }
    for (const ClassBaseNode* node : reversed(non_virtual_bases(destroyed_class()))) {
        if (int32_t units = dtor_count_without_vbases(node->base)) {
            pieces.add(guard.own_part_holds(remaining -= units));
            pieces.add(destroy_base(*node));
        }
    }
    pieces.add(guard.release_own_part());
}

ExprNode* destroy_virtual_bases()
{
    PieceList pieces;
    ObjectGuard& guard = function_body.object_guard;
    int32_t remaining = virtual_base_units();
    for (const ClassBaseNode* node : reversed(all_virtual_bases(destroyed_class()))) {
        if (int32_t units = dtor_count_without_vbases(node->base)) {
            pieces.add(guard.virtual_bases_hold(remaining -= units));
            pieces.add(destroy_base(*node));
        }
    }
    pieces.add(guard.release());
    return pieces.join();
}

} // namespace

// The library of the Pascal family asks for nothing to be done by a negative mode.
ExprNode* make_destructor_test()
{
    if (destroyed_class()->is_pascal_class())
        return make_expr_node(O_GE, int_type(), mode_argument(), make_int_constant(0));
    ExprNode* object = make_this_expression();
    return make_expr_node(O_NE, int_type(), object, make_int_constant(0, object->type));
}

PieceList destructor_prologue(bool has_statements)
{
    function_body.is_destructor = true;
    PieceList pieces;
    pieces.add(
        when_mode_has(ModeBit::complete_object, function_body.object_guard.virtual_bases_hold(virtual_base_units())));
    if (has_statements)
        pieces.add(guard_all_subobjects());
    if (!destroyed_class()->is_pascal_class())
        pieces.add(vptr_init_expression(destroyed_class()));
    return pieces;
}

PieceList destructor_epilogue()
{
    PieceList pieces;
    destroy_own_part(pieces);
    pieces.add(when_mode_has(ModeBit::complete_object, destroy_virtual_bases()));
    if (!destroyed_class()->is_pascal_class())
        pieces.add(when_mode_has(ModeBit::free_memory, call_operator_delete_on_this(destroyed_class())));
    return pieces;
}

void begin_destructor_body()
{
    function_body.epilogue_label = new_label();
    function_body.exit_label = new_label();
    ExprNode* test = make_destructor_test();
    mark_expr_uses(test);
    emit_conditional_goto(function_body.exit_label, lowering_hooks.lower_tree(test), JumpSense::if_false,
                          current_token.position);
    destructor_prologue(at(TokenCode::left_brace) && peek_token() != TokenCode::right_brace).emit();
}

void end_destructor_body()
{
    emit_label(function_body.epilogue_label);
    destructor_epilogue().emit();
    emit_label(function_body.exit_label);
    finish_function_eh(BodyEnd::reachable);
}

} // namespace qz
