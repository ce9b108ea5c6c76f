// The inspector windows of the debugger: one value with its elements or members, each of which can be shown, changed
// or inspected in a window of its own. A record holds the value's place and texts; item texts live until the next
// query on the same inspector.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/ide/evaluator.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

namespace inspector_flag {
constexpr uint32_t no_values = 0x1, indexable = 0x2, failed = 0x4, changeable = 0x8, ranged = 0x10, stale = 0x20;
}

namespace item_flag {
constexpr uint32_t changeable = 0x1, shown = 0x2;
}

// Decimal and hexadecimal integers, inherited members, methods and qualified names: what every inspection starts with.
constexpr uint32_t prepared_display_flags = 0x8F;
constexpr uint32_t changeable_display_flags = 0x01 | 0x10 | 0x40 | 0x80;

enum class InspectorKind : uint32_t { members = 0, plain = 1, function = 2 };

struct InspectorRecord {
    InspectorKind kind = InspectorKind::plain;
    uint32_t flags = 0;
    uint32_t member_count = 0;
    std::string title, type_name, address_text, value, expression;
    int32_t range_start = 0;
    int32_t file = 0, line = 0, module = 255;
    uint32_t display_flags = 0;

    // The value
    TypeRecord* type = nullptr;
    Location where;
    bool is_lvalue = false;
    std::vector<ClassMember> members; // data members of a class value and of its bases

    // The texts of the last item asked for
    std::string item_name, item_type, item_value;
};

namespace {

InspectorRecord* record_of(void* block)
{
    return static_cast<InspectorRecord*>(block);
}

// Whether an expression must be put in parentheses before something is appended to it.
bool needs_parentheses(std::string_view text)
{
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '[') {
            ++depth;
        } else if (c == ')' || c == ']') {
            if (--depth == 0 && c == ')' && i + 1 < text.size())
                return true;
        } else if (depth == 0 && !std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != ':' &&
                   !(c == '-' && i + 1 < text.size() && text[i + 1] == '>') && !(c == '>' && i && text[i - 1] == '-')) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string DbEval32::inspector_value_text(TypeRecord* type, Location where, uint32_t flags)
{
    char text[4096] = {};
    char* saved_start = message_start_;
    char* saved_cursor = cursor_;
    char* saved_last = last_;
    set_message_buffer(text, sizeof text);
    uint32_t saved_flags = std::exchange(format_flags_, flags);
    bool complete = true;
    try {
        complete = value_text(type, where);
    } catch (const Recovery&) {
        jump_in_progress = false;
    }
    format_flags_ = saved_flags;
    message_start_ = saved_start, cursor_ = saved_cursor, last_ = saved_last;
    return complete || text[0] ? std::string(text) : "????";
}

int32_t DbEval32::fill_inspector(InspectorRecord& record)
{
    return run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(record.file, record.line, record.module);
        ExprNode* tree = prepare(parse_expression_text(record.expression, TextEnd::end_of_text));
        if (tree->kind == O_ADR && tree->flags.has(NodeFlag::decayed) && tree->left->type->is_array())
            tree = tree->left;
        TypeRecord* type = tree->type;
        record.type = type;
        record.is_lvalue = is_lvalue(tree) || type->is_array() || type->is_class();
        if (record.is_lvalue && tree->kind != O_FLD) {
            record.where = location_of(tree);
        } else {
            ExprNode* value = interpret(tree);
            if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
                report_error(Message::cannot_evaluate_call);
            if (value->kind == O_FCON) {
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
                record.where = keep_bytes(bytes, sizeof bytes);
            } else {
                int64_t bytes = value->value;
                record.where = keep_bytes(&bytes, sizeof bytes);
            }
        }
        record.type_name = type_text(type);
        char address[64] = {};
        if (record.where.kind == LocationKind::target && record.is_lvalue)
            std::snprintf(address, sizeof address, ":%08X", record.where.value);
        else if (record.where.kind == LocationKind::register_block)
            std::snprintf(address, sizeof address, "Register");
        else
            std::snprintf(address, sizeof address, "const");
        record.address_text = address;
        record.members.clear();
        record.flags &= ~(inspector_flag::indexable | inspector_flag::changeable | inspector_flag::failed);
        if (!(record.flags & inspector_flag::ranged))
            record.range_start = 0;
        TypeRecord* shown = type->is_pointer() && type->base && type->base->is_class() ? type->base : type;
        if (shown->is_class()) {
            record.kind = InspectorKind::members;
            record.members = class_data_members(shown->debug_index);
            if (!(record.flags & inspector_flag::ranged))
                record.member_count = uint32_t(record.members.size());
            record.value = inspector_value_text(type, record.where);
        } else if (type->is_array() || type->is_pointer()) {
            record.kind = InspectorKind::members;
            record.flags |= inspector_flag::indexable;
            if (!(record.flags & inspector_flag::ranged))
                record.member_count = type->is_array() ? type->count : 1;
            record.value = inspector_value_text(type, record.where);
            record.address_text += " : " + record.value;
        } else if (type->is_function()) {
            record.kind = InspectorKind::function;
            record.member_count = 0;
            record.value.clear();
        } else {
            record.kind = InspectorKind::plain;
            record.member_count = 0;
            record.value = inspector_value_text(type, record.where);
            if (record.is_lvalue && record.value != "????")
                record.flags |= inspector_flag::changeable;
        }
        return 0;
    });
}

// Where item `index` of the record lies, with its type and name; false when there is no such item.
bool DbEval32::inspector_item(InspectorRecord& record, int32_t index, TypeRecord*& type, Location& where,
                              std::string& name, uint8_t& bit_width, uint8_t& bit_offset)
{
    bit_width = bit_offset = 0;
    TypeRecord* value_type = record.type;
    if (!value_type || index < 0)
        return false;
    Location base = record.where;
    if (value_type->is_pointer()) {
        uint32_t pointer = 0;
        if (read_bytes(4, &pointer, record.where) != 4)
            return false;
        base = {LocationKind::target, pointer};
        value_type = value_type->base;
        if (!value_type->is_class() || (record.flags & inspector_flag::ranged)) {
            type = value_type;
            where = {LocationKind::target, pointer + uint32_t(index) * type_size(type)};
            name = format_text("[%d]", {int64_t(index)});
            return true;
        }
    }
    if (value_type->is_array()) {
        type = value_type->element();
        where = {base.kind, base.value + uint32_t(index) * type_size(type)};
        name = format_text("[%d]", {int64_t(index)});
        return true;
    }
    if (value_type->is_class() && size_t(index) < record.members.size()) {
        const DebugSymbol& member = record.members[size_t(index)].entry;
        type = import_type(member.type);
        where = member_location(record.members[size_t(index)], base);
        if (where.kind == LocationKind::none)
            return false;
        name = reader_.debug_name_display(member.name);
        bit_width = member.bit_length;
        bit_offset = member.bit_position;
        return true;
    }
    return false;
}

void DbEval32::newInspector(void** block)
{
    if (block)
        *block = new InspectorRecord;
    leave();
}

void DbEval32::deleteInspector(void* block)
{
    delete record_of(block);
    leave();
}

int32_t DbEval32::inspect(const char* text, void* block, int32_t file, int32_t line, int32_t module, uint32_t)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text) {
        leave();
        return 2;
    }
    const uint32_t kept = record->display_flags & changeable_display_flags;
    *record = InspectorRecord{};
    record->display_flags = kept | prepared_display_flags;
    record->title = record->expression = text;
    record->file = file, record->line = line, record->module = module;
    char message[512] = {};
    set_message_buffer(message, sizeof message);
    int32_t status = platform::equal_ignoring_case(text, "$locals") ? 1 : fill_inspector(*record);
    if (status != 0)
        record->flags |= inspector_flag::failed, record->member_count = 0;
    leave();
    return status;
}

int32_t DbEval32::inspectLocals(void* block, int32_t file, int32_t line, int32_t module, uint32_t extra)
{
    return inspect("$locals", block, file, line, module, extra);
}

int32_t DbEval32::refreshInspector(void* block)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !readable()) {
        if (record)
            record->flags |= inspector_flag::stale;
        leave();
        return 2;
    }
    char message[512] = {};
    set_message_buffer(message, sizeof message);
    record->flags &= ~inspector_flag::failed;
    // A value that can no longer be had leaves an empty window, which is no error of the refresh.
    if (fill_inspector(*record) != 0) {
        record->flags |= inspector_flag::failed;
        record->member_count = 0;
        record->value.clear();
    }
    leave();
    return 0;
}

void DbEval32::spareC(void*)
{
    begin_once();
    leave();
}

int32_t DbEval32::verifyInspector(void* block)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    int32_t result = 1;
    if (record) {
        bool valid = record->module >= 255 || reader_.select_debug_module(record->module) != nullptr;
        if (valid && readable())
            record->flags &= ~inspector_flag::stale, result = 0;
        else
            record->flags |= inspector_flag::stale;
    }
    leave();
    return result;
}

int32_t DbEval32::subInspect(void* parent_block, void* block, int32_t item_kind, int32_t index)
{
    InspectorRecord* parent = record_of(parent_block);
    InspectorRecord* child = record_of(block);
    if (!parent || !child || item_kind == 1 || item_kind == 2 ||
        (parent->flags & (inspector_flag::failed | inspector_flag::stale))) {
        leave();
        return 2;
    }
    std::string base = needs_parentheses(parent->expression) ? "(" + parent->expression + ")" : parent->expression;
    std::string text, title;
    TypeRecord* type = parent->type;
    bool pointer_to_class = type && type->is_pointer() && type->base->is_class();
    if (type && type->is_class() ? true : pointer_to_class && !(parent->flags & inspector_flag::ranged)) {
        if (size_t(index) >= parent->members.size()) {
            leave();
            return 2;
        }
        std::string member = reader_.debug_name_display(parent->members[size_t(index)].entry.name);
        text = base + (pointer_to_class ? "->" : ".") + member;
        title = text;
    } else if (type && type->is_pointer() && index == 0 && parent->member_count == 1 &&
               !(parent->flags & inspector_flag::ranged)) {
        text = "*" + base;
        title = "*" + parent->title;
    } else {
        text = base + format_text("[%d]", {int64_t(index)});
        title = parent->title + format_text("[%d]", {int64_t(index)});
    }
    int32_t status = inspect(text.c_str(), block, parent->file, parent->line, parent->module, 0);
    child->title = title;
    return status;
}

int32_t DbEval32::changeInspectValue(void* block, int32_t item, const char* text)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text || (record->flags & (inspector_flag::failed | inspector_flag::stale))) {
        leave();
        return 2;
    }
    TypeRecord* type = record->type;
    Location where = record->where;
    std::string name;
    uint8_t bit_width = 0, bit_offset = 0;
    if (record->kind != InspectorKind::plain &&
        !inspector_item(*record, item + (record->flags & inspector_flag::ranged ? record->range_start : 0), type, where,
                        name, bit_width, bit_offset)) {
        leave();
        return 2;
    }
    if (where.kind != LocationKind::target && where.kind != LocationKind::register_block) {
        leave();
        return 1;
    }
    char message[512] = {};
    set_message_buffer(message, sizeof message);
    const std::string expression = text;
    int32_t status = run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(record->file, record->line, record->module);
        ExprNode* value =
            interpret(prepare(cast_expression(type, parse_expression_text(expression, TextEnd::end_of_text))));
        if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
            return 1;
        if (bit_width) {
            store_bitfield(where, bit_width, bit_offset, value->value);
        } else {
            store_value(value, type, where);
        }
        return 0;
    });
    leave();
    return status;
}

int32_t DbEval32::changePropertyValue(void*, int32_t, const char*)
{
    leave();
    return 2; // no properties are listed
}

int32_t DbEval32::getMember(void* block, int32_t index, const char** name, const char** type_text_out,
                            const char** value_text_out, uint32_t* address_out, uint32_t* flags_out)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || (record->flags & (inspector_flag::failed | inspector_flag::stale)) || index < 0 ||
        uint32_t(index) >= record->member_count) {
        leave();
        return 2;
    }
    const int32_t item = index + (record->flags & inspector_flag::ranged ? record->range_start : 0);
    TypeRecord* type = nullptr;
    Location where;
    std::string item_name;
    uint8_t bit_width = 0, bit_offset = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    bool found = false;
    char message[512] = {};
    set_message_buffer(message, sizeof message);
    int32_t status = run_request([&]() -> int32_t {
        found = inspector_item(*record, item, type, where, item_name, bit_width, bit_offset);
        if (!found)
            return 2;
        record->item_name = item_name;
        record->item_type = type_text(type);
        if (bit_width) {
            if (auto field = read_bitfield(where, bit_width, bit_offset, !type->is_unsigned())) {
                int64_t bytes = *field;
                record->item_value = inspector_value_text(type, keep_bytes(&bytes, sizeof bytes));
            } else {
                record->item_value = "????";
            }
            record->item_name += format_text(" : %d", {int64_t(bit_width)});
            address = where.value + bit_offset; // the address and the bit number, as the window expects
        } else {
            record->item_value = inspector_value_text(type, where);
            address = where.kind == LocationKind::target ? where.value : 0;
        }
        if (record->item_value != "????") {
            flags |= item_flag::shown;
            if (!type->is_array() && !type->is_class() && !type->is_function() && !type->is_closure())
                flags |= item_flag::changeable;
        }
        return 0;
    });
    if (name)
        *name = record->item_name.c_str();
    if (type_text_out)
        *type_text_out = record->item_type.c_str();
    if (value_text_out)
        *value_text_out = record->item_value.c_str();
    if (address_out)
        *address_out = address;
    if (flags_out)
        *flags_out = flags;
    leave();
    return status == 0 ? 0 : 2;
}

int32_t DbEval32::getProperty(void*, int32_t, const char**, const char**, const char**, uint32_t*)
{
    leave();
    return 2; // no properties are listed
}

int32_t DbEval32::getMethod(void*, int32_t, const char**, const char**, const char**, uint32_t*, uint32_t*)
{
    leave();
    return 2; // no methods are listed
}

void DbEval32::setInspectOptions(void* block, uint32_t options, uint32_t, uint32_t, uint32_t)
{
    if (InspectorRecord* record = record_of(block))
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (options & changeable_display_flags);
    leave();
}

int32_t DbEval32::setDisplayFlags(void* block, int32_t flags)
{
    InspectorRecord* record = record_of(block);
    int32_t previous = record ? int32_t(record->display_flags) : 0;
    if (record && flags >= 0)
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (uint32_t(flags) & changeable_display_flags);
    leave();
    return previous;
}

int32_t DbEval32::setInspectRange(void* block, int32_t first, int32_t count)
{
    InspectorRecord* record = record_of(block);
    int32_t result = 0;
    if (record && (record->flags & inspector_flag::indexable) && count >= 0) {
        record->flags |= inspector_flag::ranged;
        record->range_start = first;
        record->member_count = uint32_t(count);
        result = 1;
    }
    leave();
    return result;
}

uint32_t DbEval32::inspFlags(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->flags : inspector_flag::failed;
}

uint32_t DbEval32::inspKind(void* block)
{
    leave();
    return record_of(block) ? uint32_t(record_of(block)->kind) : 0;
}

uint32_t DbEval32::memberCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->member_count : 0;
}

uint32_t DbEval32::propertyCount(void*)
{
    leave();
    return 0;
}

uint32_t DbEval32::methodCount(void*)
{
    leave();
    return 0;
}

const char* DbEval32::titleLine(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->title.c_str() : "";
}

const char* DbEval32::typeName(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->type_name.c_str() : "";
}

const char* DbEval32::address(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->address_text.c_str() : "";
}

const char* DbEval32::value(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->value.c_str() : "";
}

const char* DbEval32::originalString(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->expression.c_str() : "";
}

int32_t DbEval32::inspectRangeStartIndex(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->range_start : 0;
}

DbEvalSourcePos DbEval32::objectSourcePos(void*)
{
    leave();
    return {};
}

} // namespace qz::ide
