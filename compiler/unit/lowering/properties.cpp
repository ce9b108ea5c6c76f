// A `__property` is read and written through its accessors: member functions, data members or other properties.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/sema/calls.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/lowering/lowering.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

struct PropertyLowering {
    std::vector<const SymbolRecord*> stack; // the properties whose accessors are being followed or expanded
};

PropertyLowering property_lowering;
const StateRegion property_lowering_region{property_lowering};

// The function or data member behind the property, which becomes the last property on the way. Null after a message.
SymbolRecord* find_accessor(SymbolRecord*& property, bool writes)
{
    for (std::vector<const SymbolRecord*> followed;;) {
        SymbolRecord* accessor = writes ? property->property->write : property->property->read;
        if (!accessor) {
            report_error(Message::not_accessible, symbol_qualified_name(property));
            return nullptr;
        }
        if (!accessor->is_property())
            return accessor;
        followed.push_back(property);
        if (std::ranges::count(followed, accessor) != 0) {
            report_error(Message::circular_property);
            return nullptr;
        }
        property = accessor;
    }
}

ExprNode* call_accessor(ExprNode* function, const ExprNode* reference, int32_t index, ExprNode* value)
{
    ExprNode* arguments = value ? append_call_argument(value, reference->right) : reference->right;
    if (index != PropertyRecord::no_index)
        arguments = prepend_call_argument(make_int_constant(index), arguments);
    return make_call(function, arguments);
}

} // namespace

// Whoever may use the property may use it whatever its accessors' rights, so they are reached from inside its class.
ExprNode* lower_property_reference(ExprNode* reference, ExprNode* value)
{
    SymbolRecord* property = reference->symbol;
    SymbolRecord* accessor = diagnostics.errors_reported ? nullptr : find_accessor(property, value != nullptr);
    if (!accessor)
        return make_error_node();

    QualifierContext inside_class{property};
    ExprNode* access = make_member_selection(AccessCheck::skip, accessor, nullptr, reference->left);
    if (accessor->is_function())
        access = call_accessor(access, reference, property->property->index, value);
    else if (value && !access->is_error())
        access = make_assignment_node(access, convert_implicitly(access->type, value));

    // An accessor that uses its own property must not be expanded without end.
    if (reference->flags.has(NodeFlag::not_expanded) && access->kind == O_CALL) {
        access->flags.set(NodeFlag::not_expanded);
        require_function_address(accessor);
    }
    property_lowering.stack.push_back(reference->symbol);
    mark_expr_uses(access);
    property_lowering.stack.pop_back();
    return access;
}

bool property_is_being_lowered(const SymbolRecord* property)
{
    return std::ranges::count(property_lowering.stack, property) != 0;
}

void reset_property_lowering()
{
    property_lowering = {};
}

} // namespace qz
