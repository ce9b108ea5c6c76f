// Variables that a constructor initializes.
#include "compiler/decl/init/construction.h"

#include "compiler/decl/init/guards.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/expr_context.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/cleanup_lists.h"

namespace qz {

using enum TokenCode;

namespace {

ExprNode* address_of_first_object(SymbolRecord* variable)
{
    TypeRecord* element = strip_arrays(variable->type);
    ExprNode* object = make_symbol_field_access(element, 0, variable);
    object->flags.clear(node_qualifier_flags);
    return make_address_node(object, element);
}

// From the `(` to the token after the `)`. Null for none, and an error node after an error.
ExprNode* parse_constructor_arguments(TypeRecord* class_type)
{
    ExprContext* outer = top_expr_context();
    push_expr_context(ExprContextKind::call, class_type);
    if (next_token() == completion_point)
        complete_constructor_arguments(class_type);
    ExprNode* arguments = at(right_paren) ? nullptr : parse_expression(ParseMode::arguments);
    pop_expr_context(outer);
    return expect(right_paren, Message::closing_parenthesis_expected) ? arguments : make_error_node();
}

ExprNode* make_construction(SymbolRecord* variable)
{
    TypeRecord* type = variable->type;
    if (type->is_array())
        return make_array_constructor_call(address_of_first_object(variable),
                                           make_int_constant(total_element_count(type)));
    ExprNode* arguments = at(left_paren) ? parse_constructor_arguments(type) : nullptr;
    if (arguments && arguments->kind != O_ARG && arguments->is_error())
        return arguments;
    if (arguments && arguments->kind != O_ARG && arguments->is_constructed_temporary() && arguments->type == type)
        return elide_temporary_into_target({.type = type, .variable = variable}, arguments);
    return make_constructor_call(type, address_of_first_object(variable), arguments);
}

} // namespace

void construct_variable(SymbolRecord* variable)
{
    CleanupNode* mark = current_cleanup_list();
    initialize_variable(variable, make_construction(variable), mark);
}

void initialize_variable(SymbolRecord* variable, ExprNode* initialization, CleanupNode* mark)
{
    if (variable->kind == SymbolKind::automatic) {
        declare_local_storage(variable);
        emit_local_initialization(variable, initialization, mark, {variable->line, variable->file_index});
        return;
    }
    RunTimeInitialization run_time(variable);
    if (initialization)
        run_time.add(initialization, mark);
    run_time.finish();
}

bool check_copy_is_possible(TypeRecord* class_type, ExprNode* source)
{
    // Any other source is copied in earnest, and overload resolution has its say.
    bool is_left_out = source->is_constructed_temporary() || !is_base_or_same_class(class_type, source->type);
    return !is_left_out || check_copy_constructor(CopySource::any, class_type);
}

} // namespace qz
