// The text entry points of the evaluator (evaluate, modify and the condition of a breakpoint) and the export by
// which the kernel creates an evaluator.
#include "compiler/core/base/compilation.h"
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/evaluator.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

// ---- Entry points

namespace {

bool at_segment_word(std::string_view text)
{
    for (std::string_view word : {"_fs", "fs"})
        if (text.size() >= word.size() && platform::equal_ignoring_case(text.substr(0, word.size()), word))
            return true;
    return false;
}

} // namespace

// "fs:" and a number, the address that far into the thread's block; "fs:[" number "]" the word there. A text of
// another form gives null, and is read as an expression. A format may follow a ",": its place goes to `format_at`.
ExprNode* DbEval32::segment_form(std::string_view text, size_t* format_at)
{
    if (!readable() || !at_segment_word(text))
        return nullptr;
    size_t at = text.starts_with('_') ? 3 : 2;
    auto skip_blanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
    };
    skip_blanks();
    if (at == text.size() || text[at] != ':')
        return nullptr;
    ++at;
    skip_blanks();
    const bool bracket = at < text.size() && text[at] == '[';
    if (bracket) {
        ++at;
        skip_blanks();
    }
    int radix = 10;
    if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X")
        radix = 16, at += 2;
    else if (at < text.size() && text[at] == '0')
        radix = 8;
    const size_t digits = at;
    uint64_t number = 0;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at) {
        const int digit =
            std::isdigit(static_cast<unsigned char>(text[at])) ? text[at] - '0' : std::tolower(text[at]) - 'a' + 10;
        if (digit >= radix)
            return nullptr;
        number = number * uint64_t(radix) + uint64_t(digit);
        if (number > 0xFFFFFFFF)
            return nullptr;
    }
    if (at == digits && radix != 8)
        return nullptr;
    skip_blanks();
    if (bracket) {
        if (at == text.size() || text[at] != ']')
            return nullptr;
        ++at;
        skip_blanks();
    }
    if (at != text.size() && text[at] != ',')
        return nullptr;
    if (at != text.size())
        *format_at = at + 1;
    const std::optional<uint32_t> block = thread_block_base();
    if (!block)
        return nullptr;
    const uint32_t address = *block + uint32_t(number);
    ExprNode* constant = make_int_constant(address, unsigned_type());
    if (!bracket)
        return constant;
    return make_expr_node(O_IND, unsigned_type(), make_expr_node(O_CAST, make_pointer_type(unsigned_type()), constant));
}

int32_t DbEval32::evaluate(const char* text, char* result, uint32_t size, int32_t* editable,
                           int32_t side_effects_allowed, int32_t file, int32_t line, int32_t module, const char* format,
                           uint32_t* location, uint32_t* value_size)
{
    begin_once();
    if (editable)
        *editable = 0;
    if (location)
        *location = 0;
    if (value_size)
        *value_size = 0;
    set_message_buffer(result, size);
    release_call_stack();
    class_result_ = false;
    evaluator_bytes_.clear();
    last_location_ = {};
    last_property_text_.clear();
    last_type_ = nullptr;
    std::string_view expression = text ? text : "";
    constexpr std::string_view locals_word = "$locals";
    const bool asks_locals = expression.size() >= locals_word.size() &&
                             platform::equal_ignoring_case(expression.substr(0, locals_word.size()), locals_word) &&
                             (expression.size() == locals_word.size() || expression[locals_word.size()] == ' ' ||
                              expression[locals_word.size()] == ',');
    if (asks_locals && !readable()) {
        leave();
        return 2;
    }
    int32_t status = run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(file, line, module);
        if (asks_locals) {
            locals_text(expression.substr(locals_word.size()));
            return 0;
        }
        size_t format_at = 0;
        ExprNode* tree = segment_form(expression, &format_at);
        bool stopped_at_comma = format_at != 0;
        if (!tree) {
            tree = parse_expression_text(expression, TextEnd::comma_or_end);
            stopped_at_comma = at(TokenCode::comma);
        }
        const bool names_namespace = tree->kind == O_ID && tree->symbol && tree->symbol->is_namespace();
        if (tree->type->is_void() && !is_call_kind(tree->kind) && tree->kind != O_MEM_FUNC && !names_namespace)
            report_error(Message::void_value_not_allowed);
        // A property is read by its accessor, which even a view without side effects may run.
        const bool is_property = tree->kind == O_PROPERTY;
        if (!side_effects_allowed && !is_property && has_side_effects(tree))
            report_error(Message::side_effects_not_allowed);
        if (format)
            parse_format_suffix(format, true, tree);
        else if (stopped_at_comma)
            parse_format_suffix(expression.substr(format_at ? format_at : expression.rfind(',') + 1), false, tree);
        tree = prepare_value_tree(tree);
        bool can_edit = !repeat_count_ && !is_property && is_lvalue(tree) && !tree->type->is_member_pointer();
        if (can_edit) {
            last_type_ = tree->type;
            if (tree->kind == O_FLD) {
                last_bit_width_ = tree->bit_width;
                last_bit_offset_ = tree->bit_offset;
                last_location_ = location_of(tree->left);
            } else {
                last_bit_width_ = last_bit_offset_ = 0;
                last_location_ = location_of(tree);
            }
            if (value_size)
                *value_size = type_size(tree->type);
            if (location)
                *location = last_location_.kind == LocationKind::register_block
                                ? register_number_at(last_location_.value, type_size(tree->type))
                                : last_location_.value;
        }
        if (is_property) {
            const SymbolRecord* property = tree->symbol;
            can_edit = property->property && property->property->write;
            if (can_edit) {
                last_property_text_ = std::string(
                    stopped_at_comma ? expression.substr(0, format_at ? format_at - 1 : expression.rfind(','))
                                     : expression);
                last_type_ = tree->type;
            }
        }
        int32_t edit = can_edit;
        format_result(&edit, 0, nullptr, tree);
        if (class_result_)
            edit = 0; // the value lies in room that the next request gives back
        if (editable)
            *editable = edit;
        return 0;
    });
    if (status == 666 && result && size)
        std::snprintf(result, size, "????");
    if (status != 0)
        last_location_ = {}, last_property_text_.clear();
    leave();
    return status;
}

// What the text names for an inspector window: its type, where its value lies and what kind of thing it is. An array
// or a function that decayed stands for itself; a property lies where the class value that it reads lies; a bit field
// in the unit that holds its bits; any other value that is no object in a copy that the evaluator keeps. 1 after an
// error, whose message is in the message buffer.
int32_t DbEval32::evaluate_for_inspector(const std::string& text, InspectedValue& out)
{
    out = {};
    try {
        class_result_ = false;
        ExprNode* tree = prepare_value_tree(parse_expression_text(text, TextEnd::end_of_text));
        if (tree->kind == O_ADR && tree->flags.has(NodeFlag::decayed) &&
            (tree->left->type->is_array() || tree->left->type->is_function()))
            tree = tree->left;
        TypeRecord* type = out.type = tree->type;
        out.qualifiers = qualifiers_of(tree).bits();
        if (type->is_function()) {
            out.flags = inspected_flag::function;
            out.symbol = tree->kind == O_ID ? tree->symbol : nullptr;
            return 0;
        }
        if (tree->kind == O_PROPERTY) {
            // A property has no place of its own: its read accessor gives the value.
            out.symbol = tree->symbol;
            out.flags = inspected_flag::property;
            if (tree->symbol && tree->symbol->property && tree->symbol->property->write)
                out.flags |= inspected_flag::designates_object;
            if (type->is_class()) {
                ExprNode* value = interpret_tree(tree);
                if (value->kind != O_ICON)
                    report_error(Message::cannot_evaluate_call);
                out.where = {LocationKind::target, uint32_t(value->value)};
            } else {
                out.where = keep_value_copy(tree, type);
            }
            return 0;
        }
        if (is_lvalue(tree) || type->is_array() || type->is_class()) {
            out.flags = inspected_flag::designates_object;
            out.where = location_of(tree);
            if (tree->kind == O_FLD)
                out.bit_width = tree->bit_width, out.bit_position = tree->bit_offset;
        } else {
            out.where = keep_value_copy(tree, type);
        }
        if (out.where.kind == LocationKind::register_block)
            out.register_number = int32_t(register_number_at(out.where.value, type_size(type)));
        return 0;
    } catch (const Recovery& recovery) {
        if (recovery.code != RecoveryCode::evaluation_abandoned)
            throw;
        jump_in_progress = false;
        return 1;
    }
}

// A value that is no object, computed and kept in the evaluator's copy; a real at the size of its type.
Location DbEval32::keep_value_copy(ExprNode* tree, TypeRecord* type)
{
    ExprNode* value = interpret_tree(tree);
    if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
        report_error(Message::cannot_evaluate_call);
    if (value->kind != O_FCON) {
        int64_t bytes = value->value;
        return keep_bytes(&bytes, sizeof bytes);
    }
    uint8_t bytes[10];
    long double real = value->real();
    std::memcpy(bytes, &real, 10);
    if (type->kind == TypeKind::double_type) {
        double narrow = double(real);
        std::memcpy(bytes, &narrow, 8);
    } else if (type->kind == TypeKind::float_type) {
        float narrow = float(real);
        std::memcpy(bytes, &narrow, 4);
    }
    return keep_bytes(bytes, sizeof bytes);
}

// The property that the first text names takes the value of the second through its write accessor. The property's
// tree, or null when there was nothing to store.
ExprNode* DbEval32::store_through_property(std::string_view property_text, TypeRecord* type, std::string_view text)
{
    ExprNode* property = parse_expression_text(property_text, TextEnd::end_of_text);
    begin_text_parse("");
    ExprNode* value = cast_expression(type, parse_expression_text(text, TextEnd::end_of_text));
    if (property->kind != O_PROPERTY)
        return nullptr;
    ExprNode* stored = interpret_tree(prepare_value_tree(lower_property_reference(property, value)));
    return stored->type->is_error() ? nullptr : property;
}

int32_t DbEval32::modify(const char* text, char* result, uint32_t size)
{
    begin_once();
    if ((last_location_.kind == LocationKind::none && last_property_text_.empty()) || !last_type_) {
        leave();
        return 1;
    }
    set_message_buffer(result, size);
    release_call_stack();
    std::string_view expression = text ? text : "";
    int32_t status = run_request([&] { return assign_new_value(expression); });
    leave();
    return status;
}

// Stores the value of the text where the last evaluate pointed, or through the property that it named, and writes
// what is stored now: 0, or 1 when the text gives no value or there is nothing to store into.
int32_t DbEval32::assign_new_value(std::string_view expression)
{
    begin_text_parse("");
    if (!last_property_text_.empty()) {
        ExprNode* property = store_through_property(last_property_text_, last_type_, expression);
        if (!property)
            return 1;
        format_result(nullptr, 0, nullptr, property);
        return 0;
    }
    ExprNode* tree =
        prepare_value_tree(cast_expression(last_type_, parse_expression_text(expression, TextEnd::end_of_text)));
    ExprNode* value = interpret_tree(tree);
    if (!has_value(value))
        return 1;
    // A closure or a program that is not there takes no store, and says so.
    if (last_type_->is_closure() || !readable() || live_modules_ == 0)
        return 1;
    if (last_bit_width_) {
        store_bitfield(last_location_, last_bit_width_, last_bit_offset_, value->value, last_type_);
    } else {
        store_value(value, last_type_, last_location_);
    }
    value_text_typed(last_type_, last_location_);
    return 0;
}

int32_t DbEval32::evalCondition(const char* text, char* result, uint32_t size)
{
    begin_once();
    set_message_buffer(result, size);
    std::string_view expression = text ? text : "";
    release_call_stack();
    int32_t truth = 1;
    stop_offset_ = uint32_t(expression.size()) + 1;
    int32_t status = run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(0, 0, 255);
        ExprNode* tree = prepare_value_tree(parse_expression_text(expression, TextEnd::end_of_text));
        // A call of a function without result runs, and the condition then has no value.
        const bool void_call = tree->type->is_void() && is_call_kind(tree->kind);
        if (!void_call && !tree->type->is_arithmetic() && !tree->type->is_pointer_or_reference() &&
            !tree->type->is_enum())
            report_error(Message::scalar_expected);
        ExprNode* value = interpret_tree(tree);
        if (void_call || !has_value(value))
            truth = 1;
        else if (value->kind == O_FCON)
            truth = value->real() != 0 ? -1 : 0;
        else
            truth = value->value != 0 ? -1 : 0;
        return 0;
    });
    if (status != 0) {
        size_t offset = stop_offset_;
        truth = offset <= expression.size() ? int32_t(offset) + 1 : int32_t(expression.size()) + 1;
    }
    leave();
    return truth;
}

} // namespace qz::ide

// ---- The export

IDbEval32* DbEval32InitProc(DbEval32ClntOps* services, uint32_t flags)
{
    using namespace qz;
    if (!services)
        return nullptr;
    uint32_t actual = services->version();
    uint32_t required = dbeval_required_services_version;
    if (dbeval_major_version(actual) != dbeval_major_version(required) ||
        dbeval_minor_version(actual) < dbeval_minor_version(required))
        return nullptr;
    auto* object = new ide::DbEval32(services);
    object->setServices(services);
    StateContext* context = open_eval_context(flags ? ContextSharing::exclusive : ContextSharing::shared);
    object->set_context(context);
    if (context) {
        object->enterContext();
        object->begin_eval_session();
        ide::switch_state_context_guarded(nullptr);
    }
    if (!object->getContext()) {
        object->destroy();
        return nullptr;
    }
    return object;
}
