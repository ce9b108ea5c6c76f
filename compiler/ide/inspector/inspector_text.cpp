// The texts of an inspector window and the room they take. A window's record, its items and its texts share one
// block of fixed size, so a window over a huge array cannot take the debugger's memory: a value text grows in steps
// up to the room that is left and is cut there, and an operation whose texts no longer fit is abandoned.
//
// A value text depends on where it stands. The inspected item shows its integers in decimal and in hexadecimal; an
// element inside an aggregate shows the decimal number alone; the short value after a window's address shows a
// pointer's target and a character array's string, and nothing for other arrays, whose elements the window lists.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/inspector/inspector_record.h"

#include <cstdio>
#include <cstring>

namespace qz::ide {

namespace {

constexpr uint32_t first_text_room = 128, text_growth = 256;
// A room for value texts that are not written into a window's block.
constexpr uint32_t detached_text_room = 4096;
// The longest string that a character pointer or an array of unknown length shows.
constexpr uint32_t longest_shown_string = 4096;

uint32_t text_bytes(const std::string& text)
{
    return uint32_t(text.size() + 1);
}

bool is_char_kind(const TypeRecord* type)
{
    return type && (type->is_character() || type->kind == TypeKind::wchar_type);
}

} // namespace

const char* register_name(uint32_t number)
{
    static constexpr const char* names[] = {nullptr, "AL",  "CL",  "DL",  "BL",  "AH",    "CH",  "DH", "BH",
                                            "AX",    "CX",  "DX",  "BX",  "SP",  "BP",    "SI",  "DI", "EAX",
                                            "ECX",   "EDX", "EBX", "ESP", "EBP", "ESI",   "EDI", "ES", "CS",
                                            "SS",    "DS",  "FS",  "GS",  "IP",  "FLAGS", "EIP"};
    constexpr uint32_t first_stack_register = 128;
    static char stack_register[16];
    if (number >= first_stack_register) {
        std::snprintf(stack_register, sizeof stack_register, "ST(%d)", int(number - first_stack_register));
        return stack_register;
    }
    return number < std::size(names) ? names[number] : nullptr;
}

uint32_t inspector_block_used(const InspectorRecord& record)
{
    uint32_t used = sizeof(InspectorRecord) + 1; // and the empty text behind it
    for (const std::string* text : {&record.title, &record.type_name, &record.address_text, &record.value,
                                    &record.expression, &record.item_name, &record.item_type, &record.item_value})
        used += text_bytes(*text);
    for (const InspectorItem& item : record.items)
        used += uint32_t(sizeof item + item.path.size() * sizeof(BaseStep));
    used += uint32_t(record.listed.size() * sizeof(size_t));
    return used;
}

// Every inspector operation names its window: its messages go to the record, and its texts take room in its block.
void DbEval32::begin_inspector_operation(InspectorRecord& record)
{
    current_inspector_ = &record;
    set_message_buffer(record.message.data(), uint32_t(record.message.size()));
}

// The value-text writer's hook for more room: the growing text gets another step, as long as the room lasts.
bool DbEval32::grow_text()
{
    ValueTextWriter& w = value_text;
    if (!growing_text_ || !w.start || w.start != growing_text_->data())
        return false;
    const size_t written = size_t(w.cursor - w.start);
    const size_t size = std::min<size_t>(growing_text_->size() + text_growth, growing_room_);
    if (size <= growing_text_->size())
        return false;
    growing_text_->resize(size);
    w.start = growing_text_->data();
    w.cursor = w.start + written;
    w.last = w.start + size - 1;
    return true;
}

std::string DbEval32::inspector_value_text(TypeRecord* type, Location where, InspectorTextMode mode, uint32_t flags)
{
    if (mode == InspectorTextMode::unavailable)
        return "????";
    if (mode == InspectorTextMode::optimized_away)
        return load_resource_text(Text::variable_not_available);
    const uint32_t used = current_inspector_ ? inspector_block_used(*current_inspector_) : 0;
    const uint32_t room = !current_inspector_           ? detached_text_room
                          : used < inspector_block_size ? inspector_block_size - used
                                                        : 0;
    std::string text(std::min(first_text_room, room), '\0');
    // The writer of the text that this one is written for goes on where it stood.
    ValueTextWriter saved_writer = std::move(value_text);
    value_text = {};
    value_text.structure_depth = saved_writer.structure_depth;
    std::string* saved_text = std::exchange(growing_text_, &text);
    uint32_t saved_room = std::exchange(growing_room_, room);
    set_message_buffer(text.data(), uint32_t(text.size()));
    uint32_t saved_flags = std::exchange(format_flags_, flags);
    // A jump out of the writer leaves its nesting as it was: it is put back here, as the recovery point would.
    const int saved_elements = element_depth_;
    bool complete = false;
    try {
        complete = room > 0 && inspector_text(type, where, mode);
    } catch (const Recovery&) {
        jump_in_progress = false;
    }
    format_flags_ = saved_flags;
    element_depth_ = saved_elements;
    growing_text_ = saved_text, growing_room_ = saved_room;
    value_text = std::move(saved_writer);
    text.resize(std::strlen(text.c_str()));
    return complete || !text.empty() ? text : "????";
}

bool DbEval32::inspector_text(TypeRecord* type, Location where, InspectorTextMode mode)
{
    if (type->is_array())
        return inspector_array_text(type, where, mode);
    if (type->is_pointer())
        return inspector_pointer_text(type, where, mode);
    // Inside an aggregate an integer shows its decimal number alone.
    ScopedValue inside{element_depth_, mode == InspectorTextMode::element ? element_depth_ + 1 : element_depth_};
    return value_text_typed(type, where);
}

// A string of the program: at most `most` characters, up to its terminating zero, after a blank.
void DbEval32::put_inspector_string(Location where, uint32_t most, bool wide)
{
    const uint32_t unit = wide ? 2 : 1;
    value_text_put(" \"");
    for (uint32_t i = 0; i < most; ++i) {
        uint16_t c = 0;
        if (read_target_bytes(unit, &c, {where.kind, where.value + i * unit}) != unit || c == 0)
            break;
        value_text_put(char_escape(c & 0xFF, '"'));
    }
    value_text_put("\"");
}

// An array lists its elements between braces, each as an element of an aggregate; an array of characters shows its
// string. The short value of an array that is no string is empty: the window lists the elements.
bool DbEval32::inspector_array_text(TypeRecord* type, Location where, InspectorTextMode mode)
{
    TypeRecord* element = type->element();
    const bool characters = is_char_kind(element);
    const bool wide = element->kind == TypeKind::wchar_type;
    const uint32_t size = type_size(type);
    if (type->count == 0) {
        if (!characters)
            return value_text_put("{ }"), true;
        put_inspector_string(where, longest_shown_string, wide);
        return true;
    }
    if (size == 0)
        return value_text_put("????"), false;
    uint16_t first = 0;
    if (characters && read_target_bytes(wide ? 2 : 1, &first, where) == (wide ? 2u : 1u)) {
        put_inspector_string(where, mode == InspectorTextMode::short_value ? longest_shown_string : type->count, wide);
        return true;
    }
    if (mode == InspectorTextMode::short_value)
        return true;
    const uint32_t step = type_size(element);
    value_text_put("{");
    for (uint32_t i = 0; i < type->count; ++i) {
        if (i)
            value_text_put(",");
        inspector_text(element, {where.kind, where.value + i * step}, InspectorTextMode::element);
    }
    value_text_put("}");
    return true;
}

// Inside an aggregate a pointer stands for what it points to; as an item, and after a window's address, it shows
// where it points, and for characters the string there too.
bool DbEval32::inspector_pointer_text(TypeRecord* type, Location where, InspectorTextMode mode)
{
    ExprNode* value = read_typed_value(type, where);
    if (!has_value(value))
        return value_text_put("????"), false;
    const uint32_t pointer = uint32_t(value->value);
    if (pointer == 0)
        return value_text_put("NULL"), true;
    TypeRecord* target = type->base;
    const bool to_function = target && target->is_function();
    if (mode == InspectorTextMode::element && target && !to_function && target->kind != TypeKind::void_type)
        return inspector_text(target, {LocationKind::target, pointer}, InspectorTextMode::element);
    char address[16];
    std::snprintf(address, sizeof address, ":%08X", pointer);
    value_text_put(address);
    if (is_char_kind(target) && mode != InspectorTextMode::element && readable())
        put_inspector_string({LocationKind::target, pointer}, longest_shown_string,
                             target->kind == TypeKind::wchar_type);
    return true;
}

} // namespace qz::ide
