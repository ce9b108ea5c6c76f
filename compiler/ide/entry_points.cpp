// The text entry points of the evaluator, the value text they write, the scope and variable lists, and the export by
// which the kernel creates an evaluator.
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
#include "compiler/ide/inspector/inspector_record.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"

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

// ---- Value text

void DbEval32::put_char_literal(uint32_t c)
{
    value_text_put("'");
    value_text_put(char_escape(c & 0xFF, '\''));
    value_text_put("'");
}

void DbEval32::put_string(Location where, uint32_t length, bool wide)
{
    constexpr uint32_t longest_string = 4096;
    constexpr uint32_t unreadable = 0x10000; // no character of either width
    const bool zero_terminated = length == 0;
    if (zero_terminated)
        length = longest_string;
    // The characters are read first, up to the terminating zero or the first that cannot be read, then written.
    const uint32_t unit = wide ? 2 : 1;
    auto* units = static_cast<uint32_t*>(value_text_alloc(size_t(length) * sizeof(uint32_t)));
    uint32_t count = 0;
    for (; count < length; ++count) {
        uint16_t c = 0;
        if (read_target_bytes(unit, &c, {where.kind, where.value + count * unit}) != unit) {
            if (zero_terminated)
                break;
            units[count] = unreadable;
            continue;
        }
        if (c == 0 && zero_terminated)
            break;
        units[count] = c;
    }
    value_text_put("\"");
    for (uint32_t i = 0; i < count; ++i)
        value_text_put(units[i] == unreadable ? "?" : char_escape(units[i] & 0xFF, '"'));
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

// ---- The place where names are looked up

// A line may have code in several procedures (the instances of a template, say): the one whose frame lies innermost
// on the stack is meant, frame 1 at once; when none is active, the first code of a procedure, else the line's first.
uint32_t DbEval32::innermost_active_line_code(int32_t file, int32_t line, int32_t module)
{
    std::vector<uint32_t> codes;
    reader_.findLineCodesIter(file, line, module, [&](uint32_t code) {
        codes.push_back(code);
        return 0u;
    });
    uint32_t best = codes.empty() ? 0 : codes.front();
    int32_t best_frame = 0;
    bool has_procedure = false;
    for (uint32_t code : codes) {
        ProcedureEntry* procedure = reader_.module_for_address(code) ? reader_.procedure_for_address(code) : nullptr;
        if (!procedure)
            continue;
        const int32_t frame = procedure_frame_number(*procedure);
        if (!has_procedure || (frame && (!best_frame || frame < best_frame))) {
            best = code;
            best_frame = frame;
        }
        has_procedure = true;
        if (best_frame == 1)
            break;
    }
    return best;
}

void DbEval32::set_eval_context(int32_t file, int32_t line, int32_t module)
{
    cplusplus_mode = cplusplus = true;
    function_body.this_symbol = nullptr;
    function_override = nullptr;
    unit_override.clear();
    procedure_ = nullptr;
    block_ = nullptr;
    frame_selection_ = 0;
    if (!readable())
        return;
    if (module >= 0 && module < 255)
        reader_.select_debug_module(module);
    uint32_t address = register_word(eip_offset);
    if (file || line)
        if (uint32_t code = innermost_active_line_code(file, line, module))
            address = code;
    if (!reader_.module_for_address(address))
        return;
    ProcedureEntry* procedure = reader_.procedure_for_address(address);
    if (!procedure)
        return;
    procedure_ = procedure;
    block_ = reader_.innermost_block(address, *procedure);
    // The expression is read in the language of the unit that the place belongs to.
    if (procedure->unit)
        cplusplus_mode = cplusplus =
            procedure->unit->language == static_cast<uint8_t>(debug_format::SourceLanguage::cplusplus);
    // In a member function `this`, and members named without it, mean the object that the function runs for.
    if (cplusplus_mode && block_)
        if (auto self = reader_.lookup_in_procedure_scopes(*block_, LookupKey::ordinary, "this"))
            if (SymbolRecord* symbol = import_symbol(*self, procedure_);
                symbol->type->is_pointer() && symbol->type->base && symbol->type->base->is_class())
                function_body.this_symbol = symbol;
}

// ---- Scopes and their variables

namespace {

constexpr uint32_t block_scope = 1, unit_scope = 2, global_scope = 4;

} // namespace

uint32_t DbEval32::scope_handle(const void* scope)
{
    for (size_t i = 0; i < scope_handles_.size(); ++i)
        if (scope_handles_[i] == scope)
            return uint32_t(i + 1);
    scope_handles_.push_back(scope);
    return uint32_t(scope_handles_.size());
}

int32_t DbEval32::getScopes(int32_t file, int32_t line, int32_t module, int32_t unit_index, int32_t all,
                            uint32_t client, DbEvalScopeCallback callback)
{
    begin_once();
    int32_t reported = get_scopes(file, line, module, unit_index, all, client, callback);
    leave();
    return reported;
}

int32_t DbEval32::get_scopes(int32_t file, int32_t line, int32_t module, int32_t unit_index, int32_t all,
                             uint32_t client, DbEvalScopeCallback callback)
{
    int32_t reported = 0;
    const bool place_given = file || line || module != -1 || unit_index;
    const bool invalid = (module == -1 && (file || line)) || (unit_index && (file || line || module == -1));
    if (!callback || invalid || !readable())
        return 0;
    run_request([&]() -> int32_t {
        begin_text_parse("");
        set_eval_context(place_given ? file : 0, place_given ? line : 0, place_given ? module : 255);
        auto report = [&](uint32_t count, uint32_t kind, uint32_t handle) {
            if (count == 0)
                return true;
            const uint32_t record[3] = {count, kind, handle};
            ++reported;
            return callback(client, record) != 0;
        };
        DebugModule* current = reader_.current_module();
        if (!current)
            return 0;
        if (!unit_index && all == 1 && !report(uint32_t(reader_.global_list().size()), global_scope, 0))
            return 0;
        if (all == 1) {
            CompileUnitRecord* unit = nullptr;
            if (unit_index)
                unit = size_t(unit_index) <= current->units.size() ? current->units[size_t(unit_index - 1)].get()
                                                                   : nullptr;
            else if (procedure_)
                unit = procedure_->unit;
            if (unit_index && !unit)
                return 0;
            if (unit && !report(uint32_t(reader_.unit_symbols(*unit).size()), unit_scope, scope_handle(unit)))
                return 0;
        }
        for (BlockNode* block = block_; block; block = block->parent) {
            if (!report(uint32_t(reader_.block_locals(*block, true).size()), block_scope, scope_handle(block)))
                break;
            if (all != 1)
                break;
        }
        return 0;
    });
    return reported;
}

int32_t DbEval32::getVariableInfo(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                                  uint32_t client, DbEvalVariableCallback callback)
{
    begin_once();
    int32_t reported = get_variable_info(scope, frame_offset, first, display_flags, client, callback);
    leave();
    return reported;
}

int32_t DbEval32::get_variable_info(const uint32_t* scope, int32_t frame_offset, int32_t first, uint32_t display_flags,
                                    uint32_t client, DbEvalVariableCallback callback)
{
    int32_t reported = 0;
    if (!scope || !callback || !readable())
        return 0;
    run_request([&]() -> int32_t {
        begin_text_parse("");
        const uint32_t kind = scope[1], handle = scope[2];
        const void* target = handle && handle <= scope_handles_.size() ? scope_handles_[handle - 1] : nullptr;
        std::vector<DebugSymbol> symbols;
        const ProcedureEntry* procedure = nullptr;
        const Frame* frame = nullptr;
        if (kind == global_scope) {
            for (const DebugSymbol* symbol : reader_.global_list())
                symbols.push_back(*symbol);
        } else if (kind == unit_scope && target) {
            symbols = reader_.unit_symbols(*static_cast<CompileUnitRecord*>(const_cast<void*>(target)));
        } else if (kind == block_scope && target) {
            const auto* block = static_cast<const BlockNode*>(target);
            set_eval_context(int32_t(scope[3]), int32_t(scope[4]), int32_t(scope[5]));
            symbols = reader_.block_locals(*block, true);
            for (const BlockNode* outer = block; outer && !procedure; outer = outer->parent)
                procedure = outer->procedure;
            frame_selection_ = frame_offset < 1 ? -frame_offset : 0;
            frame = frame_of_procedure(procedure);
        } else {
            return 0;
        }
        const bool no_address = display_flags & 1, no_texts = display_flags & 3;
        for (size_t i = first > 0 ? size_t(first - 1) : 0; i < symbols.size(); ++i) {
            const DebugSymbol& symbol = symbols[i];
            const bool is_type = symbol.has(symbol_flag::type_name);
            uint32_t kind_flags = kind == global_scope ? 8 : kind == unit_scope ? 16 : 1;
            uint32_t frame_flag = 1;
            Location where{LocationKind::target, symbol.value};
            if (is_type) {
                kind_flags = 128;
                where = {};
            } else if (kind == block_scope) {
                ImportedSymbol local{symbol, procedure, reader_.current_slot(), true};
                where = frame ? variable_location(local, frame) : Location{LocationKind::unavailable, 0};
                const bool outer = frame && frame != frame_at(0);
                kind_flags = where.kind == LocationKind::register_block ? (outer ? 32 : 4)
                             : where.kind == LocationKind::target       ? 1
                                                                        : 64;
                frame_flag = frame && where.kind != LocationKind::unavailable ? 1 : 0;
            }
            std::string type_text_value, value_text_value;
            if (!no_texts && !is_type) {
                constexpr uint32_t type_text_room = 256;
                TypeRecord* type = import_debug_type(symbol.type);
                type_text_value = debug_type_string(symbol.type, type_text_room);
                value_text_value = where.kind == LocationKind::target || where.kind == LocationKind::register_block
                                       ? inspector_value_text(type, where, InspectorTextMode::item, 0)
                                       : "????";
            }
            const uint32_t address = no_address || where.kind == LocationKind::none ? 0 : where.value;
            const std::string name = reader_.debug_name_display(symbol.name);
            ++reported;
            if (!callback(client, frame_flag, kind_flags, address, type_text_value.c_str(), value_text_value.c_str(),
                          name.c_str()))
                break;
        }
        return 0;
    });
    return reported;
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
        switch_state_context(nullptr);
    }
    if (!object->getContext()) {
        object->destroy();
        return nullptr;
    }
    return object;
}
