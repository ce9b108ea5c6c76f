// The inspector's record of one window and the items that it lists, shared by the inspector's operations and the
// code that builds and locates the items.
#pragma once

#include "compiler/ide/evaluator.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qz::ide {

namespace inspector_flag {
constexpr uint32_t no_values = 0x1, indexable = 0x2, failed = 0x4, changeable = 0x8, ranged = 0x10, stale = 0x20,
                   of_function = 0x80, locals = 0x400, name_list = 0x10000, function_list = 0x20000,
                   out_of_room = 0x80000, class_result = 0x100000;
}

// What `getMember`, `getProperty` and `getMethod` say of an item.
namespace out_flag {
constexpr uint32_t changeable = 0x1, shown = 0x2, read_by_method = 0x800;
}

// The listed items of a class, a namespace or a locals view.
namespace item_flag {
constexpr uint16_t inherited = 0x02, in_virtual_base = 0x04, is_static = 0x10, method = 0x20, virtual_method = 0x40,
                   frame_local = 0x80, conversion = 0x100, constructor = 0x400, destructor = 0x800,
                   below_virtual_base = 0x1000, property = 0x2000, overloaded = 0x4000, first = 0x8000;
}

namespace display_flag {
constexpr uint32_t inherited = 0x01, methods = 0x02, property_methods = 0x10, sorted = 0x40, qualified = 0x80;
}

// Decimal and hexadecimal integers, inherited members, methods and qualified names: what every inspection starts with.
constexpr uint32_t prepared_display_flags = 0x8F;
constexpr uint32_t changeable_display_flags = 0x01 | 0x10 | 0x40 | 0x80;

// A window's record and all its texts share one block reserved for this many bytes of data (its whole pages hold a
// few bytes more). A value text that would pass the end is cut there; an operation whose texts find no room left is
// abandoned: status 2 and the flag out_of_room, which refuses item queries until the window is inspected anew.
constexpr uint32_t inspector_block_size = 0x20000;

// Appends `n` bytes to the block of the window that the running operation works on and gives the first of them; 0
// bytes give the block's current end. When the block cannot grow, the operation is abandoned through the evaluator's
// recovery point.
char* inspector_alloc_text(uint32_t n);
// Makes `block` the one that texts are appended to; the previous one.
void* select_inspector_block(void* block);

// A text of a window: bytes in the window's block, which never move, so that a text stays as it was stored until the
// block is cut back behind it. Null reads as the empty text.
class InspectorText {
public:
    InspectorText() = default;
    // A text that already lies in the block.
    static InspectorText stored_at(const char* text)
    {
        InspectorText stored;
        stored.text_ = text;
        return stored;
    }
    // Stores a copy of `text` at the block's end.
    InspectorText& operator=(std::string_view text);
    InspectorText& operator+=(std::string_view more);
    const char* c_str() const { return text_ ? text_ : ""; }
    operator const char*() const { return c_str(); }
    operator std::string_view() const { return c_str(); }
    std::string str() const { return c_str(); }
    bool empty() const { return !text_ || !*text_; }
    bool operator==(const char* other) const { return std::string_view(c_str()) == other; }

private:
    const char* text_ = nullptr;
};

enum class InspectorKind : uint32_t { members = 0, plain = 1, function = 2 };

// A data member, property or method of a class and its bases, a name of a namespace, a local of a locals view or one
// function of an overload set.
struct InspectorItem {
    debuginfo::DebugSymbol entry;
    debuginfo::TypeIndex owner = 0; // the class that declares a member
    uint16_t flags = 0;
    std::vector<BaseStep> path; // from the object to the part that the owner makes up
    uint32_t address = 0;       // of a namespace's name, an overload, or a method once found
};

struct InspectorRecord {
    InspectorKind kind = InspectorKind::plain;
    uint32_t flags = 0;
    uint32_t member_count = 0, method_count = 0, property_count = 0;
    InspectorText title, type_name, address_text, value, expression;
    int32_t range_start = 0;
    int32_t file = 0, line = 0, module = 255;
    // The module that the record was read from, and its stamp then: a module loaded anew makes the record stale.
    int32_t read_from_slot = -1;
    uint32_t read_from_stamp = 0;
    uint32_t display_flags = 0;
    DbEvalSourcePos source_position{0, 0, 0};

    // The value
    TypeRecord* type = nullptr;
    Location where;
    bool is_lvalue = false;
    bool is_property = false;              // read and written through the accessors of a property
    uint8_t bit_width = 0, bit_offset = 0; // of a bit field

    // The listed items, in the order of their making, and the order in which they are shown: data members,
    // properties, methods, then the inherited ones that are left out.
    std::vector<InspectorItem> items;
    std::vector<size_t> listed;
    debuginfo::TypeIndex class_type = 0;
    // A class of the library's layout that the debug information gives no members of: the layout's members are
    // listed instead.
    TypeRecord* library_class = nullptr;
    // A locals view: the frame, from 1 for the innermost, and its procedure.
    int32_t frame = 1;
    const debuginfo::ProcedureEntry* procedure = nullptr;
    // A function: its debug symbol.
    debuginfo::DebugSymbol function;

    // The texts of the last item asked for, behind the fill mark, and the message of the last operation, which
    // `lastErrorText` shows
    InspectorText item_name, item_type, item_value;
    std::array<char, 512> message{};

    // The window's block; its used size with the record alone (and the empty text), and after the last fill. Every
    // item query cuts the block back to the fill mark, so that a long list is read without filling it.
    void* block = nullptr;
    uint32_t header_mark = 0, fill_mark = 0;
};
// The name of a register by its number in the debug information; null for a number that names none. The names of the
// floating-point stack are made in one buffer that the next call overwrites.
const char* register_name(uint32_t number);

// Whether an expression must be put in parentheses before something is appended to it.
bool needs_parentheses(std::string_view text);
// The expression, in parentheses where it needs them, to append a member, an element or a call to.
std::string operand_text(std::string_view expression);
// The member access that follows the record's expression: "->" for a pointer, else ".".
std::string member_access(const InspectorRecord& record);
std::string hex_address(uint32_t address);
// The part of a display name after its last ":" outside template brackets.
std::string last_name_part(std::string_view name);
// Whether the record lists items: a class value, a namespace or a locals view.
bool is_class_record(const InspectorRecord& record);
bool is_data_item(const InspectorItem& item);
// The item list in display order, with the counts: data members and properties, and the methods when they are shown.
void sort_inspector_items(InspectorRecord& record, debuginfo::DebugReader& reader);

} // namespace qz::ide
