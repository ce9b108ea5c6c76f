// Reads an initializer against the type of its variable. The braces around an inner aggregate may be left out; it then
// takes as many initializers from the enclosing list as it has elements.
#include "compiler/decl/init/initializer_parser.h"

#include "compiler/core/lex/literals.h"
#include "compiler/core/options/options.h"
#include "compiler/decl/init/construction.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/parser_support.h"
#include "compiler/decl/parse/token_skipping.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/member_lookup.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/ctor_dtor_calls.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"

namespace qz {

using enum TokenCode;

namespace {

constexpr uint32_t elements_between_resets = 256;

// A constant, or an address that the linker fills in and that no cast cuts short.
bool is_valid_static_initializer(const ExprNode* value)
{
    if (value->is_constant() || value->kind == O_MEMPTR_CON)
        return true;
    for (;; value = value->left) {
        if (value->type->is_floating() || kind_size(value->type_kind()) != target_pointer_size)
            return false;
        if (value->kind != O_CAST && value->kind != O_NON_ZERO)
            return value->is_integer_constant() || (value->kind == O_ADR && value->left->kind == O_ID);
    }
}

SymbolRecord* next_initializable_member(SymbolRecord* member)
{
    // The members of an anonymous union are initialized through the unnamed member that holds them.
    while (member && (!member->is_data_member() || member->is_property() || member->has(MemberFlag::from_anonymous)))
        member = member->next_member;
    return member;
}

uint64_t first_bit(const SymbolRecord* member)
{
    return 8 * uint64_t{static_cast<uint32_t>(member->value)} + member->bit_offset;
}

// C puts the members of an anonymous union among the others, and only the first of them gets a value.
SymbolRecord* member_after(SymbolRecord* member)
{
    uint64_t end = first_bit(member) + (member->is_bit_field() ? member->bit_width : 8 * type_size(member->type));
    SymbolRecord* next = next_initializable_member(member->next_member);
    while (!cplusplus_mode && next && first_bit(next) < end)
        next = next->next_member;
    return next;
}

// Steps over the `,` before another initializer. An inner list without braces leaves a last comma to its owner.
bool another_initializer_follows(bool braced)
{
    if (!at(comma) || (!braced && peek_token() == right_brace))
        return false;
    return next_token() != right_brace;
}

} // namespace

void InitializerParser::parse(ExprNode* first_value, CleanupNode* mark)
{
    pending_ = first_value;
    mark_ = mark;
    if (!parse_brace_initializer(variable_->type, 0))
        skip_open_lists();
}

// After a syntax error the lists that are still open are read to their end, so that what follows the initializer is
// parsed as it stands and not as a string of follow-on errors.
void InitializerParser::skip_open_lists()
{
    drop_repeated_brace();
    while (open_lists_ > 0 && !at_any(semicolon, end_of_input)) {
        if (at(left_brace))
            ++open_lists_;
        else if (at(right_brace))
            --open_lists_;
        next_token();
    }
}

bool InitializerParser::count_closing(bool is_closed)
{
    open_lists_ -= is_closed;
    return is_closed;
}

bool InitializerParser::close_list()
{
    return count_closing(expect(right_brace, Message::comma_expected));
}

bool InitializerParser::close_single_value()
{
    accept(comma);
    return count_closing(expect(right_brace, Message::closing_brace_expected));
}

bool InitializerParser::parse_brace_initializer(TypeRecord* type, uint32_t offset)
{
    check_stack_depth();
    ScopedValue nesting(depth_, depth_ + 1);
    if (type->is_void() || type->is_function()) {
        resync_tokens(Message::illegal_initialization);
        return false;
    }
    if (type->is_array())
        return parse_array(type, offset);
    return type->is_class() ? parse_class(type, offset) : parse_scalar(type, offset);
}

bool InitializerParser::open_brace()
{
    if (pending_ || !accept(left_brace))
        return false;
    ++open_lists_;
    return true;
}

ExprNode* InitializerParser::take_value(TypeRecord* type)
{
    if (pending_)
        return std::exchange(pending_, nullptr);
    mark_ = current_cleanup_list();
    return parse_initializer_expression(type, ParseMode::assignment);
}

bool InitializerParser::at_string_for(const TypeRecord* array) const
{
    if (pending_ || !at(string_literal) || peek_past_any_token() == left_bracket)
        return false;
    return array->element() == wide_char_type() || (array->element()->is_character() && !current_token.is_wide);
}

bool InitializerParser::parse_array(TypeRecord* array, uint32_t offset)
{
    if (array->count == 0 && depth_ > 1 && CONFIG.is_ansi())
        report_error(Message::size_unknown);
    bool braced = open_brace();
    if (at_string_for(array))
        return parse_string(array, offset, braced);
    if (!braced && depth_ == 1) {
        resync_tokens(Message::opening_brace_expected);
        return false;
    }
    if (!braced)
        report_warning(Message::partially_bracketed);
    return parse_elements(array, offset, braced);
}

bool InitializerParser::parse_string(TypeRecord* array, uint32_t offset, bool braced)
{
    uint32_t element_size = type_size(array->element());
    std::string bytes;
    for (; at(string_literal); next_token())
        append_string_literal(bytes, element_size == 1 ? StringWidth::narrow : StringWidth::wide);
    auto length = static_cast<uint32_t>(bytes.size() / element_size);

    if (array->count == 0 || length == 0)
        bytes.append(element_size, '\0');
    if (array->count == 0) {
        set_bound(array, length + 1);
    } else if (length > array->count || (length == array->count && cplusplus_mode && CONFIG.is_ansi())) {
        report_error(Message::too_many_initializers);
        bytes.resize(array->count * element_size);
    }
    data_.add_text(offset, bytes);
    return !braced || close_single_value();
}

bool InitializerParser::parse_elements(TypeRecord* array, uint32_t offset, bool braced)
{
    if (braced && at(right_brace)) {
        report_error(Message::expression_expected);
        return close_list();
    }
    TypeRecord* element = array->element();
    uint32_t element_size = object_size(element);
    uint32_t given = 0;
    do {
        if (given == array->count && given != 0)
            return skip_excess_initializers();
        if (!parse_brace_initializer(element, offset + given * element_size))
            return false;
        // Outside functions nothing else holds on to a node, and a long table would pile them up.
        if (++given % elements_between_resets == 0 && !function_body.function && !data_.holds_nodes())
            reset_expr_node_pools();
    } while ((braced || given != array->count) && another_initializer_follows(braced));

    if (array->count == 0)
        set_bound(array, given);
    else if (given < array->count && strip_arrays(element)->has_constructors())
        construct_remaining_elements(array, offset, given);
    return !braced || close_list();
}

// The type may be a typedef's, so the variable gets a new one. The open array at the end of a structure keeps its own.
void InitializerParser::set_bound(TypeRecord* array, uint32_t count)
{
    if (depth_ == 1)
        variable_->type = make_array_type(array->element(), count);
}

// Ends on the token after the `}` of the list.
bool InitializerParser::skip_excess_initializers()
{
    report_error(Message::too_many_initializers);
    while (!at_any(right_brace, semicolon, end_of_input)) {
        if (at(left_brace))
            skip_balanced_tokens();
        else
            next_token();
    }
    return close_single_value();
}

bool InitializerParser::parse_class(TypeRecord* type, uint32_t offset)
{
    bool at_brace = !pending_ && at(left_brace);
    if (type_size(type) == 0) {
        resync_tokens();
        return false;
    }
    if (at_brace && depth_ == 1 && type->has_trait(ClassTrait::not_aggregate)) {
        report_error(Message::cannot_initialize_with_braces, type_text(type));
        skip_balanced_tokens();
        return false;
    }
    if (type->has_constructors() || (!at_brace && (depth_ == 1 || starts_with_whole_object(type))))
        return parse_scalar(type, offset);
    if (!at_brace && !type->is_union())
        report_warning(Message::partially_bracketed);
    return parse_members(type, offset, open_brace());
}

// In C++ an inner class may be given as one object of its type, which shows only when the expression has been read.
bool InitializerParser::starts_with_whole_object(TypeRecord* type)
{
    if (!cplusplus_mode || (!pending_ && at(string_literal)))
        return false;
    pending_ = take_value(nullptr);
    TypeRecord* given = strip_reference(pending_->type);
    return given->is_error() ||
           (given->is_class() && (is_base_or_same_class(type, given) || find_conversion_function(given, type)));
}

bool InitializerParser::parse_members(TypeRecord* type, uint32_t offset, bool braced)
{
    if (braced && at(right_brace)) {
        if (!cplusplus_mode)
            report_error(Message::expression_expected);
        return close_list();
    }
    SymbolRecord* member = next_initializable_member(type->members());
    do {
        if (!member && !braced) {
            resync_tokens(Message::too_many_initializers);
            return false;
        }
        if (!member)
            return skip_excess_initializers();
        uint32_t member_offset = offset + member->value;
        if (!(member->is_bit_field() ? parse_bit_field_initializer(member, member_offset)
                                     : parse_brace_initializer(member->type, member_offset)))
            return false;
        member = type->is_union() ? nullptr : member_after(member);
    } while ((braced || member) && another_initializer_follows(braced));
    return !braced || close_list();
}

bool InitializerParser::parse_scalar(TypeRecord* type, uint32_t offset)
{
    bool braced = open_brace();
    ExprNode* value = take_value(type);
    if (cplusplus_mode)
        emit_element_initializer(type, offset, value);
    else
        add_c_value(type, offset, value);
    return !braced || close_single_value();
}

bool InitializerParser::parse_bit_field_initializer(SymbolRecord* member, uint32_t offset)
{
    bool braced = open_brace();
    ExprNode* value = fold_tree(convert_implicitly(member->type, take_value(member->type)));
    if (value->is_integer_constant()) {
        data_.add_bit_field(offset, member, value->value);
    } else if (cplusplus_mode) {
        ExprNode* unit = make_symbol_field_access(member->type, static_cast<int32_t>(offset), variable_);
        ExprNode* field = make_bitfield_node(unit, member->type, member->bit_width, member->bit_offset);
        add_dynamic_initializer(offset, value->is_error() ? value : make_assignment_node(field, value));
    } else if (!value->is_error()) {
        report_error(Message::illegal_initialization);
    }
    return !braced || close_single_value();
}

void InitializerParser::construct_remaining_elements(TypeRecord* array, uint32_t offset, uint32_t given)
{
    TypeRecord* element = strip_arrays(array);
    uint32_t start = offset + given * type_size(array->element());
    uint32_t count = (array->count - given) * total_element_count(array->element());
    mark_ = current_cleanup_list();
    ExprNode* first = make_symbol_field_access(element, static_cast<int32_t>(start), variable_);
    add_dynamic_initializer(start,
                            make_array_constructor_call(make_address_node(first, element), make_int_constant(count)));
}

void InitializerParser::emit_element_initializer(TypeRecord* type, uint32_t offset, ExprNode* value)
{
    ExprNode* object = make_symbol_field_access(type, static_cast<int32_t>(offset), variable_);
    InitializationTarget target{.type = type, .variable = variable_, .object = depth_ == 1 ? nullptr : object};
    if (type->has_constructors() && !value->is_error() && !check_copy_is_possible(type, value))
        value = make_error_node();
    const ExprNode initializer = *value; // binding may rewrite the node
    Initialization result = initialize_object(target, value);
    if (depth_ == 1 && type->is_reference() && !result.tree->is_error())
        result.tree = run_time_.keep_bound_temporary(&initializer, result.tree);
    if (result.stored || result.tree->is_error())
        return add_dynamic_initializer(offset, result.tree);

    value = fold_tree(result.tree);
    if (is_valid_static_initializer(value) && use_ != InitializerUse::local_objects)
        add_constant(type, offset, value);
    else
        add_dynamic_initializer(offset, make_assignment_node(object, value));
}

void InitializerParser::add_c_value(TypeRecord* type, uint32_t offset, ExprNode* value)
{
    value = fold_tree(convert_implicitly(type, value));
    if (is_valid_static_initializer(value))
        add_constant(type, offset, value);
    else if (!value->is_error())
        report_error(Message::illegal_initialization);
}

void InitializerParser::add_constant(TypeRecord* type, uint32_t offset, ExprNode* value)
{
    mark_expr_uses(value);
    if (value->kind != O_MEMPTR_CON)
        value = lowering_hooks.lower_tree(value);
    if (!value->is_error())
        data_.add_value(offset, value, type_size(type));
}

void InitializerParser::add_dynamic_initializer(uint32_t offset, ExprNode* tree)
{
    switch (use_) {
    case InitializerUse::static_variable: return run_time_.add(tree, mark_);
    case InitializerUse::local_objects: return emit_element_initialization(variable_, offset, tree, mark_);
    case InitializerUse::local_image:
        if (!tree->is_error())
            assignments_ = make_sequence(assignments_, tree);
    }
}

} // namespace qz
