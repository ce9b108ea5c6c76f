// The `throw` expression. It hands the run-time library the address of the operand and the means to copy it; an operand
// that had to be built is left for the unwinder to destroy.
#include "compiler/backend/object/data_emitter.h"
#include "compiler/backend/object/string_pool.h"
#include "compiler/core/base/kibitz.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/token_classes.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/base_queries.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/cxx/overload.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/eh/tables.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/symbol_expr.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/cleanup_lists.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/tables/type_descriptors.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

struct ThrowLocation {
    ExprNode* line;
    ExprNode* file;
};

ThrowLocation make_throw_location()
{
    TypeRecord* character = basic_type(TypeKind::unsigned_char);
    TypeRecord* text_type = make_pointer_type(character);
    if (!CONFIG.throw_locations || !generates_code())
        return {make_unsigned_constant(0), make_int_constant(0, text_type)};

    uint32_t offset = string_pool_size();
    for (char byte : std::string_view(source_file_name_or_default(current_token.position.file)))
        append_string_pool_byte(static_cast<uint8_t>(byte));
    append_string_pool_byte(0);
    if (CONFIG.merge_strings)
        offset = merge_pooled_string(offset);
    ExprNode* text = make_leaf_node(O_ID, {}, character, runtime_symbols.string_pool, static_cast<int32_t>(offset));
    return {make_unsigned_constant(current_token.position.line), make_expr_node(O_ADR, text_type, text)};
}

bool at_throw_operand()
{
    return can_continue_expression(current_token.code) &&
           !at_any(TokenCode::right_paren, TokenCode::comma, TokenCode::colon);
}

bool specification_allows(TypeRecord* listed, TypeRecord* thrown)
{
    if (listed->is_pointer() && thrown->is_pointer()) {
        listed = listed->base;
        thrown = thrown->base;
    }
    return same_type(listed, thrown) || (listed->is_class() && is_base_or_same_class(listed, thrown));
}

void check_throw_specification(TypeRecord* thrown)
{
    const ExceptionSpecNode* listed = function_body.function ? function_body.function->type->exception_spec : nullptr;
    if (!listed)
        return;
    for (; listed && listed->type; listed = listed->next) {
        if (specification_allows(strip_reference(listed->type), thrown))
            return;
    }
    report_warning(Message::throw_violates_specification);
}

struct BaseSurvey {
    std::vector<TypeRecord*> privileged; // not public, but accessible to the thrower
    TypeRecord* ambiguous = nullptr;
};

void survey_bases(BaseSurvey& survey, TypeRecord* class_type, TypeRecord* thrown)
{
    for (const ClassBaseNode* node = class_type->bases(); node; node = node->next) {
        TypeRecord* base = node->base;
        if (node->is_added_by_layout() || !base->is_class())
            continue;
        if (!is_unique_base_class(base, thrown))
            survey.ambiguous = survey.ambiguous ? survey.ambiguous : base;
        else if (!is_public_unique_base(base, thrown) && is_accessible_base_class(base, thrown) &&
                 std::ranges::count(survey.privileged, base) == 0)
            survey.privileged.push_back(base);
        survey_bases(survey, base, thrown);
    }
}

SymbolRecord* emit_base_table(TypeRecord* type)
{
    TypeRecord* thrown = type->is_pointer_or_reference() ? type->base : type;
    BaseSurvey survey;
    survey_bases(survey, thrown, thrown);
    if (survey.ambiguous)
        report_error(Message::throw_ambiguous_base, class_name_text(thrown), class_name_text(survey.ambiguous));
    if (survey.privileged.empty() || !generates_code())
        return nullptr;

    SegmentSelection restore{no_segment_id};
    SymbolRecord* table = declare_eh_table("FL", survey.privileged.front()->tag);
    begin_table(table);
    for (TypeRecord* base : survey.privileged)
        emit_type_descriptor_ref(base);
    emit_data_dword(0);
    return table;
}

// A throw is the one place where a Pascal-family object may be constructed without `new`: the library will delete it.
void allow_pascal_construction(ExprNode* operand)
{
    for (; operand->kind == O_SEQ || operand->kind == O_QUES || operand->kind == O_CO; operand = operand->right) {
        if (operand->kind == O_CO)
            allow_pascal_construction(operand->left);
    }
    operand->flags.clear(NodeFlag::pascal_construction);
}

// The operand's own temporaries, those above `mark`, die before the exception leaves.
ExprNode* make_thrown_object_address(ExprNode* operand, CleanupNode* mark)
{
    TypeRecord* type = operand->type;
    if (type->is_pascal_class()) {
        allow_pascal_construction(operand);
        return address_of_object(operand);
    }
    if (current_cleanup_list() == mark && is_lvalue(operand) && is_addressable_object(operand) &&
        !is_this_parameter(operand) && !is_register_object(operand))
        return make_address_node(operand, type);

    SymbolRecord* copy = create_temporary(type);
    Initialization initialization = initialize_object({.type = type, .variable = copy}, operand);
    ExprNode* construction = initialization.stored ? discard_expr_value(initialization.tree)
                                                   : make_assignment_node(make_symbol_expr(copy), initialization.tree);
    construction = make_void_expr(construction);
    if (type->has_destructor())
        construction = make_dtc_expr(copy, construction);
    return make_sequence(append_cleanup_calls(mark, construction), make_address_node(make_symbol_expr(copy), type));
}

ExprNode* make_throw_call(ExprNode* operand, CleanupNode* mark, ThrowLocation location)
{
    TypeRecord* type = instantiate_on_demand(operand->type);
    if (type->is_void() || (type->is_class() && type->size == 0)) {
        report_error(Message::size_of_type_unknown, type_text(type));
        return make_error_node();
    }
    check_throw_specification(type);
    if (type->has_constructors() && !type->is_pascal_class() && !check_copy_constructor(CopySource::any, type))
        return make_error_node();

    bool null_constant = operand->kind == O_ICON && operand->value == 0 && type->is_integral();
    CopyConstructor copy = copy_constructor_for_eh(type);
    ExprNode* arguments = make_argument_list(
        {type_descriptor_address(type), make_void_pointer(make_thrown_object_address(operand, mark)),
         make_symbol_address(emit_base_table(type)), make_symbol_address(copy.function),
         make_unsigned_constant(copy.flags.bits()),
         make_unsigned_constant(null_constant ? layout::throw_null_constant : 0), location.line, location.file});

    if (!CONFIG.global_destructor_count)
        arguments = append_call_argument(eh_frame_address(), arguments);
    ExprNode* call = make_helper_call(runtime_symbols.throw_exception, arguments);
    return type->has_destructor() ? make_dtc_expr(nullptr, call, DtorFlag::never_returns) : call;
}

} // namespace

ExprNode* parse_throw_expression()
{
    ThrowLocation location = make_throw_location();
    if (next_token() == TokenCode::completion_point)
        stop_at_completion_point(KibitzKind::expression_or_type);
    if (!at_throw_operand())
        return make_helper_call(runtime_symbols.rethrow_exception, make_argument_list({location.line, location.file}));

    CleanupNode* mark = current_cleanup_list();
    ExprNode* operand = parse_expression(ParseMode::assignment);
    if (operand->is_error())
        return operand;
    if (is_dependent_expr(operand))
        return make_void_constant();
    return make_throw_call(operand, mark, location);
}

bool is_throw_call(const ExprNode* tree)
{
    if (tree->kind == O_DTC_EXPR)
        return tree->dtor.flags.has(DtorFlag::never_returns);
    if (tree->kind != O_CALL || tree->left->kind != O_ID)
        return false;
    const SymbolRecord* callee = tree->left->symbol;
    return callee == runtime_symbols.throw_exception || callee == runtime_symbols.rethrow_exception;
}

} // namespace qz
