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
#include "compiler/ide/inspector/eval_buffer.h"
#include "compiler/ide/inspector/inspector_record.h"
#include "platform/debug_format.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace qz::ide {

using namespace debuginfo;

namespace {

// The record lies at the first address of the block's data that suits its alignment.
InspectorRecord* record_of(void* block)
{
    constexpr uintptr_t alignment = alignof(InspectorRecord);
    return reinterpret_cast<InspectorRecord*>((reinterpret_cast<uintptr_t>(block) + alignment - 1) & ~(alignment - 1));
}

// A record in one of these states refuses the queries of its items.
constexpr uint32_t unusable_record = inspector_flag::failed | inspector_flag::stale | inspector_flag::out_of_room;

// The texts of the last item asked for go when the next one is asked for: a long list is read without filling the
// block.
bool cut_to_fill_mark(InspectorRecord& record)
{
    record.item_name = record.item_type = record.item_value = InspectorText{};
    return resize_eval_buffer(record.fill_mark, record.block) == record.fill_mark;
}

// An operation that found no room for its texts in the window's block was abandoned; what was filled before stays.
int32_t settle(InspectorRecord& record, int32_t status)
{
    if (status != -1)
        return status;
    record.flags |= inspector_flag::out_of_room;
    return 2;
}

} // namespace

// The steps that fill a window's record from its expression: what the expression names, where its value lies, the
// window's type and address texts, and by the kind of the value its counts and its value text.
class InspectorFill {
public:
    InspectorFill(DbEval32& evaluator, InspectorRecord& record) : evaluator_(evaluator), record_(record) {}

    int32_t run()
    {
        DbEval32& e = evaluator_;
        begin_text_parse("");
        e.set_eval_context(record_.file, record_.line, record_.module);
        record_.flags &= ~(inspector_flag::indexable | inspector_flag::changeable | inspector_flag::failed);
        if (fill_window_of_its_own())
            return 0;
        if (!evaluate_expression())
            return 1;
        if (type_->is_function())
            return fill_named_function();
        locate_value();
        fill_type_name();
        fill_address_text();
        fill_by_kind();
        // A class that a called function returned lives in room of the call: it is shown, not changed.
        if (e.class_result_)
            record_.flags = (record_.flags | inspector_flag::class_result) & ~inspector_flag::changeable;
        return 0;
    }

private:
    // A locals view, the window of one function, a namespace and a property named by its class alone need no value.
    bool fill_window_of_its_own()
    {
        DbEval32& e = evaluator_;
        if (record_.flags & inspector_flag::locals) {
            e.fill_locals(record_);
            return true;
        }
        if (record_.flags & inspector_flag::of_function) {
            e.fill_function(record_, record_.function);
            return true;
        }
        return e.fill_namespace(record_) || e.fill_property_without_object(record_);
    }

    // What the expression names, and where its value lies; false after an error.
    bool evaluate_expression()
    {
        record_.bit_width = record_.bit_offset = 0;
        if (evaluator_.evaluate_for_inspector(record_.expression.str(), inspected_) != 0)
            return false;
        type_ = record_.type = inspected_.type;
        return true;
    }

    // A function lists its parameters, or its overloads; it lies where the debug information says.
    int32_t fill_named_function()
    {
        DbEval32& e = evaluator_;
        auto imported = inspected_.symbol ? e.imported_.find(inspected_.symbol) : e.imported_.end();
        if (imported == e.imported_.end())
            report_error(Message::cannot_evaluate_call);
        // A public symbol or an export that the debug information gives no type has nothing to show.
        if (!imported->second.debug.type) {
            value_text_put("Cannot inspect: type not available");
            return 1;
        }
        record_.type_name = type_text(type_);
        record_.where = {LocationKind::target, imported->second.debug.value};
        record_.is_lvalue = true;
        e.fill_function(record_, imported->second.debug);
        record_.address_text =
            hex_address(record_.where.value) + "  " + e.reader_.debug_name_display(record_.function.name);
        record_.value = InspectorText{};
        return 0;
    }

    // Where the value lies: an lvalue at its place (a bit field in the unit that holds its bits, its value what they
    // say), a class that a property reads at the address it gives, any other value in a copy that the evaluator keeps.
    void locate_value()
    {
        DbEval32& e = evaluator_;
        is_property_ = record_.is_property = inspected_.flags & inspected_flag::property;
        record_.is_lvalue = !is_property_ && inspected_.flags & inspected_flag::designates_object;
        record_.where = inspected_.where;
        if (inspected_.bit_width) {
            record_.bit_width = inspected_.bit_width, record_.bit_offset = inspected_.bit_position;
            field_ = e.read_bitfield(record_.where, record_.bit_width, record_.bit_offset, type_);
        }
    }

    void fill_type_name() { record_.type_name = type_text(type_); }

    // Where the value lives: its address (with the bits of a bit field), its register, or what it is instead.
    void fill_address_text()
    {
        char address[64] = {};
        const Location where = record_.where;
        if (where.kind == LocationKind::target && record_.is_lvalue && record_.bit_width)
            std::snprintf(address, sizeof address, ":%08X [bits %u..%u]", where.value, record_.bit_offset,
                          record_.bit_offset + record_.bit_width - 1u);
        else if (where.kind == LocationKind::target && record_.is_lvalue)
            std::snprintf(address, sizeof address, ":%08X", where.value);
        else if (where.kind == LocationKind::register_block) {
            const char* name = register_name(register_number_at(where.value, type_size(type_)));
            std::snprintf(address, sizeof address, "Register (%s)", name ? name : "");
        } else
            std::snprintf(address, sizeof address, "%s", is_property_ ? "property" : "const");
        record_.address_text = address;
    }

    // The kind of the window, its counts and its value text, by the kind of the value.
    void fill_by_kind()
    {
        if (!(record_.flags & inspector_flag::ranged))
            record_.range_start = 0;
        TypeRecord* shown = type_->is_pointer() && type_->base && type_->base->is_class() ? type_->base : type_;
        if (shown->is_class())
            fill_class_value(shown);
        else if (type_->is_array() || type_->is_pointer())
            fill_indexable_value();
        else
            fill_plain_value();
    }

    // A class, or what a pointer to one points to, lists its members; a library class that the debug information
    // gives no members of lists those of the library's layout.
    void fill_class_value(TypeRecord* shown)
    {
        DbEval32& e = evaluator_;
        record_.kind = InspectorKind::members;
        e.build_class_items(record_, shown->debug_index);
        if (const auto layout = e.library_members_.find(shown); record_.items.empty() &&
                                                                shown->has_model(ClassModel::pascal_return) &&
                                                                layout != e.library_members_.end()) {
            record_.library_class = shown;
            record_.member_count = uint32_t(layout->second.size());
            record_.property_count = record_.method_count = 0;
        }
        record_.value = e.inspector_value_text(type_, record_.where);
    }

    // A pointer or an array lists its elements; a pointer, or a string, shows its short value behind the address.
    void fill_indexable_value()
    {
        DbEval32& e = evaluator_;
        record_.kind = InspectorKind::members;
        record_.flags |= inspector_flag::indexable;
        if (!(record_.flags & inspector_flag::ranged))
            record_.member_count = type_->is_array() ? type_->count : 1;
        record_.value = e.inspector_value_text(type_, record_.where);
        const TypeRecord* element = type_->is_array() ? type_->element() : nullptr;
        if (!element || element->is_character() || element->kind == TypeKind::wchar_type)
            record_.address_text +=
                " : " + e.inspector_value_text(type_, record_.where, InspectorTextMode::short_value).str();
    }

    // A plain value is its value text, which can be changed where it lies or through the property's write accessor.
    void fill_plain_value()
    {
        DbEval32& e = evaluator_;
        record_.kind = InspectorKind::plain;
        record_.member_count = 0;
        if (!record_.bit_width)
            record_.value = e.inspector_value_text(type_, record_.where);
        else if (field_)
            record_.value = e.inspector_value_text(type_, e.keep_bytes(&*field_, sizeof *field_));
        else
            record_.value = "????";
        const bool writable =
            record_.is_lvalue || (is_property_ && inspected_.symbol->property && inspected_.symbol->property->write);
        if (writable && record_.value != "????")
            record_.flags |= inspector_flag::changeable;
    }

    DbEval32& evaluator_;
    InspectorRecord& record_;
    InspectedValue inspected_;
    TypeRecord* type_ = nullptr;
    bool is_property_ = false;
    std::optional<int64_t> field_; // the value of a bit field
};

int32_t DbEval32::fill_inspector(InspectorRecord& record, std::string_view title, std::string_view expression)
{
    const int32_t status = run_request([&]() -> int32_t {
        if (!expression.empty())
            record.title = title, record.expression = expression;
        return InspectorFill(*this, record).run();
    });
    record.fill_mark = eval_buffer_size(record.block);
    return settle(record, status);
}

// A property that the text names by its class alone ("Shape::Area") has no value to show: the window names its
// accessor methods and its type. False for any other text.
bool DbEval32::fill_property_without_object(InspectorRecord& record)
{
    using namespace debug_format::property_accessor;
    const std::string text = record.expression.str();
    const size_t colons = text.rfind("::");
    if (colons == text.npos || colons == 0)
        return false;
    const auto trimmed = [](std::string_view part) {
        const size_t first = part.find_first_not_of(' ');
        return first == part.npos ? std::string_view{} : part.substr(first, part.find_last_not_of(' ') - first + 1);
    };
    const std::string class_name(trimmed(text.substr(0, colons)));
    const std::string member_name(trimmed(text.substr(colons + 2)));
    const DebugSymbol* tag = reader_.find_global_symbol(LookupKey::tag, class_name);
    if (!tag || !tag->type || member_name.empty())
        return false;
    std::vector<DebugSymbol> found = reader_.lookup_debug_member(0, tag->type, LookupKey::ordinary, member_name);
    if (found.empty()) {
        TypeIndex base = 0;
        if (auto inherited = reader_.lookup_debug_member_in_bases(&base, tag->type, LookupKey::ordinary, member_name))
            found.push_back(*inherited);
    }
    if (found.empty() || !(found[0].member_flags & member_flag::property_member))
        return false;
    const DebugSymbol property = found[0];
    const TypeView view = reader_.debug_type_record(property.type);
    const uint16_t by_method = view.u16(8);
    const uint32_t getter = by_method & reads_by_method ? view.u32(18) : 0;
    const uint32_t setter = by_method & writes_by_method ? view.u32(22) : 0;
    std::string accessors;
    if (getter)
        accessors += "Getter:" + last_name_part(reader_.debug_name_display(getter));
    if (getter && setter)
        accessors += " ,";
    if (setter)
        accessors += "Setter:" + last_name_part(reader_.debug_name_display(setter));
    record.value = accessors;
    constexpr uint32_t value_type_room = 237, whole_room = 252;
    std::string type_name = debug_type_string(reader_.qualify(view.u32(4)), value_type_room) + " __property[" +
                            debug_type_string(reader_.qualify(view.u32(4)), whole_room);
    type_name.resize(std::min<size_t>(type_name.size(), whole_room - 1));
    record.type_name = type_name + "]";
    record.address_text = InspectorText{};
    record.kind = InspectorKind::plain;
    record.member_count = 0;
    record.is_property = true;
    return true;
}

// A window's block begins with its record, followed by the empty text, one zero byte.
void DbEval32::newInspector(void** block)
{
    if (block) {
        *block = create_eval_buffer(inspector_block_size, 0);
        const uint32_t used =
            *block ? uint32_t(reinterpret_cast<std::byte*>(record_of(*block)) - static_cast<std::byte*>(*block)) +
                         sizeof(InspectorRecord) + 1
                   : 0;
        if (*block && resize_eval_buffer(used, *block) == used) {
            InspectorRecord* record = new (record_of(*block)) InspectorRecord;
            record->block = *block;
            record->header_mark = record->fill_mark = used;
        } else
            free_eval_buffer(std::exchange(*block, nullptr));
    }
    leave();
}

void DbEval32::deleteInspector(void* block)
{
    if (InspectorRecord* record = record_of(block); record && value_text.start == record->message.data())
        begin_value_text({}, 0, nullptr);
    if (current_inspector_ == record_of(block))
        current_inspector_ = nullptr;
    if (void* previous = select_inspector_block(nullptr); previous != block)
        select_inspector_block(previous); // texts go on to the block that they went to
    if (block) {
        record_of(block)->~InspectorRecord();
        free_eval_buffer(block);
    }
    leave();
}

int32_t DbEval32::inspect(const char* text, void* block, int32_t file, int32_t line, int32_t module, uint32_t frame)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !text) {
        leave();
        return 2;
    }
    // The text may be one of the window's own, which the new record's texts replace.
    const std::string expression = text;
    const uint32_t kept = record->display_flags & changeable_display_flags;
    void* const data = record->block;
    const uint32_t header_mark = record->header_mark;
    *record = InspectorRecord{};
    record->block = data;
    record->header_mark = record->fill_mark = header_mark;
    record->display_flags = kept | prepared_display_flags;
    // Every earlier text goes; the empty text is a zero byte behind the record.
    if (resize_eval_buffer(header_mark, data) != header_mark) {
        record->flags |= inspector_flag::failed | inspector_flag::out_of_room;
        leave();
        return 2;
    }
    static_cast<char*>(data)[header_mark - 1] = 0;
    record->file = file, record->line = line, record->module = module;
    const bool locals = platform::equal_ignoring_case(expression, "$locals");
    if (locals) {
        record->flags |= inspector_flag::locals;
        record->frame = std::max(int32_t(frame), 1);
        record->file = record->line = 0;
    }
    begin_inspector_operation(*record);
    const std::string_view title = locals ? "Local Variables" : std::string_view(expression);
    int32_t status = fill_inspector(*record, title, title);
    if (status != 0)
        record->flags |= inspector_flag::failed, record->member_count = 0;
    note_module_read_from(*record);
    leave();
    return status;
}

void DbEval32::note_module_read_from(InspectorRecord& record)
{
    record.read_from_slot = reader_.current_slot();
    record.read_from_stamp = reader_.module_stamp(record.read_from_slot);
}

// A record read from a module that has since been let go or loaded anew is stale: its items name what is gone.
bool DbEval32::read_from_changed_module(InspectorRecord& record)
{
    if (record.read_from_slot < 0 || reader_.module_stamp(record.read_from_slot) == record.read_from_stamp)
        return false;
    record.flags |= inspector_flag::stale;
    record.member_count = record.method_count = record.property_count = 0;
    record.items.clear();
    record.listed.clear();
    record.procedure = nullptr;
    return true;
}

int32_t DbEval32::inspectLocals(void* block, int32_t file, int32_t line, int32_t module, uint32_t frame)
{
    return inspect("$locals", block, file, line, module, frame);
}

int32_t DbEval32::refreshInspector(void* block)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (!record || !readable() || read_from_changed_module(*record)) {
        if (record)
            record->flags |= inspector_flag::stale;
        leave();
        return 2;
    }
    // A window whose last operation found no room is inspected anew, in its block emptied of every earlier text.
    const auto inspect_anew = [&] {
        const bool locals = record->flags & inspector_flag::locals;
        const std::string text = locals ? "$Locals" : record->expression.str();
        const std::string title = record->title.str();
        const uint32_t display = record->display_flags;
        int32_t status = inspect(text.c_str(), block, record->file, record->line, record->module,
                                 uint32_t(std::max(record->frame, 0)));
        record->display_flags = display;
        if (status != 2 && !locals && title != text && retitle_inspector(*record, title) == 2)
            status = 2;
        return status;
    };
    if (record->flags & inspector_flag::out_of_room)
        return inspect_anew();
    begin_inspector_operation(*record);
    record->flags &= ~inspector_flag::failed;
    // The refill writes its texts anew behind those of the last fill, which stay as they were; a failed refill keeps
    // the address.
    cut_to_fill_mark(*record);
    const InspectorText address_text = record->address_text;
    if (!(record->flags & (inspector_flag::of_function | inspector_flag::name_list)))
        record->value = InspectorText{};
    // The texts of earlier fills that leave no room for this one's give way to it: the value is inspected anew. A
    // value that can no longer be had leaves an empty window, which is no error of the refresh.
    const bool after_earlier_fills = record->fill_mark > record->header_mark;
    int32_t status = fill_inspector(*record);
    if (status == 2 && after_earlier_fills) {
        leave();
        return inspect_anew();
    }
    if (status != 0 && status != 2) {
        record->address_text = address_text;
        record->flags |= inspector_flag::failed;
        record->member_count = record->method_count = record->property_count = 0;
        record->value = InspectorText{};
        status = 0;
    }
    note_module_read_from(*record);
    leave();
    return status;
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
        bool valid = !read_from_changed_module(*record) &&
                     (record->module >= 255 || reader_.select_debug_module(record->module) != nullptr);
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
    begin_once();
    InspectorRecord* parent = record_of(parent_block);
    InspectorRecord* child = record_of(block);
    if (parent)
        read_from_changed_module(*parent);
    if (!parent || !child || index < 0 || (parent->flags & unusable_record)) {
        leave();
        return 2;
    }
    const std::string base = operand_text(parent->expression);
    const std::string parent_title = parent->title.str();
    std::string text, title;
    TypeRecord* type = parent->type;
    const bool pointer_to_class = type && type->is_pointer() && type->base->is_class();
    const InspectorItem* function = nullptr;
    if (item_kind == 1) {
        // A method: the window of a function of the object's class.
        const uint32_t listed = parent->member_count + parent->property_count + uint32_t(index);
        if (uint32_t(index) >= parent->method_count || listed >= parent->listed.size()) {
            leave();
            return 2;
        }
        InspectorItem& item = parent->items[parent->listed[listed]];
        item.address = method_address(*parent, item);
        function = &item;
        std::string name = last_name_part(reader_.debug_name_display(item.entry.name));
        text = item.owner ? base + "::" + name : reader_.debug_name_display(item.entry.name);
        title = text;
    } else if (parent->flags & inspector_flag::function_list && parent->kind == InspectorKind::members) {
        if (uint32_t(index) >= parent->member_count) {
            leave();
            return 2;
        }
        function = &parent->items[parent->listed[size_t(index)]];
        text = title = reader_.debug_name_display(function->entry.name);
    } else if (is_class_record(*parent) && (!pointer_to_class || !(parent->flags & inspector_flag::ranged))) {
        const uint32_t kind_index = item_kind == 2 ? parent->member_count + uint32_t(index) : uint32_t(index);
        if (kind_index >= parent->member_count + parent->property_count || kind_index >= parent->listed.size()) {
            leave();
            return 2;
        }
        const InspectorItem& item = parent->items[parent->listed[kind_index]];
        std::string member = reader_.debug_name_display(item.entry.name);
        if (item.owner) {
            const bool arrow = pointer_to_class || (type && type->is_reference() && parent->expression == "this");
            text = base + (arrow ? "->" : ".") + last_name_part(member);
        } else {
            text = member; // a local or a name of a namespace stands for itself
        }
        title = text;
    } else if (type && type->is_pointer() && index == 0 && parent->member_count == 1 &&
               !(parent->flags & inspector_flag::ranged)) {
        text = "*" + base;
        title = "*" + parent_title;
    } else {
        text = base + format_text("[%d]", {int64_t(index)});
        title = parent_title + format_text("[%d]", {int64_t(index)});
    }
    int32_t status = 0;
    if (function) {
        // The window of one function needs no evaluation: the item says where it is.
        const uint32_t kept = child->display_flags & changeable_display_flags;
        DebugSymbol symbol = function->entry;
        symbol.value = function->address;
        void* const data = child->block;
        const uint32_t header_mark = child->header_mark;
        const std::string type_name = item_type_text(symbol.type, false);
        *child = InspectorRecord{};
        child->block = data;
        child->header_mark = child->fill_mark = header_mark;
        child->display_flags = kept | prepared_display_flags;
        child->file = parent->file, child->line = parent->line, child->module = parent->module;
        child->flags = inspector_flag::of_function;
        child->function = symbol;
        child->where = {LocationKind::target, symbol.value};
        begin_inspector_operation(*child);
        status = resize_eval_buffer(header_mark, data) == header_mark ? fill_inspector(*child, title, text) : 2;
        if (status == 0)
            status = settle(*child, run_request([&] {
                child->type_name = type_name;
                child->address_text = symbol.value ? hex_address(symbol.value) + "  " + title : "????";
                child->fill_mark = eval_buffer_size(data);
                return 0;
            }));
        leave();
    } else {
        status = inspect(text.c_str(), block, parent->file, parent->line, parent->module, 0);
        if (status != 2 && title != text && retitle_inspector(*child, title) == 2)
            status = 2;
        if (status == 0 && parent->flags & inspector_flag::class_result)
            child->flags = (child->flags | inspector_flag::class_result) & ~inspector_flag::changeable;
    }
    return status;
}

int32_t DbEval32::changeInspectValue(void* block, int32_t item, const char* text)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (record)
        read_from_changed_module(*record);
    if (!record || !text || (record->flags & unusable_record)) {
        leave();
        return 2;
    }
    TypeRecord* type = record->type;
    Location where = record->where;
    std::string name;
    uint8_t bit_width = record->bit_width, bit_offset = record->bit_offset;
    if (record->library_class) {
        const std::vector<LibraryMember>& members = library_members_[record->library_class];
        const Location object = inspected_object(*record);
        if (item < 0 || size_t(item) >= members.size() || object.kind == LocationKind::none) {
            leave();
            return 2;
        }
        type = members[size_t(item)].type;
        where = {object.kind, object.value + members[size_t(item)].offset};
    } else if (record->kind != InspectorKind::plain &&
               !inspector_item(*record, item + (record->flags & inspector_flag::ranged ? record->range_start : 0), type,
                               where, name, bit_width, bit_offset)) {
        leave();
        return 2;
    }
    const std::string expression = text;
    if (record->kind == InspectorKind::plain && record->is_property) {
        int32_t status = run_at_record(*record, [&] {
            return record->flags & inspector_flag::changeable &&
                           store_through_property(record->expression, type, expression)
                       ? 0
                       : 1;
        });
        leave();
        return status;
    }
    if (where.kind != LocationKind::target && where.kind != LocationKind::register_block) {
        leave();
        return 1;
    }
    int32_t status =
        run_at_record(*record, [&] { return modify_inspected_item(expression, type, where, bit_width, bit_offset); });
    leave();
    return status;
}

// A member of a library class's layout, at its offset in the object.
int32_t DbEval32::library_member_item(InspectorRecord& record, int32_t index, uint32_t& address, uint32_t& flags)
{
    const std::vector<LibraryMember>& members = library_members_[record.library_class];
    if (index < 0 || size_t(index) >= members.size())
        return 2;
    const LibraryMember& member = members[size_t(index)];
    const std::string type = debug_type_string(export_compiler_type(0, member.type));
    if (record.flags & inspector_flag::no_values) {
        record.item_name = type + " " + member.name;
        flags = out_flag::shown;
        return 0;
    }
    record.item_name = member.name;
    record.item_type = type;
    const Location object = inspected_object(record);
    const Location where{object.kind, object.value + member.offset};
    record.item_value =
        object.kind == LocationKind::none ? InspectorText::stored_at("????") : inspector_value_text(member.type, where);
    if (record.item_value == "????")
        return 0;
    address = where.kind == LocationKind::target ? where.value : 0;
    flags = out_flag::shown;
    if (!member.type->is_array() && !member.type->is_class() && !(record.flags & inspector_flag::class_result))
        flags |= out_flag::changeable;
    return 0;
}

// A window titled otherwise than its expression reads: 0, or 2 when the block has no room for the title.
int32_t DbEval32::retitle_inspector(InspectorRecord& record, const std::string& title)
{
    begin_inspector_operation(record);
    const int32_t status = settle(record, run_request([&] {
                                      record.title = title;
                                      record.fill_mark = eval_buffer_size(record.block);
                                      return 0;
                                  }));
    leave();
    return status;
}

// A request in the scope of the record's position, whose messages the record keeps.
int32_t DbEval32::run_at_record(InspectorRecord& record, const std::function<int32_t()>& work)
{
    begin_inspector_operation(record);
    return run_request([&] {
        begin_text_parse("");
        set_eval_context(record.file, record.line, record.module);
        return work();
    });
}

// Computes the text as a value of the type and stores it there: 0, or 1 when it gives no value.
int32_t DbEval32::modify_inspected_item(const std::string& text, TypeRecord* type, Location where, uint8_t bit_width,
                                        uint8_t bit_offset)
{
    ExprNode* value =
        interpret_tree(prepare_value_tree(cast_expression(type, parse_expression_text(text, TextEnd::end_of_text))));
    if (value->kind != O_ICON && value->kind != O_LCON && value->kind != O_FCON)
        return 1;
    if (bit_width)
        store_bitfield(where, bit_width, bit_offset, value->value, type);
    else
        store_value(value, type, where);
    return 0;
}

// A property is written where its write accessor says: a field of the object, or a method called with the value.
int32_t DbEval32::changePropertyValue(void* block, int32_t index, const char* text)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (record)
        read_from_changed_module(*record);
    if (!record || !text || (record->flags & unusable_record) || index < 0 ||
        uint32_t(index) >= record->property_count || record->member_count + uint32_t(index) >= record->listed.size()) {
        leave();
        return 2;
    }
    const InspectorItem& item = record->items[record->listed[record->member_count + uint32_t(index)]];
    const TypeView property = reader_.debug_type_record(item.entry.type);
    const uint32_t writer = property.u32(22);
    const bool by_method = property.u16(8) & debug_format::property_accessor::writes_by_method;
    if (!writer) {
        leave();
        return 1;
    }
    const std::string expression = text;
    int32_t status = run_at_record(*record, [&]() -> int32_t {
        TypeRecord* type = import_debug_type(reader_.qualify(property.u32(4)));
        if (by_method) {
            const std::string call = operand_text(record->expression) + member_access(*record) +
                                     last_name_part(reader_.debug_name_display(writer)) + "(" + expression + ")";
            interpret_tree(prepare_value_tree(parse_expression_text(call, TextEnd::end_of_text)));
            return 0;
        }
        InspectorItem field = item;
        field.entry.value = writer;
        Location where = listed_item_location(*record, field);
        return where.kind == LocationKind::none ? 1 : modify_inspected_item(expression, type, where, 0, 0);
    });
    leave();
    return status;
}

int32_t DbEval32::getMember(void* block, int32_t index, const char** name, const char** type_text_out,
                            const char** value_text_out, uint32_t* address_out, uint32_t* flags_out)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (record)
        read_from_changed_module(*record);
    if (!record || (record->flags & unusable_record) || index < 0 ||
        uint32_t(index) >= record->member_count + record->property_count) {
        leave();
        return 2;
    }
    const int32_t item = index + (record->flags & inspector_flag::ranged ? record->range_start : 0);
    uint32_t flags = 0;
    uint32_t address = 0;
    begin_inspector_operation(*record);
    if (!cut_to_fill_mark(*record)) {
        leave();
        return 2;
    }
    int32_t status = run_request([&]() -> int32_t {
        if (record->kind == InspectorKind::function)
            return parameter_member(*record, item, address, flags);
        if (record->flags & inspector_flag::function_list) {
            // One of an overload set.
            if (size_t(item) >= record->listed.size())
                return 2;
            const InspectorItem& overload = record->items[record->listed[size_t(item)]];
            const std::string overload_name = reader_.debug_name_display(overload.entry.name);
            record->item_name = overload_name.substr(0, overload_name.find('('));
            record->item_type = item_type_text(overload.entry.type, false);
            record->item_value = overload.address ? hex_address(overload.address) : "????";
            address = overload.address;
            flags = out_flag::shown;
            return 0;
        }
        if (record->library_class)
            return library_member_item(*record, item, address, flags);
        const bool listed = is_class_record(*record) && size_t(item) < record->listed.size();
        const InspectorItem* entry = listed ? &record->items[record->listed[size_t(item)]] : nullptr;
        std::string prefix =
            entry && entry->flags & item_flag::is_static && !(record->flags & inspector_flag::name_list) ? "static "
                                                                                                         : "";
        if (entry && entry->flags & item_flag::property) {
            record->item_name = last_name_part(reader_.debug_name_display(entry->entry.name));
            if (record->display_flags & display_flag::qualified && entry->flags & item_flag::inherited)
                record->item_name =
                    reader_.debug_name_display(reader_.debug_type_name(entry->owner)) + "::" + record->item_name.str();
            const TypeView property = reader_.debug_type_record(entry->entry.type);
            record->item_type = type_text(import_debug_type(reader_.qualify(property.u32(4))));
            record->item_value = property_text(*record, *entry, flags);
            return 0;
        }
        TypeRecord* type = nullptr;
        Location where;
        std::string item_name;
        uint8_t bit_width = 0, bit_offset = 0;
        const bool found = inspector_item(*record, item, type, where, item_name, bit_width, bit_offset);
        if (!found && !entry)
            return 2;
        if (entry) {
            if (!found)
                type = import_debug_type(entry->entry.type);
            if (record->display_flags & display_flag::qualified && entry->flags & item_flag::inherited)
                item_name = reader_.debug_name_display(reader_.debug_type_name(entry->owner)) + "::" + item_name;
            if (item_name.find_first_not_of(' ') == item_name.npos)
                item_name = "????";
        }
        record->item_name = item_name;
        record->item_type = prefix + type_text(type);
        if (!found) {
            record->item_value = where.kind == LocationKind::unavailable && entry->flags & item_flag::frame_local
                                     ? load_resource_text(Text::variable_not_available)
                                     : "????";
        } else if (where.kind == LocationKind::unavailable) {
            record->item_value = load_resource_text(Text::variable_not_available);
        } else if (bit_width) {
            if (auto field = read_bitfield(where, bit_width, bit_offset, type)) {
                int64_t bytes = *field;
                record->item_value = inspector_value_text(type, keep_bytes(&bytes, sizeof bytes));
            } else {
                record->item_value = "????";
            }
            char width[16];
            std::snprintf(width, sizeof width, " : %u", unsigned{bit_width});
            record->item_name += width;
            address = where.value + bit_offset; // the address and the bit number, as the window expects
        } else {
            record->item_value = inspector_value_text(type, where);
            address = where.kind == LocationKind::target ? where.value : 0;
        }
        if (record->item_value != "????" && where.kind != LocationKind::unavailable && found) {
            flags |= out_flag::shown;
            if (!type->is_array() && !type->is_class() && !type->is_function() && !type->is_closure() &&
                !(record->flags & inspector_flag::class_result))
                flags |= out_flag::changeable;
        }
        return 0;
    });
    status = settle(*record, status);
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

int32_t DbEval32::getProperty(void* block, int32_t index, const char** name, const char** type, const char** value,
                              uint32_t* flags)
{
    InspectorRecord* record = record_of(block);
    if (!record || index < 0 || uint32_t(index) >= record->property_count) {
        leave();
        return 2;
    }
    uint32_t address = 0;
    return getMember(block,
                     int32_t(record->member_count) + index -
                         (record->flags & inspector_flag::ranged ? record->range_start : 0),
                     name, type, value, &address, flags);
}

int32_t DbEval32::getMethod(void* block, int32_t index, const char** name, const char** type_out,
                            const char** address_text, uint32_t* address_out, uint32_t* flags_out)
{
    begin_once();
    InspectorRecord* record = record_of(block);
    if (record)
        read_from_changed_module(*record);
    if (!record || (record->flags & unusable_record) || index < 0 || uint32_t(index) >= record->method_count ||
        record->member_count + record->property_count + uint32_t(index) >= record->listed.size()) {
        leave();
        return 2;
    }
    InspectorItem& item =
        record->items[record->listed[record->member_count + record->property_count + uint32_t(index)]];
    uint32_t address = 0;
    begin_inspector_operation(*record);
    if (!cut_to_fill_mark(*record)) {
        leave();
        return 2;
    }
    const int32_t status = settle(*record, run_request([&]() -> int32_t {
        const bool values = !(record->flags & inspector_flag::no_values);
        if (values)
            address = method_address(*record, item);
        std::string method = reader_.debug_name_display(item.entry.name);
        if (const std::string space = record->expression.str() + "::"; !item.owner && method.starts_with(space))
            method = method.substr(space.size());
        else if (item.owner)
            method = last_name_part(method);
        if (item.flags & item_flag::conversion)
            method = "operator " + type_text(import_debug_type(reader_.debug_type_method_return(item.entry.type)));
        if (record->display_flags & display_flag::qualified && item.flags & item_flag::inherited)
            method = reader_.debug_name_display(reader_.debug_type_name(item.owner)) + "::" + method;
        std::string prefix;
        if (item.owner) {
            if (item.flags & item_flag::is_static)
                prefix += "static ";
            if (item.flags & item_flag::virtual_method)
                prefix += "virtual ";
        }
        const bool signature_only = item.flags & (item_flag::constructor | item_flag::destructor);
        record->item_name = method;
        record->item_type = prefix + item_type_text(item.entry.type, signature_only);
        record->item_value = address ? hex_address(address) : "????";
        return 0;
    }));
    if (name)
        *name = record->item_name.c_str();
    if (type_out)
        *type_out = record->item_type.c_str();
    if (address_text)
        *address_text = record->item_value.c_str();
    if (address_out)
        *address_out = address;
    if (flags_out)
        *flags_out = out_flag::shown;
    leave();
    return status == 0 ? 0 : 2;
}

void DbEval32::setInspectOptions(void* block, uint32_t options, uint32_t, uint32_t, uint32_t)
{
    if (InspectorRecord* record = record_of(block)) {
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (options & changeable_display_flags);
        if (record->class_type)
            sort_inspector_items(*record, reader_);
    }
    leave();
}

int32_t DbEval32::setDisplayFlags(void* block, int32_t flags)
{
    InspectorRecord* record = record_of(block);
    int32_t previous = record ? int32_t(record->display_flags) : 0;
    if (record && flags >= 0) {
        record->display_flags =
            (record->display_flags & ~changeable_display_flags) | (uint32_t(flags) & changeable_display_flags);
        if (record->class_type)
            sort_inspector_items(*record, reader_);
    }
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

uint32_t DbEval32::propertyCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->property_count : 0;
}

uint32_t DbEval32::methodCount(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->method_count : 0;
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

DbEvalSourcePos DbEval32::objectSourcePos(void* block)
{
    leave();
    return record_of(block) ? record_of(block)->source_position : DbEvalSourcePos{0, 0, 0};
}

} // namespace qz::ide
