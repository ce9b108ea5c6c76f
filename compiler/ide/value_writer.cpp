// The value text that an evaluation writes into the caller's buffer: numbers, characters, strings, reals and
// structures in the display format that the expression asks for, and the list of the locals.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/ide/evaluator.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qz::ide {

using namespace debuginfo;

// A character as it stands between quotes: control characters, the quote and the backslash escaped.
std::string char_escape(uint32_t c, char quote)
{
    static constexpr char letters[] = "abtnvfr";
    char text[8];
    if (c == 0)
        return "\\0";
    if (c >= 7 && c <= 13)
        return {'\\', letters[c - 7]};
    if (c < 0x20) {
        std::snprintf(text, sizeof text, "\\x%02X", c);
        return text;
    }
    if (c == uint32_t(quote) || c == '\\')
        return {'\\', char(c)};
    return std::string(1, char(c));
}

void DbEval32::put_char_literal(uint32_t c)
{
    value_text_put("'");
    value_text_put(char_escape(c & 0xFF, '\''));
    value_text_put("'");
}

// Each character is read as it is written, so that the text of a string costs what the text shows: the writer ends
// the evaluation where its room ends, however long the string says it is.
void DbEval32::put_string(Location where, uint32_t length, bool wide)
{
    constexpr uint32_t longest_string = 4096;
    const bool zero_terminated = length == 0;
    if (zero_terminated)
        length = longest_string;
    const uint32_t unit = wide ? 2 : 1;
    value_text_put("\"");
    for (uint32_t i = 0; i < length; ++i) {
        uint16_t c = 0;
        const bool read = read_target_bytes(unit, &c, {where.kind, where.value + i * unit}) == unit;
        if (zero_terminated && (!read || c == 0))
            break;
        value_text_put(read ? char_escape(c & 0xFF, '"') : "?");
    }
    value_text_put("\"");
}

void DbEval32::put_real(long double value, TypeKind kind)
{
    int precision = precision_ >= 2 && precision_ <= 18 ? int(precision_)
                    : kind == TypeKind::float_type      ? 7
                    : kind == TypeKind::double_type     ? 15
                                                        : 18;
    char text[64];
    std::snprintf(text, sizeof text, "%.*LG", precision, value);
    value_text_put(text);
}

void DbEval32::put_number(TypeRecord* type, uint64_t value)
{
    TypeKind kind = type->is_enum() ? TypeKind::int_type : type->kind;
    bool is_signed = !type->is_unsigned() && kind != TypeKind::wchar_type && kind != TypeKind::bool_type;
    bool is64 = kind == TypeKind::int64 || kind == TypeKind::unsigned_int64;
    uint32_t size = type->is_character() ? 1
                    : kind == TypeKind::short_type || kind == TypeKind::unsigned_short || kind == TypeKind::wchar_type
                        ? 2
                    : is64 ? 8
                           : 4;
    uint64_t mask = size == 8 ? ~0ull : (1ull << (size * 8)) - 1;
    char decimal[32], hex[32];
    if (is_signed)
        std::snprintf(decimal, sizeof decimal, "%lld",
                      static_cast<long long>(is64 ? int64_t(value) : int64_t(int32_t(value))));
    else
        std::snprintf(decimal, sizeof decimal, "%llu", static_cast<unsigned long long>(value & mask));
    if (format_flags_ & format_flag::fixed_hex)
        std::snprintf(hex, sizeof hex, "0x%0*llX", int(size * 2), static_cast<unsigned long long>(value & mask));
    else
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(value & mask));
    bool d = format_flags_ & format_flag::decimal, x = format_flags_ & format_flag::hex;
    bool c = format_flags_ & (format_flag::chars | format_flag::string);
    int64_t signed_value = is64 ? int64_t(value) : is_signed ? int64_t(int32_t(value)) : int64_t(value & mask);
    if (format_flags_ & format_flag::fixed_hex && d)
        return put_inspector_number(type, kind, uint32_t(value), decimal, x ? hex : nullptr);
    if (type->is_character() && !d && !x) {
        put_char_literal(uint32_t(value));
    } else if (!type->is_character() && c && !d && !x && signed_value >= (is_signed ? -128 : 0) &&
               signed_value <= 255) {
        put_char_literal(uint32_t(value));
    } else if (d && x) {
        value_text_put(decimal);
        value_text_put(" (");
        value_text_put(hex);
        value_text_put(")");
    } else {
        value_text_put(x ? hex : decimal);
    }
}

// The inspector's integer: a character first as its literal, then the decimal number with the suffix of its kind,
// and, for the item itself rather than a part of an aggregate, its hexadecimal digits: 'A' 65 (0x41), 7UL (0x00000007).
void DbEval32::put_inspector_number(TypeRecord* type, TypeKind kind, uint32_t low_word, const char* decimal,
                                    const char* hex)
{
    constexpr uint32_t last_plain_character = 127;
    if (type->is_character() || (kind == TypeKind::wchar_type && low_word <= last_plain_character)) {
        put_char_literal(low_word);
        value_text_put(" ");
    }
    value_text_put(decimal);
    value_text_put(kind == TypeKind::unsigned_short || kind == TypeKind::unsigned_int64 ? "U"
                   : kind == TypeKind::long_type                                        ? "L"
                   : kind == TypeKind::unsigned_long                                    ? "UL"
                                                                                        : "");
    if (!hex || value_text.structure_depth > 0 || element_depth_ > 0)
        return;
    value_text_put(" (");
    value_text_put(hex);
    value_text_put(")");
}

// Before the next member of a structure's text: its separator and, with the format r, its name. False once the text
// has shown as many members as it shows, after saying that there are more.
bool DbEval32::begin_member(int& shown, std::string_view name)
{
    if (shown == members_shown) {
        value_text_put(", ...");
        return false;
    }
    if (shown++)
        value_text_put(", ");
    if (format_flags_ & format_flag::record) {
        value_text_put(name);
        value_text_put(":");
    }
    return true;
}

void DbEval32::put_structure(TypeRecord* type, Location where)
{
    // A union is one value seen in several ways, not a level of its own: only structures count towards the depth at
    // which a further one is shown by its address, so a structure's members inside a union are still written.
    const bool is_level = !type->is_union();
    if (is_level && value_text.structure_depth >= deepest_structure) {
        char text[16];
        std::snprintf(text, sizeof text, ":%08X", where.value);
        return value_text_put(text);
    }
    if (library_class_text(type, where))
        return;
    value_text.structure_depth += is_level;
    value_text_put("{ ");
    int shown = 0;
    for (const ClassMember& member : class_data_members(type->debug_index)) {
        const DebugSymbol& entry = member.entry;
        if (entry.member_flags & member_flag::hidden_in_value_text)
            continue;
        if (!begin_member(shown, reader_.debug_name_display(entry.name)))
            break;
        TypeRecord* member_type = import_debug_type(entry.type);
        Location at = member_location(member, where);
        if (at.kind == LocationKind::none) {
            value_text_put("????");
            continue;
        }
        if (entry.bit_length) {
            auto field = read_bitfield(at, entry.bit_length, entry.bit_position, member_type);
            field ? put_number(member_type, uint64_t(*field)) : value_text_put("????");
            continue;
        }
        value_text_typed(member_type, at);
    }
    // Then the class's properties, each as its read accessor gives it.
    for (const DebugSymbol& entry : reader_.field_entries(type->debug_index, 0, {})) {
        if (!(entry.member_flags & member_flag::property_member) || !entry.name || shown > members_shown)
            continue;
        const std::string name = reader_.debug_name_display(entry.name);
        if (!begin_member(shown, name))
            break;
        property_text(type, where, intern_name(name));
    }
    value_text_put(" }");
    value_text.structure_depth -= is_level;
}

bool DbEval32::value_text_typed(TypeRecord* type, Location where)
{
    if (format_flags_ & format_flag::memory) {
        uint32_t size = repeat_count_ ? repeat_count_ : type_size(type);
        bool as_string = format_flags_ & format_flag::string;
        if (as_string)
            value_text_put("\"");
        for (uint32_t i = 0; i < size; ++i) {
            uint8_t byte = 0;
            bool ok = read_target_bytes(1, &byte, {where.kind, where.value + i}) == 1;
            if (i && !as_string)
                value_text_put(" ");
            char text[8];
            if (!ok)
                std::snprintf(text, sizeof text, "?");
            else if (format_flags_ & format_flag::decimal)
                std::snprintf(text, sizeof text, "%u", byte);
            else if (format_flags_ & format_flag::hex)
                std::snprintf(text, sizeof text, "0x%X", byte);
            else
                std::snprintf(text, sizeof text, "%02X", byte);
            if (ok && as_string)
                value_text_put(char_escape(byte, '"'));
            else if (ok && (format_flags_ & format_flag::chars))
                put_char_literal(byte);
            else
                value_text_put(text);
        }
        if (as_string)
            value_text_put("\"");
        return true;
    }
    if (type->is_class())
        return put_structure(type, where), true;
    if (type->is_member_pointer())
        return member_pointer_text(type, where), true;
    if (type->is_closure())
        return closure_text(where), true;
    if (type->is_array()) {
        TypeRecord* element = type->element();
        bool d = format_flags_ & (format_flag::decimal | format_flag::hex);
        if (format_flags_ & format_flag::pointer) {
            char text[16];
            std::snprintf(text, sizeof text, ":%08X", where.value);
            return value_text_put(text), true;
        }
        if ((element->is_character() || element->kind == TypeKind::wchar_type) &&
            (!d || (format_flags_ & (format_flag::chars | format_flag::string)))) {
            put_string(where, type->count, element->kind == TypeKind::wchar_type);
            return true;
        }
        uint32_t step = type_size(element);
        ScopedValue inside{element_depth_, element_depth_ + 1};
        value_text_put("{ ");
        for (uint32_t i = 0; i < type->count; ++i) {
            if (i)
                value_text_put(", ");
            value_text_typed(element, {where.kind, where.value + i * step});
        }
        value_text_put(" }");
        return true;
    }
    ExprNode* value = read_typed_value(type, where);
    if (!has_value(value)) {
        value_text_put("????");
        return false;
    }
    if (value->kind == O_FCON)
        return put_real(value->real(), type->kind), true;
    if (type->kind == TypeKind::wchar_type &&
        (value->value < 128 || (format_flags_ & (format_flag::chars | format_flag::string)))) {
        if (!(format_flags_ & (format_flag::decimal | format_flag::hex)))
            return put_char_literal(uint32_t(value->value)), true;
    }
    if (type->is_bool())
        return value_text_put(value->value ? "true" : "false"), true;
    if (type->is_pointer_or_reference()) {
        uint32_t pointer = uint32_t(value->value);
        TypeRecord* target = type->base;
        if (type->is_reference())
            return value_text_typed(target, {LocationKind::target, pointer});
        if (pointer == 0)
            return value_text_put("NULL"), true;
        bool string_form = target && (target->is_character() || target->kind == TypeKind::wchar_type) &&
                           !(format_flags_ & format_flag::pointer) &&
                           !(format_flags_ & (format_flag::decimal | format_flag::hex));
        if (string_form) {
            if (!readable())
                return value_text_put("????"), false;
            put_string({LocationKind::target, pointer}, 0, target->kind == TypeKind::wchar_type);
            return true;
        }
        char text[16];
        std::snprintf(text, sizeof text, ":%08X", pointer);
        return value_text_put(text), true;
    }
    if (type->is_enum()) {
        put_number(int_type(), uint64_t(value->value));
        if (auto name = reader_.enum_value_text(uint32_t(value->value), type->debug_index); name && !name->empty()) {
            value_text_put(" /* ");
            value_text_put(*name);
            value_text_put(" */");
        }
        return true;
    }
    if (type->is_integral()) {
        put_number(type, uint64_t(value->value));
        return true;
    }
    value_text_put("????");
    return false;
}

void DbEval32::parse_format_suffix(std::string_view format, bool empty_allowed, ExprNode* tree)
{
    size_t i = format.find_first_not_of(' ');
    format = i == format.npos ? std::string_view{} : format.substr(i);
    if (format.empty()) {
        if (!empty_allowed)
            report_error(Message::invalid_format_type);
        return;
    }
    size_t at = 0;
    while (at < format.size() && format[at] >= '0' && format[at] <= '9')
        repeat_count_ = repeat_count_ * 10 + uint32_t(format[at++] - '0');
    bool is_decayed_array = tree->kind == O_ADR && tree->flags.has(NodeFlag::decayed) && tree->left->type->is_array();
    bool needs_lvalue =
        tree->kind == O_ID || tree->kind == O_AUTO || tree->kind == O_PARAM || tree->kind == O_IND || is_decayed_array;
    if (repeat_count_ && !needs_lvalue)
        report_error(Message::repeat_count_needs_lvalue);
    for (; at < format.size(); ++at) {
        char letter = char(std::tolower(static_cast<unsigned char>(format[at])));
        uint32_t flag = letter == 'c'                    ? format_flag::chars
                        : letter == 'd'                  ? format_flag::decimal
                        : letter == 'm'                  ? format_flag::memory
                        : letter == 'p'                  ? format_flag::pointer
                        : letter == 'r'                  ? format_flag::record
                        : letter == 's'                  ? format_flag::string
                        : letter == 'h' || letter == 'x' ? format_flag::hex
                                                         : 0;
        if (letter == 'f') {
            precision_ = 0;
            while (at + 1 < format.size() && format[at + 1] >= '0' && format[at + 1] <= '9')
                precision_ = precision_ * 10 + uint32_t(format[++at] - '0');
            continue;
        }
        if (!flag || (format_flags_ & flag))
            report_error(Message::invalid_format_type);
        format_flags_ |= flag;
    }
    if ((format_flags_ & format_flag::memory) && !needs_lvalue)
        report_error(Message::lvalue_required);
}

// The locals of the innermost frame's procedure, each with its value there.
void DbEval32::locals_text(std::string_view rest)
{
    size_t first = rest.find_first_not_of(' ');
    if (first != rest.npos) {
        if (rest[first] != ',')
            report_error(Message::expression_syntax);
        parse_format_suffix(rest.substr(first + 1), false, make_error_node());
    }
    const Frame* frame = frame_at(0);
    ProcedureEntry* procedure = procedure_at_frame(1);
    value_text_put("{ ");
    if (!procedure) {
        value_text_put("????");
    } else {
        bool first_local = true;
        for (const DebugSymbol& local : reader_.procedure_locals(*procedure, false)) {
            std::string name = reader_.debug_name_display(local.name);
            if (name.empty() || name.starts_with('@') || local.has(symbol_flag::type_name))
                continue;
            if (!std::exchange(first_local, false))
                value_text_put(", ");
            if (format_flags_ & format_flag::record) {
                value_text_put(name);
                value_text_put(":");
            }
            ImportedSymbol imported{local, procedure, reader_.current_slot(), true};
            Location where = variable_location(imported, frame);
            if (where.kind == LocationKind::none || where.kind == LocationKind::unavailable)
                value_text_put("<not avail.>");
            else
                value_text_typed(import_debug_type(local.type), where);
        }
    }
    value_text_put(" }");
}

ExprNode* DbEval32::prepare_value_tree(ExprNode* tree)
{
    if (tree->type->is_reference())
        tree = make_expr_node(O_IND, tree->type->base, tree);
    // An array or function that decayed stays in view of what shows it: its object is folded, not the address, which
    // folding would merge into the object's own address arithmetic (a member array would then show as a pointer).
    const bool decayed = tree->kind == O_ADR && tree->flags.has(NodeFlag::decayed) &&
                         (tree->left->type->is_array() || tree->left->type->is_function());
    if (decayed) {
        tree->left = fold_tree(tree->left);
        return tree;
    }
    // The folder computes an enumeration as its integer; the value keeps its type, which names the enumerator.
    TypeRecord* type = tree->type;
    tree = fold_tree(tree);
    if (type->is_enum() && !tree->type->is_enum() && tree->type->is_integral())
        tree->type = type;
    return tree;
}

// The whole value text of an evaluated tree, into `buffer` when one is given, else on where the writer stands. The
// temporary blocks of the text are given back once it is written.
void DbEval32::format_result(int32_t* editable, uint32_t size, char* buffer, ExprNode* tree)
{
    if (buffer)
        set_message_buffer(buffer, size);
    struct FreeTemporaries {
        ~FreeTemporaries() { free_value_text_allocs(); }
    } freeing;
    if (tree->kind == O_ADR && tree->left->kind == O_ID) {
        auto found = imported_.find(tree->left->symbol);
        if (found != imported_.end() && found->second.is_literal) {
            // A literal of the expression itself is shown as it was written.
            TypeRecord* array = tree->left->type;
            std::string text(type_size(array), '\0');
            read_target_bytes(uint32_t(text.size()), text.data(), {LocationKind::evaluator, found->second.debug.value});
            value_text_put("\"");
            for (size_t i = 0; i + 1 < array->count; ++i)
                value_text_put(std::string(1, array->element()->kind == TypeKind::wchar_type ? text[i * 2] : text[i]));
            value_text_put("\"");
            if (editable)
                *editable = 0;
            return;
        }
    }
    if (tree->flags.has(NodeFlag::decayed) && tree->kind == O_ADR && tree->left->type->is_array())
        tree = tree->left;
    if (tree->kind == O_ID && tree->symbol && tree->symbol->is_namespace()) {
        if (editable)
            *editable = 0;
        return namespace_text(tree->symbol);
    }
    if (tree->kind == O_MEM_FUNC) {
        // A member function stands for its code; each of an overload set is listed.
        if (editable)
            *editable = 0;
        const bool is_set = tree->flags.has(NodeFlag::overload_set);
        if (is_set)
            value_text_put("{");
        for (SymbolRecord* function = tree->symbol; function; function = is_set ? function->next_overload : nullptr) {
            if (function != tree->symbol)
                value_text_put(",");
            ScopedValue chosen{tree->symbol, function};
            const uint32_t address = function_address_of(tree);
            char text[16];
            std::snprintf(text, sizeof text, ":%08X", address);
            value_text_put(address ? text : "????");
        }
        if (is_set)
            value_text_put("}");
        return;
    }
    bool located = tree->kind != O_PROPERTY && (is_lvalue(tree) || tree->type->is_array() || tree->type->is_class());
    if (repeat_count_ && !(format_flags_ & format_flag::memory)) {
        Location where = location_of(tree);
        uint32_t step = type_size(tree->type);
        for (uint32_t i = 0; i < repeat_count_; ++i) {
            if (i)
                value_text_put(", ");
            value_text_typed(tree->type, {where.kind, where.value + i * step});
        }
        return;
    }
    if (located && tree->kind != O_FLD) {
        if (!value_text_typed(tree->type, location_of(tree)) && editable)
            *editable = 0;
        return;
    }
    ExprNode* value = interpret_tree(tree);
    if (!has_value(value) || value->type->is_error()) {
        value_text_put("????");
        if (editable)
            *editable = 0;
        return;
    }
    // The value lives in the evaluator: write it from a copy of its bytes.
    TypeRecord* type = tree->type;
    if (value->kind == O_FCON)
        return put_real(value->real(), type->is_floating() ? type->kind : TypeKind::long_double);
    if (type->is_class() || type->is_array())
        return value_text_typed(type, {LocationKind::target, uint32_t(value->value)}), void();
    int64_t bytes = value->value;
    value_text_typed(type, keep_bytes(&bytes, sizeof bytes));
}

} // namespace qz::ide
