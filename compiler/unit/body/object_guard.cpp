// The markers for an object under construction or destruction.
#include "compiler/unit/body/object_guard.h"

#include "compiler/core/options/options.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/function_body.h"

#include <utility>

namespace qz {

namespace {

ExprNode* mark_units(SymbolRecord*& slot, DtorFlag part, int32_t units)
{
    if (!CONFIG.destructor_cleanup || (!slot && units == 0))
        return nullptr;
    ExprNode* operand = make_void_constant();
    if (!slot) {
        slot = create_temporary(function_body.this_symbol->type);
        operand = make_void_expr(make_assignment_node(make_symbol_leaf(slot, O_AUTO), make_this_expression()));
    }
    return make_dtc_expr(slot, operand, DtorFlag::through_pointer | DtorFlag::partly_built | part, units);
}

ExprNode* mark_released(SymbolRecord*& slot)
{
    return slot ? make_dtc_expr(std::exchange(slot, nullptr), make_void_constant(), DtorFlag::ends_life) : nullptr;
}

} // namespace

ExprNode* ObjectGuard::own_part_holds(int32_t units)
{
    return mark_units(own_part_, DtorFlag::no_virtual_bases, units);
}

ExprNode* ObjectGuard::virtual_bases_hold(int32_t units)
{
    return mark_units(virtual_bases_, DtorFlag::only_virtual_bases, units);
}

ExprNode* ObjectGuard::release_own_part()
{
    return mark_released(own_part_);
}

ExprNode* ObjectGuard::release()
{
    ExprNode* own_part = release_own_part();
    return make_sequence(own_part, mark_released(virtual_bases_));
}

} // namespace qz
