// The initializers of automatic variables. An aggregate is copied from a static image of its constant elements, and
// the others are assigned afterwards.
#include "compiler/decl/init/local_initializer.h"

#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/init/construction.h"
#include "compiler/decl/init/initializer_parser.h"
#include "compiler/decl/init/static_initializer.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/inline/inline.h"

namespace qz {

using enum TokenCode;

namespace {

void parse_aggregate_initializer(SymbolRecord* variable)
{
    CleanupNode* mark = current_cleanup_list();
    InitializerParser parser(variable, InitializerUse::local_image);
    parser.parse();
    if (type_size(variable->type) == 0)
        return free_cleanup_nodes(mark);
    SymbolRecord* image = make_static_object(variable->type, current_segments.data);
    parser.data().emit(image);
    ExprNode* copy = make_assignment_node(make_symbol_expr(variable), make_symbol_expr(image));
    initialize_variable(variable, make_sequence(copy, parser.assignments()), mark);
}

// How many objects a braced list stands for when `before` objects precede it: the largest part that begins there.
uint32_t objects_in_braces(TypeRecord* row, uint32_t before)
{
    for (; row->is_array(); row = row->element()) {
        uint32_t length = total_element_count(row);
        if (length != 0 && before % length == 0)
            return length;
    }
    return 1;
}

// The statements for the elements need the size of the array before its initializer has ended.
uint32_t count_rows_ahead(TypeRecord* row)
{
    uint32_t objects = 0;
    begin_token_recording();
    do {
        if (next_token() == right_brace)
            break;
        objects += at(left_brace) ? objects_in_braces(row, objects) : 1;
    } while ((at(left_brace) ? skip_balanced_tokens() : skip_expression_tokens(right_brace)) && at(comma));
    end_recording_and_replay();
    uint32_t row_length = std::max(total_element_count(row), 1u);
    return (objects + row_length - 1) / row_length;
}

void parse_object_array_initializer(SymbolRecord* variable)
{
    TypeRecord* declared = variable->type;
    if (declared->count == 0 && at(left_brace))
        variable->type = make_array_type(declared->element(), count_rows_ahead(declared->element()));
    declare_local_storage(variable);
    InitializerParser(variable, InitializerUse::local_objects).parse();
    emit_local_initialization(variable, nullptr, current_cleanup_list());
}

void parse_single_initializer(SymbolRecord* variable)
{
    CleanupNode* mark = current_cleanup_list();
    bool is_constant = may_be_named_constant(variable);
    bool braced = accept(left_brace);
    ExprNode* value = is_constant ? parse_constant_member_initializer(variable)
                                  : parse_initializer_expression(variable->type, ParseMode::assignment);
    if (braced) {
        accept(comma);
        expect(right_brace, Message::closing_brace_expected);
    }
    // The object still gets its value, in case its address is taken.
    if (is_constant && value->kind == O_ICON) {
        make_named_constant(variable, static_cast<int32_t>(value->value));
        variable = variable->target;
    }
    initialize_variable(variable, make_local_init_assignment(value, variable), mark);
}

ExprNode* convert_c_initializer(ExprNode* value, TypeRecord* type)
{
    if (!type->is_class() && !value->type->is_class())
        return convert_implicitly(type, value);
    if (same_type(type, value->type))
        return value;
    report_error(Message::illegal_structure_operation);
    return make_error_node();
}

} // namespace

void parse_local_initializer(SymbolRecord* variable)
{
    TypeRecord* type = variable->type;
    if (type->is_error())
        return resync_tokens();
    if (!type->is_array() && !(type->is_class() && at(left_brace) && !type->has_constructors()))
        return parse_single_initializer(variable);
    refuse_inline_expansion("aggregate initializers");
    if (strip_arrays(type)->has_constructors())
        parse_object_array_initializer(variable);
    else
        parse_aggregate_initializer(variable);
}

ExprNode* make_local_init_assignment(ExprNode* value, SymbolRecord* variable)
{
    TypeRecord* type = variable->type;
    if (value->is_error())
        return value;
    if (!cplusplus_mode) {
        value = convert_c_initializer(value, type);
    } else if (type->has_constructors() && !check_copy_is_possible(type, value)) {
        return make_error_node();
    } else {
        Initialization result = initialize_object({type, variable->qualifiers(), {}, variable}, value);
        if (result.stored)
            return result.tree;
        value = result.tree;
    }
    return value->is_error() ? value : make_assignment_node(make_symbol_leaf(variable, O_AUTO), value);
}

} // namespace qz
