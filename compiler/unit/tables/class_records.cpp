// Writing a class record. Its tables follow the slots in a fixed order, each only if it has entries, and the header
// points to them; so all are measured before anything is written.
#include "compiler/unit/tables/class_records.h"

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/unit/body/generated_symbols.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/tables/automation_tables.h"
#include "compiler/unit/tables/pascal_type_info.h"
#include "compiler/unit/tables/table_parts.h"
#include "compiler/unit/tables/virtual_tables.h"

#include <algorithm>
#include <vector>

namespace qz {

namespace {

constexpr uint32_t word_size = 2;
constexpr uint32_t interface_id_size = 16;

struct InterfaceSlots {
    uint32_t object_offset;
    uint32_t record_offset;
};

using Members = std::vector<SymbolRecord*>;

// A published field or method takes a dword, a word and its name.
uint32_t published_entry_size(const SymbolRecord* member)
{
    return target_pointer_size + word_size + short_string_size(member->name->view());
}

uint32_t published_size(const Members& members)
{
    uint32_t size = 0;
    for (const SymbolRecord* member : members)
        size += published_entry_size(member);
    return size;
}

void emit_record_address(TypeRecord* class_type)
{
    emit_address_or_null(class_type && class_type->is_pascal_class() ? make_vtable_symbol(class_type) : nullptr);
}

void emit_method_address(SymbolRecord* method)
{
    if (!method->is_pure())
        require_function_address(method);
    emit_address_or_null(method->is_pure() ? runtime_symbols.pure_error : method);
}

class ClassRecord {
public:
    explicit ClassRecord(SymbolRecord* symbol) : symbol_(symbol), type_(symbol->owner), automation_(type_)
    {
        collect_members();
        place_tables(collect_slots());
    }

    void emit() const
    {
        SegmentSelection restore{no_segment_id};
        begin_table(symbol_);
        emit_header();
        for (const PartSlots& part : parts_) {
            for (SymbolRecord* function : part)
                emit_address_or_null(function);
        }
        emit_interface_table();
        if (automation_table_)
            automation_.emit(symbol_, automation_table_);
        emit_field_table();
        emit_method_table();
        emit_dynamic_table();
        emit_short_string(name());
        emit_field_classes();
    }

private:
    std::string_view name() const { return type_->tag ? type_->tag->name->view() : ""; }

    static TypeRecord* field_class(const SymbolRecord* field)
    {
        return field->type->is_pointer() ? field->type->base : field->type;
    }

    void collect_members()
    {
        for (SymbolRecord* member = type_->members(); member; member = member->next_member) {
            if (member->kind != SymbolKind::member || member->is_property())
                continue;
            if (member->has(MemberFlag::dynamic))
                dynamic_methods_.push_back(member);
            if (member->has(MemberFlag::published))
                (member->is_function() ? methods_ : fields_).push_back(member);
        }
        for (const SymbolRecord* field : fields_) {
            if (std::ranges::count(field_classes_, field_class(field)) == 0)
                field_classes_.push_back(field_class(field));
        }
    }

    // An interface is a direct base that is not of the family. The result is where the slots end.
    uint32_t collect_slots()
    {
        std::vector<Subobject> subobjects = list_subobjects(type_);
        parts_ = fill_table_parts(symbol_, subobjects);
        uint32_t offset = class_record_header_size;
        auto part = parts_.begin();
        for (const Subobject& subobject : subobjects) {
            if (subobject.derived >= 0 && subobjects[subobject.derived].type->is_pascal_class() &&
                subobject.has_table_pointer)
                interfaces_.push_back({subobject.offset, offset});
            if (subobject.has_table_pointer)
                offset += static_cast<uint32_t>(part++->size()) * target_pointer_size;
        }
        return offset;
    }

    void place_tables(uint32_t offset)
    {
        auto place = [&](bool present, size_t size) {
            return present ? std::exchange(offset, offset + static_cast<uint32_t>(size)) : 0;
        };
        interface_table_ = place(!interfaces_.empty(),
                                 target_int_size + interfaces_.size() * (interface_id_size + 2 * target_pointer_size));
        automation_table_ = place(!automation_.empty(), automation_.size());
        field_table_ = place(!fields_.empty(), word_size + target_pointer_size + published_size(fields_));
        method_table_ = place(!methods_.empty(), word_size + published_size(methods_));
        dynamic_table_ =
            place(!dynamic_methods_.empty(), word_size + dynamic_methods_.size() * (word_size + target_pointer_size));
        name_ = place(true, short_string_size(name()));
        field_class_table_ = offset;
    }

    void emit_place(uint32_t offset) const
    {
        offset ? emit_symbol_address(symbol_, static_cast<int32_t>(offset)) : emit_data_dword(0);
    }

    void emit_header() const
    {
        emit_place(pascal_table_pointer_offset);
        emit_place(interface_table_);
        emit_place(automation_table_);
        emit_data_dword(0);
        emit_type_info_ref(type_, target_pointer_size);
        for (uint32_t table : {field_table_, method_table_, dynamic_table_, name_})
            emit_place(table);
        emit_data_dword(type_->size);
        emit_record_address(type_->bases() ? type_->bases()->base : nullptr);
    }

    void emit_interface_table() const
    {
        if (interface_table_)
            emit_data_dword(static_cast<uint32_t>(interfaces_.size()));
        for (const InterfaceSlots& interface : interfaces_) {
            reserve_data_bytes(interface_id_size);
            emit_place(interface.record_offset);
            emit_data_dword(interface.object_offset);
        }
    }

    void emit_field_table() const
    {
        if (!field_table_)
            return;
        emit_data_word(static_cast<uint16_t>(fields_.size()));
        emit_place(field_class_table_);
        for (const SymbolRecord* field : fields_) {
            emit_data_dword(field->value);
            emit_data_word(
                static_cast<uint16_t>(std::ranges::find(field_classes_, field_class(field)) - field_classes_.begin()));
            emit_short_string(field->name->view());
        }
    }

    void emit_method_table() const
    {
        if (method_table_)
            emit_data_word(static_cast<uint16_t>(methods_.size()));
        for (SymbolRecord* method : methods_) {
            emit_data_word(static_cast<uint16_t>(published_entry_size(method)));
            emit_method_address(method);
            emit_short_string(method->name->view());
        }
    }

    void emit_dynamic_table() const
    {
        if (dynamic_table_)
            emit_data_word(static_cast<uint16_t>(dynamic_methods_.size()));
        for (const SymbolRecord* method : dynamic_methods_)
            emit_data_word(method->virtual_index);
        for (SymbolRecord* method : dynamic_methods_)
            emit_method_address(method);
    }

    void emit_field_classes() const
    {
        if (field_table_)
            emit_data_word(static_cast<uint16_t>(field_classes_.size()));
        for (TypeRecord* listed : field_classes_)
            emit_record_address(listed);
    }

    SymbolRecord* symbol_;
    TypeRecord* type_;
    AutomationTable automation_;
    std::vector<PartSlots> parts_;
    std::vector<InterfaceSlots> interfaces_;
    Members fields_;
    Members methods_;
    Members dynamic_methods_;
    std::vector<TypeRecord*> field_classes_;

    // Offsets in the record; 0 for a table that is absent.
    uint32_t interface_table_ = 0;
    uint32_t automation_table_ = 0;
    uint32_t field_table_ = 0;
    uint32_t method_table_ = 0;
    uint32_t dynamic_table_ = 0;
    uint32_t name_ = 0;
    uint32_t field_class_table_ = 0;
};

} // namespace

bool class_record_is_local(TypeRecord* class_type)
{
    bool declares_constructor = false;
    for (const SymbolRecord* constructor = find_member(class_type, constructor_name()); constructor;
         constructor = constructor->next_overload) {
        if (constructor->has(MemberFlag::compiler_generated))
            continue;
        if (constructor->has(SymbolFlag::defined))
            return true;
        declares_constructor = true;
    }
    return !declares_constructor && class_type->size != 0;
}

void emit_class_record(SymbolRecord* record)
{
    record->flags.set(SymbolFlag::exported, record->owner->has_trait(ClassTrait::exported));
    ClassRecord{record}.emit();
}

} // namespace qz
