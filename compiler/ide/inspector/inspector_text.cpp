// The texts of an inspector window and the room they take. A window's record and its texts share one
// block of fixed size, so a window over a huge array cannot take the debugger's memory: a value text grows in steps
// up to the room that is left and is cut there, and an operation whose texts no longer fit is abandoned.
//
// A value text depends on where it stands. The inspected item shows its integers in decimal and in hexadecimal; an
// element inside an aggregate shows the decimal number alone; the short value after a window's address shows a
// pointer's target and a character array's string, and nothing for other arrays, whose elements the window lists.
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/inspector/eval_buffer.h"
#include "compiler/ide/inspector/inspector_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace qz::ide {

namespace {

constexpr uint32_t first_text_room = 128, text_growth = 256;
// The room of a value text that is written for no window, which the next such text overwrites.
constexpr uint32_t detached_text_room = 4096;
// The longest string that a character pointer or an array of unknown length shows.
constexpr uint32_t longest_shown_string = 4096;

bool is_char_kind(const TypeRecord* type)
{
    return type && (type->is_character() || type->kind == TypeKind::wchar_type);
}

// The block that the running inspector operation writes its texts to.
void* current_block = nullptr;

// The most bytes of data that a block can hold: its reservation less the header in front of the data.
uint32_t block_capacity(const void* block)
{
    return static_cast<const EvalContextBuffer*>(block)[-1].reserved - uint32_t(sizeof(EvalContextBuffer));
}

// Grows the block by up to `wanted` bytes, as far as it can; the bytes it grew by.
uint32_t grow_block(void* block, uint32_t wanted)
{
    const uint32_t used = eval_buffer_size(block);
    const uint32_t size = used + std::min(wanted, block_capacity(block) - used);
    return resize_eval_buffer(size, block) - used;
}

} // namespace

char* inspector_alloc_text(uint32_t n)
{
    if (!current_block)
        leave_compilation(RecoveryCode::out_of_memory);
    const uint32_t used = eval_buffer_size(current_block);
    if (n > block_capacity(current_block) - used || resize_eval_buffer(used + n, current_block) != used + n)
        leave_compilation(RecoveryCode::out_of_memory);
    return static_cast<char*>(current_block) + used;
}

void* select_inspector_block(void* block)
{
    return std::exchange(current_block, block);
}

InspectorText& InspectorText::operator=(std::string_view text)
{
    char* stored = inspector_alloc_text(uint32_t(text.size() + 1));
    std::memcpy(stored, text.data(), text.size());
    stored[text.size()] = 0;
    text_ = stored;
    return *this;
}

InspectorText& InspectorText::operator+=(std::string_view more)
{
    return *this = std::string(c_str()) + std::string(more);
}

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

// Every inspector operation names its window: its messages go to the record, and its texts to its block.
void DbEval32::begin_inspector_operation(InspectorRecord& record)
{
    current_inspector_ = &record;
    select_inspector_block(record.block);
    set_message_buffer(record.message.data(), uint32_t(record.message.size()));
}

// The value-text writer's hook for more room: the text at the block's end grows by another step, as long as the block
// can grow.
bool DbEval32::grow_text()
{
    ValueTextWriter& w = value_text;
    void* const block = current_inspector_ ? current_inspector_->block : nullptr;
    if (!growing_text_ || w.start != growing_text_ || !block ||
        w.last + 1 != static_cast<char*>(block) + eval_buffer_size(block))
        return false;
    const uint32_t grown = grow_block(block, text_growth);
    w.last += grown;
    return grown > 0;
}

InspectorText DbEval32::inspector_value_text(TypeRecord* type, Location where, InspectorTextMode mode, uint32_t flags)
{
    // A window's text is written at its block's end, in room that grows with it; a text for no window in room of its
    // own.
    void* const block = current_inspector_ ? current_inspector_->block : nullptr;
    InspectorText shown;
    if (mode == InspectorTextMode::unavailable)
        return block ? shown = "????" : InspectorText::stored_at("????");
    if (mode == InspectorTextMode::optimized_away) {
        static const std::string optimized_away = load_resource_text(Text::variable_not_available);
        return block ? shown = optimized_away : InspectorText::stored_at(optimized_away.c_str());
    }
    static char detached[detached_text_room];
    const uint32_t start = block ? eval_buffer_size(block) : 0;
    char* text = block ? static_cast<char*>(block) + start : detached;
    const uint32_t room = block ? grow_block(block, first_text_room) : detached_text_room;
    // The writer of the text that this one is written for goes on where it stood.
    ValueTextWriter saved_writer = std::move(value_text);
    value_text = {};
    value_text.structure_depth = saved_writer.structure_depth;
    char* saved_text = std::exchange(growing_text_, text);
    set_message_buffer(text, room);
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
    growing_text_ = saved_text;
    const char* const room_end = room ? value_text.last + 1 : text;
    value_text = std::move(saved_writer);
    // The block keeps the text and its terminating zero, and gives back the room that the text did not take, unless
    // something was stored behind it meanwhile.
    const uint32_t length = room ? uint32_t(std::strlen(text)) : 0;
    const bool at_end = block && room_end == static_cast<char*>(block) + eval_buffer_size(block);
    if (at_end && room)
        resize_eval_buffer(start + length + 1, block);
    if (!complete && length == 0) {
        if (!block)
            return InspectorText::stored_at("????");
        if (at_end && room)
            resize_eval_buffer(start, block);
        return shown = "????";
    }
    return InspectorText::stored_at(text);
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
